# Walks to the 32-bit counter's limit: a sum of 2^31 - 1 terms, seconds each.

test_that("the walk reaches the largest count, and one more gives NaN at once", {
  skip_if_quick()
  # P(X <= 2^31 - 2) for size 3e9: most of the mass, summed term by term.
  v <- pkorvex(big_count, 3e9, 2, 3)
  expect_gt(v, 0.9)
  expect_lte(v, 1)
  # The exact quantile of that value walks as far, and comes back to the count.
  expect_identical(qkorvex(v, 3e9, 2, 3), big_count)
  t0 <- proc.time()[["elapsed"]]
  expect_warning(expect_identical(pkorvex(big_count + 1, 3e9, 2, 3), NaN), "NaNs produced")
  expect_lt(proc.time()[["elapsed"]] - t0, 1)
})
