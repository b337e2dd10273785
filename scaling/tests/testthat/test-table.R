# gandrel_table() against stats::loglin() on real tables and on random
# tables with zeros.

no_three_way <- list(c(1, 2), c(1, 3), c(2, 3))

tables <- list(
  UCBAdmissions = UCBAdmissions,
  HairEyeColor = HairEyeColor,
  "Titanic without Survived" = margin.table(Titanic, c(1, 2, 3)),
  "Titanic without Age" = margin.table(Titanic, c(1, 2, 4)),
  "Titanic without Sex" = margin.table(Titanic, c(1, 3, 4)),
  "Titanic without Class" = margin.table(Titanic, c(2, 3, 4)))
set.seed(21)
for (d in list(c(3, 4, 5), c(2, 6, 4), c(5, 3, 3), c(1, 4, 3))) {
  x <- array(rpois(prod(d), 4), d)
  tables[[sprintf("random %s with %d zeros", paste(d, collapse = "x"), sum(x == 0))]] <- x
}

test_that("lrt, pearson, df and the fit agree with loglin", {
  for (label in names(tables)) {
    x <- tables[[label]]
    peer <- stats::loglin(x, no_three_way, fit = TRUE, eps = 1e-10, iter = 1000, print = FALSE)
    g <- gandrel_table(x, threads = 2)
    expect_true(g$converged, label = label)
    expect_equal(g$lrt, peer$lrt, tolerance = 1e-6, label = label)
    expect_identical(g$df, peer$df, label = label)
    # loglin sums (x - fit)^2 / fit over every cell, so a fitted 0 makes its
    # sum NaN; the sum over the cells fitted above 0 is taken from its fit.
    pearson <- if (is.nan(peer$pearson)) {
      held <- peer$fit > 0
      sum((x[held] - peer$fit[held])^2 / peer$fit[held])
    } else peer$pearson
    expect_equal(g$pearson, pearson, tolerance = 1e-6, label = label)
    expect_identical(g$fit == 0, unclass(peer$fit) == 0, label = label)
    held <- peer$fit > 0
    expect_lt(max(abs(g$fit[held] - peer$fit[held]) / peer$fit[held]), 1e-8, label = label)
    expect_identical(dimnames(g$fit), dimnames(x), label = label)
    expect_identical(dim(g$fit), dim(x), label = label)
  }
})

test_that("the table front keeps the fit's record and refuses what is not a table of counts", {
  g <- gandrel_table(UCBAdmissions, threads = 1)
  expect_s3_class(g, "gandrel_table")
  expect_identical(g$niter, length(g$criterion) - 1L)
  expect_lt(g$criterion[length(g$criterion)], 1e-10 * sum(UCBAdmissions))
  plain <- gandrel_table(unclass(UCBAdmissions) + 0, threads = 2)
  expect_identical(g[names(g) != "call"], plain[names(plain) != "call"])
  expect_warning(limited <- gandrel_table(UCBAdmissions, maxiter = 1),
                 "the fit did not converge in 1 iteration", fixed = TRUE)
  expect_false(limited$converged)
  cases <- list(
    list(1:8, "'x' must be a table or array of counts"),
    list(array("1", c(2, 2, 2)), "'x' must be a table or array of counts"),
    list(array(c(1, -1), c(2, 2, 2)), "'x' must hold finite counts >= 0, not -1"),
    list(array(c(1, NA), c(2, 2, 2)), "'x' must hold finite counts >= 0, not NA"),
    list(array(c(1, Inf), c(2, 2, 2)), "'x' must hold finite counts >= 0, not Inf"))
  for (case in cases)
    expect_error(gandrel_table(case[[1]]), case[[2]], fixed = TRUE, label = case[[2]])
  # One bad cell among whole counts, in the middle of a run of lanes or at the
  # last cell, stored as doubles or as integers, on one thread and on three.
  for (bad in list(NaN, NA, -Inf, Inf, -0.5, NA_integer_, -2L)) for (at in c(1000L, 9240L))
    for (threads in c(1L, 3L)) {
      x <- array(rep_len(c(3, 0, 7), 9240), c(20, 21, 22))
      if (is.integer(bad)) storage.mode(x) <- "integer"
      x[at] <- bad
      expect_error(gandrel_table(x, threads = threads),
                   sprintf("'x' must hold finite counts >= 0, not %s", format(bad)), fixed = TRUE,
                   label = sprintf("%s at %d, %d threads", format(bad), at, threads))
    }
})

test_that("print shows the statistics like loglin's, with their chi-squared tail", {
  g <- gandrel_table(HairEyeColor)
  out <- utils::capture.output(print(g))
  expect_identical(out[1], "No three-way interaction: 4 x 4 x 2 table (Hair x Eye x Sex)")
  expect_match(out[2], sprintf("^Converged after %d iterations; margins within a relative ",
                               length(g$criterion)))
  peer <- stats::loglin(HairEyeColor, no_three_way, print = FALSE)
  numbers <- function(line, name)
    as.numeric(strsplit(trimws(sub(name, "", line, fixed = TRUE)), " +")[[1]])
  tail_of <- function(v) stats::pchisq(v, 9, lower.tail = FALSE)
  expect_match(out[4], "^ +X\\^2 +df +P\\(> X\\^2\\)$")
  expect_equal(numbers(out[5], "Likelihood ratio"), c(peer$lrt, 9, tail_of(peer$lrt)),
               tolerance = 1e-3)
  expect_equal(numbers(out[6], "Pearson"), c(peer$pearson, 9, tail_of(peer$pearson)),
               tolerance = 1e-3)
  shown <- NULL
  utils::capture.output(shown <- withVisible(print(g)))
  expect_identical(shown, list(value = g, visible = FALSE))
})
