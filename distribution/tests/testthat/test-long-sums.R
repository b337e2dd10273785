# One exact sum over billions of terms stops at R's time limit through the
# interrupt check inside the sum, not only between elements.

test_that("a single long sum stops at the time limit, and R goes on", {
  skip_if_quick()
  cases <- list(
    p = quote(pkorvex(5e9, 1e10, 0.5, 0.5)),
    p_upper_log = quote(pkorvex(4e9, 1e10, 2, 3, lower.tail = FALSE, log.p = TRUE)),
    q = quote(qkorvex(0.5, 1e10, 2, 3)))
  for (nm in names(cases)) {
    r <- under_time_limit(eval(cases[[nm]]), limit = 0.5)
    expect_match(r$error, "reached elapsed time limit", fixed = TRUE, info = nm)
    expect_lt(r$elapsed, 3, label = sprintf("%s: seconds to stop", nm))
  }
  Sys.sleep(0.6)
  expect_equal(pkorvex(5, 10, 1, 1), 6 / 11, tolerance = 1e-15)
})
