# gandrel_rake(): any dimension, any list of margins, against the
# definition written out in R (bit for bit, on every team size), against the
# three-way routine, and against mipfp.

# Seeds and targets: the margins of a random array of counts, so that they
# agree with one another.
rake_case <- function(d, sets, seed) {
  set.seed(seed)
  truth <- array(rpois(prod(d), 8) + 0.5, d)
  list(start = array(runif(prod(d), 0.2, 3), d), sets = sets,
       targets = lapply(sets, function(s) margin_of(truth, s)))
}
rake_cases <- list(
  "one-way margins of five dimensions" = rake_case(c(3, 4, 2, 5, 3), as.list(1:5), 1),
  "a mix of one- and two-way margins" = rake_case(c(4, 3, 5, 2), list(c(1, 3), 2, c(1, 4)), 2),
  "margins given out of order" = rake_case(c(3, 5, 4), list(c(3, 1), c(2, 3)), 3),
  "three-way margins of a six-way array" = rake_case(c(2, 3, 2, 3, 2, 2), list(c(1, 2, 3), c(4, 5, 6), c(2, 5)), 4),
  "all two-way margins of a four-way array" = rake_case(c(5, 3, 7, 4), combn(4, 2, simplify = FALSE), 5),
  "an eight-way array" = rake_case(c(2, 3, 2, 2, 3, 2, 2, 2), list(c(1, 8), c(2, 7), c(3, 5, 6), 4), 6),
  "margins over the last dimensions" = rake_case(c(7, 2, 9), list(c(2, 3), 1), 7),
  "a dimension of extent 1" = rake_case(c(3, 1, 4), list(c(1, 2), c(2, 3)), 8),
  "groups taken four at a time, and the rest" = rake_case(c(3, 9, 2, 4), list(c(2, 4), c(1, 3)), 9),
  "groups taken four at a time to the end of a dimension" = rake_case(c(3, 8, 2, 5), list(c(2, 4), c(1, 3)), 10),
  "rows of one group each, four at a time across a dimension" = rake_case(c(3, 6, 5, 2), list(c(3, 4), c(2, 3)), 12),
  "a margin of whole blocks after another, four blocks at a time and the rest" =
    rake_case(c(3, 4, 6, 2), list(c(1, 3), c(3, 4), c(1, 2)), 16),
  "the margin of the last dimension after another, and blocks to the end of it" =
    rake_case(c(5, 3, 2, 7), list(c(1, 2), 4, c(1, 3)), 17),
  "a slab of the last dimension in rows of one group each, four at a time across a dimension" =
    rake_case(c(3, 2, 6, 2, 3), list(c(2, 4), c(3, 5), 1), 19))

# Factors past the double range: a start of 1e-300 scaled to targets of
# 1e300 overflows to Inf, and Inf times a factor of 0 is NaN.
hostile <- rake_case(c(3, 4, 5), list(c(1, 2), c(2, 3), c(1, 3)), 11)
hostile$start <- hostile$start * 1e-300
hostile$targets <- lapply(hostile$targets, function(t) t * 1e300)
rake_cases[["factors past the double range"]] <- hostile
# The same in rows long enough for the change test's lanes.
hostile <- rake_case(c(8, 4, 5), list(c(1, 2), c(2, 3), c(1, 3)), 14)
hostile$start <- hostile$start * 1e-300
hostile$targets <- lapply(hostile$targets, function(t) t * 1e300)
rake_cases[["factors past the double range, in rows of eight"]] <- hostile

