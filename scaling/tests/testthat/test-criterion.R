# The record of the criterion, what niter and converged say about it, and the
# default tolerance.

# The report that a fit with these criteria prints.
report_of <- function(criterion, converged)
  paste0(paste0(sprintf("\nIteration %d\tCriterion: %s ", seq_along(criterion) - 1L,
                        vapply(criterion, c_format, "")), collapse = ""),
         if (converged) "\nConverged.\n" else "")

test_that("criterion has one number per iteration run, the one the report prints", {
  set.seed(8)
  x <- array(rgamma(60, 2), c(3, 4, 5))
  m <- margins_of(x)
  start <- array(1, dim(x))
  runs <- length(gandrel(start, m$margin_ij, m$margin_ik, m$margin_jk, tol = 1e-6)$criterion)
  cases <- list(
    "converges" = list(start, tol = 1e-6, maxiter = 100, passed = TRUE),
    "converges in the last iteration allowed" = list(start, tol = 1e-6, maxiter = runs, passed = TRUE),
    "stopped by the limit" = list(start, tol = 1e-6, maxiter = runs - 1, passed = FALSE),
    "tol 0" = list(start, tol = 0, maxiter = 9, passed = FALSE),
    "tol -Inf" = list(start, tol = -Inf, maxiter = 50, passed = FALSE),
    "maxiter 0" = list(start, tol = 1e-6, maxiter = 0, passed = FALSE),
    "no cells" = list(array(0, c(0, 4, 5)), tol = 1e-6, maxiter = 5, passed = TRUE))
  for (label in names(cases)) {
    case <- cases[[label]]
    mm <- if (length(case[[1]])) m else lapply(m, function(a) a * 0)
    mm$margin_ij <- mm$margin_ij[seq_len(dim(case[[1]])[1]), , drop = FALSE]
    mm$margin_ik <- mm$margin_ik[seq_len(dim(case[[1]])[1]), , drop = FALSE]
    r <- NULL
    printed <- printed_by(r <- suppressWarnings(
      gandrel(case[[1]], mm$margin_ij, mm$margin_ik, mm$margin_jk,
              tol = case$tol, maxiter = case$maxiter, verbose = TRUE)))
    n <- length(r$criterion)
    # niter counts the iterations run less the one that passed the test.
    expect_identical(r$niter, as.integer(n - case$passed), label = label)
    expect_identical(r$converged, case$passed, label = label)
    expect_identical(n == 0L || isTRUE(r$criterion[n] < case$tol), case$passed || n == 0L,
                     label = label)
    expect_false(any(r$criterion[-n] < case$tol, na.rm = TRUE), label = label)
    expect_identical(printed, report_of(r$criterion, case$passed), label = label)
  }
  expect_identical(gandrel(start, m$margin_ij, m$margin_ik, m$margin_jk, maxiter = 0)$criterion,
                   numeric(0))
  expect_gt(runs, 3L)
})

test_that("the default tol is 1e-10 of the table's total", {
  set.seed(9)
  for (scale in c(1e-3, 1, 1e6)) {
    x <- array(rgamma(120, 2) * scale, c(4, 5, 6))
    m <- margins_of(x)
    fit <- function(...) gandrel(array(1, dim(x)), m$margin_ij, m$margin_ik, m$margin_jk, ...)
    r <- fit()
    expect_identical(r, fit(tol = 1e-10 * sum(x)), label = format(scale))
    expect_true(r$converged, label = format(scale))
    expect_lt(r$margin_error, 1e-8)
  }
  # Targets all 0: the fit falls to 0 at once and then moves no more.
  r <- gandrel(array(1, c(2, 2, 2)), matrix(0, 2, 2), matrix(0, 2, 2), matrix(0, 2, 2))
  expect_identical(r[c("converged", "niter", "criterion")],
                   list(converged = TRUE, niter = 1L, criterion = c(8, 0)))
})

test_that("the default tol converges on a large table of large counts", {
  skip_if_quick()
  # 10^6 cells around 1e4: a fixed tol of 1e-6 would ask every cell to move
  # by less than 1e-12, below the rounding of its value.
  set.seed(10)
  d <- c(100, 100, 100)
  x <- array(rpois(prod(d), 1e4), d)
  m <- list(rowSums(x, dims = 2), apply(x, c(1, 3), sum), colSums(x))
  r <- gandrel(array(1, d), m[[1]], m[[2]], m[[3]], maxiter = 10, threads = 2)
  expect_true(r$converged)
  expect_lte(length(r$criterion), 10L)
  expect_lte(r$margin_error, 1e-8)
})

test_that("the record keeps the criteria of the first 1e6 iterations", {
  # One cell fitted to its own value moves by 0 in every iteration.
  # With tol 0 the test of moves never passes: not converged, and said so.
  expect_warning(r <- gandrel(array(2, c(1, 1, 1)), 2, 2, 2, tol = 0, maxiter = 1e6 + 5,
                              threads = 1), "not reached in 1000005 iterations")
  expect_identical(r$niter, as.integer(1e6 + 5))
  expect_identical(r$criterion, numeric(1e6))
})
