# One exact sum over many terms stops at R's time limit through the
# interrupt check inside the sum, not only between elements.  The series of
# the mixing identity serve most large laws in microseconds; among the
# longest sums left are laws whose shapes are both beyond 1e15 at sizes near
# 2^53, some ten standard deviations below the mean (ln P about -75):
# tenths of a second, and a quantile there evaluates several such tails.

test_that("a single long sum stops at the time limit, and R goes on", {
  skip_if_quick()
  n <- 2^53
  k <- floor(n * (0.5 - 1e-7))  # shapes 3e15 and 3e15
  lp <- -75.433857              # about ln P(X <= k)
  cases <- list(
    p = quote(pkorvex(k, n, 3e15, 3e15)),
    p_upper_log = quote(pkorvex(k, n, 3e15, 3e15, lower.tail = FALSE, log.p = TRUE)),
    q = quote(qkorvex(lp, n, 3e15, 3e15, log.p = TRUE)))
  for (nm in names(cases)) {
    r <- under_time_limit(eval(cases[[nm]]), limit = 0.05)
    expect_match(r$error, "reached elapsed time limit", fixed = TRUE, info = nm)
    expect_lt(r$elapsed, 3, label = sprintf("%s: seconds to stop", nm))
  }
  Sys.sleep(0.6)
  expect_equal(pkorvex(5, 10, 1, 1), 6 / 11, tolerance = 1e-15)
})
