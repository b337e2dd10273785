# The compiled loops check for an interrupt before each element, so a long
# vector of slow cases stops at R's elapsed-time limit, with R's own error,
# within moments of it, and R goes on working afterwards.

test_that("long vectors of slow cases stop at the time limit", {
  skip_if_quick()
  m <- 200000L
  # Each exact case is a distribution of its own, so no sum is continued
  # from the element before (shapes both 1e15, some 16 standard deviations
  # below the mean): each tail an integral with its end corrections, some
  # 10 to 30 us, and each quantile evaluates several such tails.  Each Hald
  # search, this near an end with tol 0, uses all of its 1e5 evaluations,
  # some 50 ms.  Uninterrupted, each call would run for seconds or more.
  sizes <- 1e15 + seq_len(m)
  q <- 499999700000000  # 1e15 (1/2 - 3e-7)
  lp <- -123.66338       # about ln P(X <= q) for size 1e15, shapes 1e15 and 1e15
  cases <- list(
    exact_p = quote(pkorvex(rep(q, m), sizes, 1e15, 1e15)),
    exact_p_upper = quote(pkorvex(rep(q, m), sizes, 1e15, 1e15, lower.tail = FALSE)),
    exact_q = quote(qkorvex(rep(lp, m), sizes, 1e15, 1e15, log.p = TRUE)),
    hald_q = quote(qkorvex(rep(1e-13, m), 10, 2, 3, lower.tail = FALSE, method = "hald",
                           maxiter = 1e5, tol = 1e-300)))
  for (nm in names(cases)) {
    notes <- utils::capture.output(type = "message",
                                   r <- under_time_limit(eval(cases[[nm]]), limit = 0.5))
    expect_match(r$error, "reached elapsed time limit", fixed = TRUE, info = nm)
    # Generous: the limit, then at most one element, and a loaded machine.
    expect_lt(r$elapsed, 5, label = sprintf("%s: seconds to stop", nm))
  }
  # R still works, and the time limit is gone.
  Sys.sleep(0.6)
  expect_equal(pkorvex(0:3, 3, 1, 1), c(0.25, 0.5, 0.75, 1), tolerance = 1e-14)
  expect_identical(qkorvex(pkorvex(0:3, 3, 1, 1), 3, 1, 1), c(0, 1, 2, 3))
  expect_equal(pkorvex(5, 10, 2, 3), sum(dkorvex(0:5, 10, 2, 3)), tolerance = 1e-14)
})