test_that("the fit is the definition's, bit for bit, on every team size", {
  for (label in names(rake_cases)) {
    case <- rake_cases[[label]]
    ref <- reference_rake(case$start, case$sets, case$targets, tol = 1e-9, maxiter = 60L)
    for (threads in team_sizes()) {
      fit <- function() gandrel_rake(case$start, case$sets, case$targets, tol = 1e-9,
                                     maxiter = 60L, threads = threads)
      if (ref$converged) r <- fit()
      else expect_warning(r <- fit(), "the margins were not reached")
      what <- sprintf("%s on %d thread(s)", label, threads)
      expect_identical(dim(r$fit), dim(ref$fit), label = what)
      expect_identical(as.vector(r$fit), as.vector(ref$fit), label = what)
      expect_identical(unname(r$scale), ref$scale, label = what)
      expect_identical(r$criterion, ref$criterion, label = what)
      expect_identical(c(r$converged, r$niter), c(ref$converged, ref$niter), label = what)
      expect_identical(r$iterations, length(ref$criterion), label = what)
    }
  }
})

test_that("a table's fit from the start of ones it leaves out is the definition's, bit for bit", {
  # The first margin's sums over ones are counts of cells and its scaled
  # cells the factors alone; the counts' margins are whole numbers, exact in
  # any order of addition.
  set.seed(15)
  tables <- list(list(array(rpois(360, 6) + 0, c(5, 4, 6, 3)), combn(4, 2, simplify = FALSE)),
                 list(array(rpois(240, 4) + 0, c(4, 3, 5, 4)), list(c(1, 3), c(2, 4), c(3, 4))),
                 list(HairEyeColor, list(c(1, 3), 2)))
  for (k in seq_along(tables)) {
    x <- tables[[k]][[1]]; sets <- tables[[k]][[2]]
    ref <- reference_rake(array(1, dim(x)), sets, lapply(sets, function(s) margin_of(x, s)),
                          tol = 1e-10 * sum(x), maxiter = 1000L)
    for (threads in team_sizes()) {
      g <- gandrel_table(x, sets, threads = threads)
      what <- sprintf("table %d on %d thread(s)", k, threads)
      expect_identical(as.vector(g$fit), as.vector(ref$fit), label = what)
      expect_identical(g$criterion, ref$criterion, label = what)
      expect_identical(g$converged, ref$converged, label = what)
    }
  }
})

test_that("a team gives the one-thread fit of an array past the caches, whatever its split", {
  # 2^20 cells: the margins on the first dimensions are swept by a team in
  # two passes, their sums carried from slab to slab of the last dimension;
  # the others in one pass.  In the order of combn, the margin on the last
  # two dimensions (whole blocks of cells) is taken with the one before it,
  # slab by slab, on 64 slabs that fall unevenly to 3 and 5 threads.
  cases <- list("last margins first" = rake_case(c(8, 16, 8, 16, 64), rev(combn(5, 2, simplify = FALSE)), 13),
                "last margins last" = rake_case(c(8, 16, 8, 16, 64), combn(5, 2, simplify = FALSE), 18))
  for (label in names(cases)) {
    case <- cases[[label]]
    fit <- function(threads) suppressWarnings(
      gandrel_rake(case$start, case$sets, case$targets, tol = 0, maxiter = 3L, threads = threads))
    one <- fit(1L)
    expect_identical(one$iterations, 3L)
    for (threads in team_sizes()[-1L]) {
      r <- fit(threads)
      what <- sprintf("%s: the fit on %d threads", label, threads)
      expect_true(identical(r$fit, one$fit), label = what)
      expect_identical(r[names(r) != "fit"], one[names(one) != "fit"], label = what)
    }
  }
})

