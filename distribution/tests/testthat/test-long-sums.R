# One exact sum over many terms stops at R's time limit through the
# interrupt check inside the sum, not only between elements.  The moment
# series serves most large laws in microseconds; the longest sums left are
# far below the mean of laws with one shape near 1e9 at sizes near 2^53
# (ln P about -1.2e9): about 1e8 terms, a few tenths of a second, and a
# quantile there evaluates several such tails.

test_that("a single long sum stops at the time limit, and R goes on", {
  skip_if_quick()
  n <- 2^53
  k <- 2702159771017978  # floor(0.3 n alpha / (alpha + beta)), shapes 1e9 and 2
  lp <- -1203972656      # about ln P(X <= k)
  cases <- list(
    p = quote(pkorvex(k, n, 1e9, 2)),
    p_upper_log = quote(pkorvex(k, n, 1e9, 2, lower.tail = FALSE, log.p = TRUE)),
    q = quote(qkorvex(lp, n, 1e9, 2, log.p = TRUE)))
  for (nm in names(cases)) {
    r <- under_time_limit(eval(cases[[nm]]), limit = 0.05)
    expect_match(r$error, "reached elapsed time limit", fixed = TRUE, info = nm)
    expect_lt(r$elapsed, 3, label = sprintf("%s: seconds to stop", nm))
  }
  Sys.sleep(0.6)
  expect_equal(pkorvex(5, 10, 1, 1), 6 / 11, tolerance = 1e-15)
})
