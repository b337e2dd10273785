# korvex_moments against sums over the mass function, the 256-bit table,
# the binomial at rho = 0 and the two-point limit at rho = 1.

moments_by_sums <- function(n, a, b) {
  x <- 0:n
  f <- dkorvex(x, n, a, b)
  m <- sum(x * f)
  c2 <- sum((x - m)^2 * f)
  c(mean = m, variance = c2, skewness = sum((x - m)^3 * f) / c2^1.5,
    kurtosis = sum((x - m)^4 * f) / c2^2 - 3)
}

test_that("the moments are the sums of x^k f(x) at moderate sizes", {
  cases <- expand.grid(size = c(1, 2, 5, 40), alpha = c(0.05, 1, 7.5), beta = c(0.3, 2, 60))
  got <- korvex_moments(cases$size, cases$alpha, cases$beta)
  for (i in seq_len(nrow(cases))) {
    ref <- moments_by_sums(cases$size[i], cases$alpha[i], cases$beta[i])
    expect_equal(unlist(got[i, ]), ref, tolerance = 1e-12,
                 label = paste(unlist(cases[i, ]), collapse = " "))
  }
})

test_that("the moments meet the 256-bit table, shapes from 1e-12 to 1e15", {
  ref <- read.csv(test_path("fixtures", "moments-reference.csv"))
  got <- korvex_moments(ref$size, ref$alpha, ref$beta)
  for (v in c("mean", "variance", "skewness", "kurtosis")) {
    err <- abs(got[[v]] - ref[[v]]) / abs(ref[[v]])
    expect_lt(max(err), 1e-13, label = v)
  }
})

test_that("the prob form gives the shape form's moments, the binomial's at rho = 0", {
  a <- c(0.5, 3, 1e6); b <- c(2, 0.1, 3e7); n <- c(3, 17, 1e4)
  s <- a + b
  expect_equal(korvex_moments(n, prob = a / s, rho = 1 / (s + 1)), korvex_moments(n, a, b),
               tolerance = 1e-14)
  p <- c(0.1, 0.5, 0.93); n <- c(1, 10, 1e9); v <- n * p * (1 - p)
  expect_equal(korvex_moments(n, prob = p, rho = 0),
               data.frame(mean = n * p, variance = v, skewness = (1 - 2 * p) / sqrt(v),
                          kurtosis = (1 - 6 * p * (1 - p)) / v), tolerance = 1e-15)
  # rho = 1: the two-point distribution on 0 and n.
  two <- korvex_moments(c(4, 4), prob = c(0.25, 0.5), rho = 1)
  expect_equal(two$variance, 16 * c(0.1875, 0.25))
  expect_equal(two$kurtosis, (1 - 6 * c(0.1875, 0.25)) / c(0.1875, 0.25))
})

test_that("korvex_moments follows R's conventions: recycling, names, NA, NaN, warning", {
  expect_identical(nrow(korvex_moments(numeric(0), 1, 2)), 0L)
  expect_identical(nrow(korvex_moments(1:6, 1, c(2, 3))), 6L)
  expect_identical(row.names(korvex_moments(c(a = 3, b = 4), 1, 2)), c("a", "b"))
  expect_warning(m <- korvex_moments(c(5, 5, 5, 5, NA, NaN), c(1, -1, 1, 1, 1, 1),
                                     c(1, 1, Inf, 1, 1, 1)), "NaNs produced")
  expect_identical(is.na(m$mean), c(FALSE, TRUE, TRUE, FALSE, TRUE, TRUE))
  expect_identical(is.nan(m$mean), c(FALSE, TRUE, TRUE, FALSE, FALSE, TRUE))
  expect_silent(korvex_moments(c(NA, 3), 1, 2))
  # Degenerate distributions: no spread, so no skewness or kurtosis.
  expect_silent(z <- korvex_moments(c(0, 5), prob = c(0.3, 0), rho = 0.2))
  expect_identical(z$variance, c(0, 0))
  expect_true(all(is.nan(z$skewness)))
  for (bad in list(quote(korvex_moments(3, 1)), quote(korvex_moments(3, prob = 0.2)),
                   quote(korvex_moments(3, 1, 2, rho = 0.1)), quote(korvex_moments(3))))
    expect_error(eval(bad), "give", label = deparse(bad))
  expect_error(korvex_moments("a", 1, 2), "non-numeric")
})