test_that("an array past the kept second array's size takes an R vector for it, with the same fit", {
  # The fit's second array is kept between fits up to a size; past it, each
  # fit takes an R vector.  With the limit at 0 every fit takes one, and the
  # iterations end in either array as their count is odd or even.
  kept <- function(cells = NULL) .Call(gandrel:::C_gandrel_kept_limit, cells)
  limit <- kept()
  on.exit(kept(limit), add = TRUE)
  case <- rake_cases[["all two-way margins of a four-way array"]]
  x <- array(rpois(360, 6) + 0, c(5, 4, 6, 3))
  fits <- function() {
    out <- list()
    for (threads in team_sizes())
      for (iterations in 2:3) {
        out[[length(out) + 1L]] <- suppressWarnings(
          gandrel_rake(case$start, case$sets, case$targets, tol = 0, maxiter = iterations,
                       threads = threads))
        out[[length(out) + 1L]] <- suppressWarnings(
          gandrel_table(x, combn(4, 2, simplify = FALSE), maxiter = iterations, threads = threads)[
            c("fit", "criterion", "lrt", "pearson")])
      }
    out
  }
  with_kept <- fits()
  kept(0)
  without <- fits()
  # identical() per fit: a difference between whole lists of arrays is more
  # than testthat's printer takes.
  for (k in seq_along(with_kept))
    expect_true(identical(without[[k]], with_kept[[k]]), label = sprintf("fit %d", k))
})

test_that("a converged fit has its targets as margins, and gives them their names", {
  case <- rake_cases[["a mix of one- and two-way margins"]]
  r <- gandrel_rake(case$start, case$sets, case$targets)
  expect_true(r$converged)
  expect_lt(r$margin_error, 1e-9)
  for (m in seq_along(case$sets))
    expect_equal(margin_of(r$fit, case$sets[[m]]), case$targets[[m]], tolerance = 1e-10)
  x <- HairEyeColor
  named <- gandrel_rake(array(1, dim(x), dimnames(x)), list(c("Sex", "Hair"), "Eye"),
                        list(margin_of(x, c(3, 1)), margin_of(x, 2)))
  expect_identical(names(named$scale), c("Hair:Sex", "Eye"))
  by_formula <- gandrel_rake(array(1, dim(x), dimnames(x)), ~ Sex:Hair + Eye,
                             list(margin_of(x, c(3, 1)), margin_of(x, 2)))
  expect_identical(by_formula, named)
  expect_identical(dimnames(named$scale[[1]]), dimnames(x)[c(1, 3)])
  expect_equal(named$fit, loglin(x, list(c(3, 1), 2), fit = TRUE, eps = 1e-12, iter = 100,
                                 print = FALSE)$fit, tolerance = 1e-12, ignore_attr = TRUE)
})

test_that("three dimensions and their three two-way margins give the three-way routine's fit", {
  set.seed(9)
  x <- array(rpois(60, 9), c(3, 4, 5))
  st <- array(runif(60), dim(x))
  m <- list(margin_of(x, 1:2), margin_of(x, c(1, 3)), margin_of(x, 2:3))
  g <- gandrel(st, m[[1]], m[[2]], m[[3]], tol = 1e-9, threads = 1)
  for (threads in team_sizes()) {
    r <- gandrel_rake(st, list(1:2, c(1, 3), 2:3), m, tol = 1e-9, threads = threads)
    expect_identical(as.vector(r$fit), as.vector(g$fit))
    expect_identical(unname(r$scale), unname(g[c("scale_ij", "scale_ik", "scale_jk")]))
    expect_identical(r[c("converged", "niter", "criterion", "margin_error")],
                     g[c("converged", "niter", "criterion", "margin_error")])
  }
})

test_that("targets that disagree give one warning and converged = FALSE", {
  case <- rake_cases[["a mix of one- and two-way margins"]]
  off <- case$targets
  off[[3]][1] <- off[[3]][1] + 1
  expect_warning(r <- gandrel_rake(case$start, case$sets, off),
                 "the totals over dimension 1 of margins 1 and 3 differ", fixed = TRUE)
  expect_false(r$converged)
  # Margins without a common dimension share the grand total.
  off <- list(c(5, 5), c(2, 2, 2))
  expect_warning(r <- gandrel_rake(array(1, c(2, 3)), list(1, 2), off), "grand totals of margins 1 and 2")
  expect_false(r$converged)
})

