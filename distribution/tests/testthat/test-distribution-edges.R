# The distribution function where the plain running sum needs care: the mass
# at 0, counts outside 0..n, a mass at 0 below the double range, and inputs
# that no sum can serve.  Each is checked against a value found another way.

test_that("the exact lower tail at 0 is the mass at 0, the upper tail its complement", {
  for (p in list(c(10, 2, 3), c(1, 0.5, 4), c(250, 30, 2))) {
    f0 <- exp(logspace_terms(p[1], p[2], p[3])[1])
    expect_equal(c_pk(0, p[1], p[2], p[3], 1L, 1L), f0, tolerance = 1e-12)
    expect_equal(c_pk(0, p[1], p[2], p[3], 0L, 1L), 1 - f0, tolerance = 1e-12)
  }
  # x = n comes first: with n = 0 all the mass sits at 0.
  expect_identical(c_pk(c(0, 0), c(0, 0), c(2, 2), c(3, 3), 1L, c(1L, 0L)), c(1, 0))
  expect_identical(c_pk(c(0, 0), c(0, 0), c(2, 2), c(3, 3), 0L, c(1L, 0L)), c(0, 1))
})

test_that("the sum stops at n and at the whole part of x", {
  full <- ref_sums(10, 10, 2, 1)[11]
  # beta = 1 makes the term after n 0 / 0; the sum must not reach it.
  expect_identical(c_pk(c(11, 12, 1e6, Inf), rep(10, 4), 2, 1, 1L, 1L), rep(full, 4))
  expect_identical(c_pk(c(3, Inf), c(0, 0), 2, 1, 1L, 1L), rep(ref_f0(0, 2, 1), 2))
  expect_identical(c_pk(c(2, Inf), c(1, 1), 2, 1, 1L, 1L), rep(sum(ref_sums(1, 1, 2, 1)[2]), 2))
  f0 <- ref_f0(10, 2, 3)
  expect_identical(c_pk(c(0.25, 0.999, -0), rep(10, 3), 2, 3, 1L, 1L), rep(f0, 3))
  expect_identical(c_pk(c(-1e-300, -3, -Inf), rep(10, 3), 2, 3, 1L, 1L), c(0, 0, 0))
  expect_identical(c_pk(c(-1e-300, -Inf), rep(10, 2), 2, 3, 0L, 1L), c(1, 1))
  expect_true(is.nan(c_pk(NaN, 10, 2, 3, 1L, 1L)))
})

test_that("a mass at 0 below the double range no longer zeroes the sums", {
  n <- 1e5; a <- 200; b <- 1
  expect_identical(ref_f0(n, a, b), 0)           # the plain recurrence would give 0 everywhere
  want <- logspace_cdf(n, a, b)
  x <- c(0, 1, 99000, 99500, 99800, 99900, 99950, 99990, 99999)
  got <- c_pk(x, rep(n, length(x)), a, b, 1L, 1L)
  expect_equal(got, want[x + 1], tolerance = 1e-9)
  expect_true(all(got[x >= 99500] > 0))
  # The quantile is the count whose running sum first reaches p.
  qe <- function(p) caller("q_exact", p, n, a, b)
  for (p in c(1e-300, 0.01, 0.5, 0.99)) {
    k <- qe(p)
    expect_true(k %in% 0:n)
    expect_gte(c_pk(k, n, a, b, 1L, 1L), p)
    if (k > 0) expect_lt(c_pk(k - 1, n, a, b, 1L, 1L), p)
  }
})

test_that("inputs that no sum can serve give NaN at once", {
  big <- 2^31
  x <- c(big, 3e9, 1e300, Inf, 5, 5, 5)
  n <- c(big + 5, 4e9, 1e301, 1e10, NaN, Inf, -Inf)
  got <- c_pk(x, n, 2, 3, 1L, 1L)
  expect_true(all(is.nan(got)), label = paste(got, collapse = " "))
  # x = n is answered before any sum, whatever n is.
  expect_identical(c_pk(c(Inf, 4e9), c(Inf, 4e9), 2, 3, 1L, 1L), c(1, 1))
  # A small x with a huge n still has an answer.
  k <- 0:2
  want <- sum(exp(lchoose(1e12, k) + lbeta(k + 2, 1e12 - k + 3) - lbeta(2, 3)))
  expect_equal(c_pk(2, 1e12, 2, 3, 1L, 1L), want, tolerance = 1e-6)
})
