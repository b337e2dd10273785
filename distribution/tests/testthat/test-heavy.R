# Walks to the 32-bit counter's limit: a sum of 2^31 - 1 terms, seconds each.

test_that("the walk of the entry points reaches the largest count, and one more gives NaN at once", {
  skip_if_quick()
  skip_if_rcmdcheck()
  # P(X <= 2^31 - 2) for size 3e9: most of the mass, summed term by term.
  v <- c_pk(big_count, 3e9, 2, 3, 1L, 1L)
  expect_gt(v, 0.9)
  expect_lte(v, 1)
  # The exact quantile of that value walks as far, and comes back to the count.
  expect_identical(c_qk(v, 3e9, 2, 3, 1L, 1L), big_count)
  t0 <- proc.time()[["elapsed"]]
  expect_true(is.nan(c_pk(big_count + 1, 3e9, 2, 3, 1L, 1L)))
  expect_lt(proc.time()[["elapsed"]] - t0, 1)
})

test_that("the R functions sum past the 32-bit counter", {
  skip_if_quick()
  skip_if_rcmdcheck()
  # The upper tail from 2^31 - 2 on, about 8.5e8 terms, shared by both counts.
  v <- pkorvex(c(big_count, big_count + 1), 3e9, 2, 3)
  expect_equal(v[2] - v[1], dkorvex(big_count + 1, 3e9, 2, 3), tolerance = 1e-6)
  # At this size the Hald approximation is off by O(1 / size^2) only: an
  # independent value (the entry point's one running sum of 2^31 terms has
  # drifted by some 3e-6 here).
  expect_equal(v[1], pkorvex(big_count, 3e9, 2, 3, method = "hald"), tolerance = 1e-13)
})
