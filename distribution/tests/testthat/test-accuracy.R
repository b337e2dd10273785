# The mass, both tails and the quantiles against the 256-bit reference
# table (fixtures/make-reference.R): 1e-12 relative where the value is at
# least 1e-300, and 1e-12 max(1, |log|) on the log scale everywhere, sizes
# up to 1e15 and shapes from 0.01 to 1e6.

tab <- read_reference("korvex-reference.csv")
worst <- function(err, r) {
  i <- which.max(err)
  sprintf("%s x = %.17g (%g, %g, %g): error %.3g", r$what[i], r$x[i], r$size[i], r$alpha[i],
          r$beta[i], err[i])
}
# The log-scale and the relative errors of one function against rows r.
expect_accurate <- function(log_got, got, r) {
  err_log <- abs(log_got - r$value) / pmax(1, abs(r$value))
  expect_lt(max(err_log), 1e-12, label = worst(err_log, r))
  held <- r$value >= log(1e-300)
  err_rel <- abs(got[held] / exp(r$value[held]) - 1)
  expect_lt(max(err_rel), 1e-12, label = worst(err_rel, r[held, ]))
}

test_that("the mass, on both scales", {
  r <- tab[tab$what == "logd", ]
  expect_accurate(dkorvex(r$x, r$size, r$alpha, r$beta, log = TRUE),
                  dkorvex(r$x, r$size, r$alpha, r$beta), r)
})

test_that("each tail, on both scales", {
  for (what in c("logp_lower", "logp_upper")) {
    r <- tab[tab$what == what, ]
    lower <- what == "logp_lower"
    expect_accurate(pkorvex(r$x, r$size, r$alpha, r$beta, lower.tail = lower, log.p = TRUE),
                    pkorvex(r$x, r$size, r$alpha, r$beta, lower.tail = lower), r)
  }
})

test_that("the quantiles in each tail, from p and from log p", {
  for (what in c("q_lower", "q_upper")) {
    r <- tab[tab$what == what, ]
    lower <- what == "q_lower"
    expect_identical(qkorvex(r$x, r$size, r$alpha, r$beta, lower.tail = lower), r$value)
    expect_identical(qkorvex(log(r$x), r$size, r$alpha, r$beta, lower.tail = lower, log.p = TRUE),
                     r$value)
  }
})

test_that("closed forms at sizes where a long sum would drift", {
  # Shapes 1 and 1: uniform on 0..n, P(X <= k) = (k + 1) / (n + 1).
  n <- 1e7; k <- c(0, 1, n / 2, n - 2)
  expect_equal(pkorvex(k, n, 1, 1), (k + 1) / (n + 1), tolerance = 1e-13)
  expect_equal(pkorvex(k, n, 1, 1, lower.tail = FALSE), (n - k) / (n + 1), tolerance = 1e-13)
  n <- 2^53; k <- c(0, 5, n - 6)
  expect_equal(pkorvex(k, n, 1, 1, log.p = TRUE), log((k + 1) / (n + 1)), tolerance = 1e-14)
  expect_equal(pkorvex(n - 4, n, 1, 1, lower.tail = FALSE), 4 / (n + 1), tolerance = 1e-13)
  # beta = 1: P(X <= k) = prod over i = k + 1..n of i / (i + alpha), the
  # product taken as the exponential of a sum of log1p terms.
  n <- 1e5; a <- 2.5; k <- c(10, 1e3, 5e4, n - 3)
  lp <- rev(cumsum(rev(log1p(-a / (seq_len(n) + a)))))
  expect_equal(pkorvex(k, n, a, 1, log.p = TRUE), lp[k + 1], tolerance = 1e-12)
  expect_equal(pkorvex(k, n, a, 1, lower.tail = FALSE), -expm1(lp[k + 1]), tolerance = 1e-11)
})

test_that("the values once wrong by far", {
  expect_equal(dkorvex(0, 1e5, 2000, 1, log = TRUE), -9839.2, tolerance = 1e-5)
  expect_equal(pkorvex(95, 100, 2, 30, lower.tail = FALSE), 4.0804e-24, tolerance = 1e-4)
  expect_identical(qkorvex(c(1e-14, 1e-16, 1e-20), 100, 2, 30, lower.tail = FALSE), c(78, 83, 91))
  # The whole distribution never passes 1.
  expect_true(all(pkorvex(0:100, 100, 0.5, 0.5) <= 1))
  expect_identical(pkorvex(100, 100, 0.5, 0.5), 1)
})

test_that("small whole-number arguments, whose Stirling remainders come from a table", {
  # Every count, size and shape from 1 to 14 meets the table; R's lchoose
  # and lbeta are exact to a few ulps at such arguments.
  g <- expand.grid(x = 0:14, size = 1:14, alpha = c(1:14, 0.5), beta = c(1:14, 2.5))
  g <- g[g$x <= g$size, ]
  want <- lchoose(g$size, g$x) + lbeta(g$x + g$alpha, g$size - g$x + g$beta) -
    lbeta(g$alpha, g$beta)
  err <- abs(dkorvex(g$x, g$size, g$alpha, g$beta, log = TRUE) - want) / pmax(1, abs(want))
  i <- which.max(err)
  expect_lt(err[i], 1e-13, label = sprintf("x = %g (%g, %g, %g)", g$x[i], g$size[i],
                                           g$alpha[i], g$beta[i]))
})
