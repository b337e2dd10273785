# The fit checks for an interrupt before each iteration, so a long fit stops
# at R's elapsed-time limit, with R's own error, within moments of it, and R
# goes on working afterwards.

# Evaluates expr under an elapsed-time limit; returns the error message (NULL
# if none) and the time the call took.
under_time_limit <- function(expr, limit) {
  t0 <- proc.time()[["elapsed"]]
  err <- tryCatch({
    setTimeLimit(elapsed = limit, transient = TRUE)
    on.exit(setTimeLimit(), add = TRUE)
    force(expr)
    NULL
  }, error = function(e) conditionMessage(e))
  setTimeLimit()
  list(error = err, elapsed = proc.time()[["elapsed"]] - t0)
}

test_that("a fit that never converges stops at the time limit", {
  d <- c(60L, 60L, 60L)
  set.seed(1)
  x <- array(rpois(prod(d), 5) + 1, d)
  margins <- list(apply(x, c(1, 2), sum), apply(x, c(1, 3), sum), apply(x, c(2, 3), sum))
  start <- array(1, d)
  # A tol <= 0 is never met by an array with cells: uninterrupted, the fit
  # would run all of its 1e6 iterations, for many minutes.
  for (tol in c(0, -1)) {
    r <- under_time_limit(gandrel(start, margins[[1]], margins[[2]], margins[[3]],
                                  tol = tol, maxiter = 1e6), limit = 0.5)
    expect_match(r$error, "reached elapsed time limit", fixed = TRUE, info = paste("tol", tol))
    expect_lt(r$elapsed, 5, label = sprintf("tol %g: seconds to stop", tol))
  }
  # R still works: the same fit with a reachable tolerance converges and
  # keeps its margins, and the time limit is gone.
  Sys.sleep(0.6)
  r <- gandrel(start, margins[[1]], margins[[2]], margins[[3]], tol = 1e-3, maxiter = 1000L)
  expect_true(r$converged)
  expect_equal(apply(r$fit, c(1, 2), sum), margins[[1]], tolerance = 1e-6)
  expect_equal(apply(r$fit, c(2, 3), sum), margins[[3]], tolerance = 1e-9)
})
