# The compiled routine and the R function against the step-by-step
# reference, bit for bit: the fit, the accumulated factors, the convergence
# flag, the iteration count, the criterion of each iteration and the printed
# report, with and without the report, on one thread and on two.

# A case: the starting array, three targets, and any further arguments.
scaling_case <- function(start, target = start, ...)
  c(list(start = start), margins_of(target), list(...))

set.seed(20240603)
positive <- function(d) array(runif(prod(d), 0.5, 20), d)

with_zero_group <- positive(c(3, 4, 2))
with_zero_group[2, 3, ] <- 0

negative <- array(c(-3, 1, 4, -1, 5, -9, 2, 6, -5, 3, 5, -8), c(2, 3, 2))
one_negative <- positive(c(3, 2, 2))
one_negative[2, 2, 1] <- -1
mixed_target <- positive(c(2, 3, 2)) - 4

with_nan <- positive(c(3, 2, 4))
with_nan[1, 2, 3] <- NaN
with_nan[3, 1, 1] <- NA

with_inf <- positive(c(2, 2, 3))
with_inf[2, 1, 2] <- Inf

nan_target <- scaling_case(positive(c(3, 3, 2)), positive(c(3, 3, 2)))
nan_target$margin_ik[2, 1] <- NaN
zero_target <- scaling_case(positive(c(2, 4, 3)), positive(c(2, 4, 3)))
zero_target$margin_jk[3, 2] <- 0
zero_target$margin_ij[1, 1] <- 0

cases <- list(
  "1x1x1, worked values" =
      list(start = array(1, c(1, 1, 1)), margin_ij = 2, margin_ik = 3,
           margin_jk = 4, maxiter = 10),
  "2x3x4, foreign margins, factors other than 1" =
      scaling_case(positive(c(2, 3, 4)), positive(c(2, 3, 4)),
                   scale_ij = matrix(runif(6), 2), scale_ik = matrix(runif(8), 2),
                   scale_jk = matrix(runif(12), 3), maxiter = 25),
  "4x5x3 from ones to its own margins" =
      c(list(start = array(1, c(4, 5, 3))),
        scaling_case(positive(c(4, 5, 3)))[-1], maxiter = 60, tol = 1e-9),
  "6x9x2, columns beyond a block of four, to the limit" =
      scaling_case(positive(c(6, 9, 2)), positive(c(6, 9, 2)), maxiter = 7),
  "3x8x3, whole blocks of four columns" =
      scaling_case(positive(c(3, 8, 3)), positive(c(3, 8, 3)), tol = 1e-3),
  "K = 0" = scaling_case(array(0, c(2, 3, 0)), scale_ij = 5, scale_ik = 2, scale_jk = 3),
  "I = 0" = scaling_case(array(0, c(0, 3, 2)), scale_jk = matrix(1:6, 3)),
  "J = 0" = scaling_case(array(0, c(3, 0, 2)), scale_ik = 7, verbose = TRUE),
  "all extents 0" = scaling_case(array(0, c(0, 0, 0))),
  "K = 0, tolerance below 0" = scaling_case(array(0, c(2, 3, 0)), tol = -1),
  "1x4x3" = scaling_case(positive(c(1, 4, 3)), positive(c(1, 4, 3))),
  "5x1x1" = scaling_case(positive(c(5, 1, 1)), positive(c(5, 1, 1))),
  "1x1x6" = scaling_case(positive(c(1, 1, 6)), positive(c(1, 1, 6))),
  "a group that sums to 0" =
      scaling_case(with_zero_group, positive(c(3, 4, 2)), maxiter = 20),
  "negative cells and sums" = scaling_case(negative, positive(c(2, 3, 2)), maxiter = 15),
  "a negative cell in groups with positive sums" =
      scaling_case(one_negative, positive(c(3, 2, 2)), maxiter = 15),
  "negative targets" = scaling_case(positive(c(2, 3, 2)), mixed_target, maxiter = 15),
  "NaN and NA cells" = scaling_case(with_nan, positive(c(3, 2, 4)), maxiter = 5),
  "an infinite cell" = scaling_case(with_inf, positive(c(2, 2, 3)), maxiter = 5),
  "a NaN target" = c(nan_target, maxiter = 5),
  "values that overflow" =
      scaling_case(positive(c(2, 3, 2)) * 1e307, positive(c(2, 3, 2)) * 1e307,
                   maxiter = 5),
  "zero targets" = c(zero_target, maxiter = 30),
  "tolerance 0" = scaling_case(positive(c(2, 2, 2)), tol = 0, maxiter = 12),
  "negative tolerance" = scaling_case(positive(c(3, 2, 2)), tol = -1, maxiter = 4),
  "maxiter 0" = scaling_case(positive(c(2, 3, 2)), positive(c(2, 3, 2)),
                             scale_ij = 2, maxiter = 0)
)

for (v in list(NA_real_, NaN, -Inf, Inf, -3, 4.9e-324)) {
  one_cell <- array(1, c(2, 2, 2))
  one_cell[1, 1, 1] <- v
  cases[[sprintf("2x2x2, a cell %s", format(v))]] <-
      list(start = one_cell, margin_ij = matrix(2, 2, 2), margin_ik = matrix(2, 2, 2),
           margin_jk = matrix(2, 2, 2), tol = 1e-9, maxiter = 50)
}

# Targets that no table has: the R function warns and never calls them
# converged.
disagreeing <- c("1x1x1, worked values", "zero targets")
# A positive target over a group of start cells that are all 0: the R
# function names it and does not call the fit converged, though the cells
# settle.
unreachable <- "a group that sums to 0"

