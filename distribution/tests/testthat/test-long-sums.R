# One call over many slow cases of one law stops at R's time limit, through
# the interrupt checks of the compiled loops, and R goes on.  No single
# exact tail sums millions of terms any more (a law whose shapes are both
# beyond 1e15, at a size near 2^53, some ten standard deviations below the
# mean, took tenths of a second and now takes some 10 us as an integral with
# its end corrections), so the call is a vector of a million such cases of
# one law: each tail its own integral, each quantile several tails.

test_that("a long vector of one law stops at the time limit, and R goes on", {
  skip_if_quick()
  n <- 2^53
  m <- 1e6
  # Counts and log probabilities from ten standard deviations (7.5e7) below
  # the mean on, 600 counts apart (so that no two share the group of blocks
  # whose tail below one integral serves); shapes 3e15 and 3e15.
  k <- floor(n * (0.5 - 1e-7)) - seq_len(m) * 600
  lp <- -75.433857 - seq_len(m) * 1e-5  # about ln P(X <= k)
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
