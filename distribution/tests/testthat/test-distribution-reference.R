# The compiled distribution function agrees to the last bit with the
# reference, case by case, over both methods and both tails.

cases <- rbind(
  # x, n, alpha, beta
  c(0, 10, 2, 3), c(1, 10, 2, 3), c(2, 10, 2, 3), c(7, 10, 2, 3), c(10, 10, 2, 3),
  c(1.5, 10, 2, 3), c(2.7, 10, 2, 3), c(9.999, 10, 2, 3),
  c(10 * (1 - .Machine$double.eps), 10, 2, 3),           # one ulp below n
  c(3, 10, 0.5, 0.5), c(5, 10, 1, 1), c(40, 100, 0.7, 12), c(99, 100, 30, 0.2),
  c(17, 50, 1e-3, 1e-3), c(250, 1000, 200, 300), c(600, 700, 1, 1),
  c(5, 2000, 150, 1)                                      # tiny but normal f(0)
)

test_that("do_pkorvex matches the reference in both tails and both methods", {
  for (method in c(1L, 0L)) for (lower in c(1L, 0L)) {
    got <- c_pk(cases[, 1], cases[, 2], cases[, 3], cases[, 4], lower, rep(method, nrow(cases)))
    want <- vapply(seq_len(nrow(cases)), function(i)
      ref_pk(cases[i, 1], cases[i, 2], cases[i, 3], cases[i, 4], lower, method), 0)
    for (i in seq_len(nrow(cases)))
      expect_identical(got[i], want[i],
                       label = sprintf("method %d, lower %d, case %s", method, lower,
                                       paste(format(cases[i, ], digits = 17), collapse = ", ")))
  }
})

test_that("mixed method codes are read per case and lower_tail is any non-zero value", {
  x <- c(3, 3, 3, 3, 4.5, 4.5)
  codes <- c(1L, 0L, 2L, -1L, 1L, 7L)
  want <- mapply(function(x, m) ref_pk(x, 10, 2, 3, TRUE, m), x, codes)
  expect_identical(c_pk(x, rep(10, 6), rep(2, 6), rep(3, 6), 2L, codes), want)
  want_up <- mapply(function(x, m) ref_pk(x, 10, 2, 3, FALSE, m), x, codes)
  expect_identical(c_pk(x, rep(10, 6), rep(2, 6), rep(3, 6), 0L, codes), want_up)
})

test_that("a running sum continued across elements changes no bit", {
  n <- 300; a <- 2.5; b <- 0.8
  alone <- vapply(0:n, function(k) c_pk(k, n, a, b, 1L, 1L), 0)
  expect_identical(c_pk(0:n, rep(n, n + 1), rep(a, n + 1), rep(b, n + 1), 1L, rep(1L, n + 1)),
                   alone)
  # Decreasing x, repeated x, other distributions and Hald cases in between.
  x <- c(5, 5, 200, 3, 3.5, 250, 10, 299, 300, 12)
  nn <- c(n, n, n, n, n, n, 301, n, n, n)
  codes <- c(1L, 1L, 1L, 1L, 1L, 0L, 1L, 1L, 1L, 1L)
  one <- mapply(function(x, nn, m) c_pk(x, nn, a, b, 0L, m), x, nn, codes)
  expect_identical(c_pk(x, nn, rep(a, 10), rep(b, 10), 0L, codes), one)
})

test_that("the mass function and the Hald approximation match the reference", {
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    got <- .C(Morvane:::C_do_dkorvex, 1L, cs[1], cs[2], cs[3], cs[4], result = 0)$result
    expect_identical(got, ref_d(cs[1], cs[2], cs[3], cs[4]))
  }
  # Fractional x gives the gamma-function interpolation, not 0.
  frac <- .C(Morvane:::C_do_dkorvex, 1L, 2.5, 10, 2, 3, result = 0)$result
  expect_identical(frac, ref_d(2.5, 10, 2, 3))
  expect_gt(frac, 0)
})

test_that("the Hald approximation gives its worked values", {
  hald <- function(x, n, a, b) c_pk(x, n, a, b, 1L, 0L)
  expect_equal(hald(5, 10, 1, 1), 0.55, tolerance = 1e-15)      # t = 1/2, C1 = 0.05
  expect_equal(hald(2.5, 10, 1, 1), 13 / 40, tolerance = 1e-15) # t = 1/4, C1 = 3/40
  expect_identical(hald(c(0, -0, 10), c(10, 10, 10), 1, 1), c(0, 0, 1))
  expect_identical(hald(0, 0, NaN, NaN), 0)                     # x = 0 is tested first
  # Neither clamped nor monotone.
  expect_equal(hald(0.3, 5, 1, 10), 1.23, tolerance = 0.01)
  expect_equal(hald(1, 5, 1, 10), 0.87, tolerance = 0.01)
  expect_true(is.nan(hald(NaN, 5, 1, 10)))
})