test_that("the routine agrees bit for bit with the reference", {
  for (label in names(cases)) {
    args <- cases[[label]]
    for (verbose in c(FALSE, TRUE)) {
      args$verbose <- verbose
      want <- do.call(reference_gandrel, args)
      expect_identical(do.call(routine_printed, args), want[names(want) != "criterion"],
                       label = sprintf("%s, verbose = %s", label, verbose))
    }
  }
})

test_that("gandrel() agrees bit for bit with the reference on one thread and on two", {
  for (label in names(cases)) {
    args <- cases[[label]]
    targets <- unlist(args[c("margin_ij", "margin_ik", "margin_jk")])
    if (!all(is.finite(targets) & targets >= 0)) next
    if (is.null(args$tol)) args$tol <- 1e-6
    args$verbose <- TRUE
    for (threads in 1:2) {
      run <- function() do.call(gandrel_printed, c(args, threads = threads))
      lab <- sprintf("%s, %d thread(s)", label, threads)
      # A start cell that is not a finite number >= 0 is refused.
      if (!all(is.finite(args$start) & args$start >= 0)) {
        expect_error(run(), "'start' must hold finite numbers >= 0", fixed = TRUE, label = lab)
        next
      }
      want <- do.call(reference_gandrel, args)
      want$converged <- want$converged && !label %in% c(disagreeing, unreachable)
      # Not converged: one warning, which says why.
      why <- if (label %in% disagreeing) "margins disagree"
             else if (label %in% unreachable) "that it sums are all 0: no fit reaches it"
             else if (!want$converged && args$maxiter > 0) "the margins were not reached in"
      if (is.null(why)) expect_no_warning(got <- run(), message = lab)
      else expect_warning(got <- run(), why, fixed = TRUE, label = lab)
      expect_identical(got, want, label = lab)
    }
  }
})

test_that("the reference gives the worked values of the 1x1x1 case", {
  skip_if_memcheck()
  r <- reference_gandrel(array(1, c(1, 1, 1)), 2, 3, 4, tol = 1e-6,
                         maxiter = 10, verbose = TRUE)
  expect_identical(c(r$fit), 4)
  expect_identical(c(r$scale_ik), 2.25)
  expect_identical(r$niter, 1L)
  expect_identical(r$printed,
                   "\nIteration 0\tCriterion: 3 \nIteration 1\tCriterion: 0 \nConverged.\n")
})

test_that("the routine agrees with the reference on arrays mixing special values", {
  # Small arrays whose cells and targets are drawn from ordinary numbers and
  # from values at the edges of the arithmetic.
  pool <- c(0, -0, 1, 2.5, 7, -3, 1e300, -1e300, 1e-300, Inf, -Inf, NaN, NA)
  draw <- function(n) {
    x <- runif(n, 0.5, 10)
    odd <- runif(n) < 0.06
    x[odd] <- sample(pool, sum(odd), replace = TRUE)
    x
  }
  set.seed(31)
  for (case in 1:40) {
    d <- sample(1:5, 3, replace = TRUE)
    args <- list(start = array(draw(prod(d)), d),
                 margin_ij = matrix(draw(d[1] * d[2]), d[1]),
                 margin_ik = matrix(draw(d[1] * d[3]), d[1]),
                 margin_jk = matrix(draw(d[2] * d[3]), d[2]),
                 scale_ij = draw(1), tol = 1e-3, maxiter = 6, verbose = TRUE)
    want <- do.call(reference_gandrel, args)
    expect_identical(do.call(routine_printed, args), want[names(want) != "criterion"],
                     label = sprintf("case %d, dim c(%s)", case, toString(d)))
  }
})

test_that("the routine agrees with the reference on one cell holding any kind of value", {
  values <- c(1, 0, -1, NaN, NA, Inf, -Inf, 4.9e-324, 1e300, -0, 2.5)
  for (v in values) for (m in c(2, 0, NaN, Inf, -1, 4.9e-324)) for (tol in c(1e-6, NaN, Inf, 0)) {
    args <- list(start = array(v, c(1, 1, 1)), margin_ij = m, margin_ik = m + 1,
                 margin_jk = m * 2, tol = tol, maxiter = 5, verbose = TRUE)
    want <- do.call(reference_gandrel, args)
    expect_identical(do.call(routine_printed, args), want[names(want) != "criterion"],
                     label = sprintf("start %s, margins %s, tol %s", v, m, tol))
  }
})

test_that("the routine agrees with the reference on odd shapes, hostile values among them", {
  skip_if_quick()
  # Blocks of four columns and their remainder, one slab or many.
  set.seed(5)
  shapes <- list(c(3, 5, 2), c(1, 7, 3), c(4, 1, 1), c(2, 9, 4), c(5, 4, 1), c(1, 1, 6),
                 c(6, 8, 3))
  for (d in shapes) for (kind in c("positive", "hostile")) {
    n <- prod(d)
    start <- array(runif(n, 0.5, 2), d)
    m <- margins_of(array(rpois(n, 20) + 1, d))
    if (kind == "hostile") {
      start[sample(n, min(n, 3))] <- sample(c(NaN, Inf, -1, 0, 4.9e-324, 1e300), min(n, 3))
      m$margin_ij[sample(length(m$margin_ij), 1)] <- sample(c(NaN, 0, -2, Inf), 1)
      m$margin_jk[sample(length(m$margin_jk), 1)] <- sample(c(NaN, 0, -2, Inf), 1)
    }
    for (tol in c(1e-6, 0)) {
      args <- c(list(start = start), m, list(scale_ij = 2, tol = tol, maxiter = 30))
      want <- do.call(reference_gandrel, args)
      expect_identical(do.call(routine_printed, args), want[names(want) != "criterion"],
                       label = sprintf("dim c(%s), %s values, tol %g", toString(d), kind, tol))
    }
  }
})