test_that("bad margins, targets and starts are named in the error", {
  st <- array(1, c(2, 3, 4), list(A = c("a", "b"), B = NULL, C = NULL))
  t12 <- matrix(1, 2, 3); t3 <- rep(6, 4)
  cases <- list(
    list(list(1:2, 4), list(t12, 1), "margins[[2]] names dimension 4, which does not exist: the array has 3"),
    list(list(1:2, "D"), list(t12, 1), "margins[[2]] names a dimension that does not exist: \"D\""),
    list(list(1:2, c(3, 3)), list(t12, 1), "margins[[2]] names dimension 3 twice"),
    list(list(1:2, 2:1), list(t12, t(t12)), "margins[[1]] and margins[[2]] are the same margin"),
    list(list(1, 1:2), list(c(3, 3), t12), "margins[[1]] lies inside margins[[2]]"),
    list(list(1:2, integer()), list(t12, 1), "margins[[2]] must be dimension numbers or names"),
    list(list(1:2, 3), list(t(t12), t3), "targets[[1]] has dim c(3, 2), but margin 1 over dimensions 1, 2 needs dim c(2, 3); are two of its dimensions swapped?"),
    list(list(1:2, 3), list(t12, 1:3), "targets[[2]] has 3 cells; margin 2 over dimension 3 needs dim c(4)"),
    list(list(1:2, 3), list(t12, -t3), "targets[[2]] must hold finite numbers >= 0, not -6"),
    list(list(1:2, 3), list(t12), "'targets' must be a list of one array per margin (2), not a list of 1"),
    list(list(1:2, 3), list(matrix(1, 2, 3, dimnames = list(c("a", "c"), NULL)), t3),
         "the labels of dimension 1 differ between 'start' and targets[[1]]"))
  for (case in cases)
    expect_error(gandrel_rake(st, case[[1]], case[[2]]), case[[3]], fixed = TRUE, label = case[[3]])
  expect_error(gandrel_rake(array(c(1, NA), c(2, 3, 4)), list(1:2, 3), list(t12, t3)),
               "'start' must hold finite numbers >= 0, not NA at cell 2, 1, 1", fixed = TRUE)
  expect_error(gandrel_rake(1:4, list(1), list(1)), "'start' must be a numeric array", fixed = TRUE)
  sq <- array(1, c(2, 2), list(A = 1:2, B = 1:2))
  expect_error(gandrel_rake(sq, list(1:2), list(matrix(1, 2, 2, dimnames = list(B = 1:2, A = 1:2)))),
               "dimension 1 is \"A\" in 'start' but \"B\" in targets[[1]]: are two of its dimensions swapped?",
               fixed = TRUE)
})

test_that("the fit agrees with mipfp's Ipfp", {
  skip_if_not_installed("mipfp")
  for (label in grep("past the double range", names(rake_cases), value = TRUE, invert = TRUE)) {
    case <- rake_cases[[label]]
    r <- gandrel_rake(case$start, case$sets, case$targets, tol = 1e-12 * sum(case$targets[[1]]),
                      maxiter = 1000L)
    peer <- mipfp::Ipfp(case$start, case$sets, case$targets, iter = 5000, tol = 1e-14)
    expect_lt(max(abs(r$fit - peer$x.hat) / peer$x.hat), 1e-8, label = label)
  }
})

test_that("converged means the margins are reached; why not is said once", {
  case <- rake_cases[["a mix of one- and two-way margins"]]
  st <- case$start
  st[2, , 3, ] <- 0  # every cell of margin 1's cell (2, 3)
  expect_warning(r <- gandrel_rake(st, case$sets, case$targets),
                 sprintf("targets[[1]] is %s at [2, 3], but the cells start[2, , 3, ] that it sums are all 0",
                         format(case$targets[[1]][2, 3])), fixed = TRUE)
  expect_false(r$converged)
  expect_gt(r$margin_error, 0.5)
  expect_warning(r <- gandrel_rake(case$start, case$sets, case$targets, maxiter = 1),
                 "the margins were not reached in 1 iteration (margin error", fixed = TRUE)
  expect_false(r$converged)
})
