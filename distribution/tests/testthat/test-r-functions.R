# The R functions follow R's conventions for d/p/r functions.

test_that("pkorvex agrees with the entry point and with the cumulated mass", {
  n <- 40; a <- 2.5; b <- 0.7
  expect_equal(pkorvex(0:(n - 1), n, a, b), c_pk(0:(n - 1), n, a, b, 1L, 1L), tolerance = 1e-13)
  expect_identical(pkorvex(0:(n - 1), n, a, b, lower.tail = FALSE, method = "hald"),
                   c_pk(0:(n - 1), n, a, b, 0L, 0L))
  expect_equal(pkorvex(0:n, n, a, b), cumsum(dkorvex(0:n, n, a, b)), tolerance = 1e-13)
  expect_equal(pkorvex(0:n, n, a, b), logspace_cdf(n, a, b),
               tolerance = 1e-12)
  expect_equal(sum(dkorvex(0:n, n, a, b)), 1, tolerance = 1e-13)
  expect_equal(dkorvex(0:n, n, a, b), rev(dkorvex(0:n, n, b, a)), tolerance = 1e-12)
  # Both shapes 1: uniform on 0..n.
  expect_equal(pkorvex(0:n, n, 1, 1), (0:n + 1) / (n + 1), tolerance = 1e-13)
})

test_that("the ends follow pbinom: 0 below 0, 1 at and above size, whole parts between", {
  for (method in c("exact", "hald")) {
    expect_identical(pkorvex(c(-1, -Inf, 10, 11, Inf), 10, 2, 3, method = method),
                     c(0, 0, 1, 1, 1))
    expect_identical(pkorvex(c(-1, 10, 11), 10, 2, 3, lower.tail = FALSE, method = method),
                     c(1, 0, 0))
  }
  expect_identical(pkorvex(c(2.5, 0.5), 10, 2, 3), pkorvex(c(2, 0), 10, 2, 3))
  expect_identical(pkorvex(0, 0, 2, 3), 1)
})

test_that("arguments are recycled and empty arguments give numeric(0)", {
  expect_identical(pkorvex(3, 10, c(1, 2, 3), 2),
                   c(pkorvex(3, 10, 1, 2), pkorvex(3, 10, 2, 2), pkorvex(3, 10, 3, 2)))
  expect_identical(dkorvex(0:3, c(5, 6), 2, 2), dkorvex(0:3, c(5, 6, 5, 6), 2, 2))
  expect_identical(pkorvex(numeric(0), 10, 2, 3), numeric(0))
  expect_identical(pkorvex(1:3, 10, numeric(0), 3), numeric(0))
  expect_identical(dkorvex(integer(0), 10, 2, 3), numeric(0))
  expect_length(rkorvex(0, 10, 2, 3), 0)
})

test_that("NA stays NA, NaN stays NaN, invalid parameters give NaN with one warning", {
  expect_identical(pkorvex(c(NA, 3, 3, NaN), c(10, NA, 10, 10), 2, 3)[c(1, 2, 4)],
                   c(NA, NA, NaN))
  expect_no_warning(pkorvex(c(NA, NaN, 3), 10, 2, 3))
  bad <- list(c(3, -1, 2, 3), c(3, 2.5, 2, 3), c(3, Inf, 2, 3), c(3, 10, 0, 3),
              c(3, 10, 2, -1), c(3, 10, Inf, 3))
  for (cs in bad) {
    expect_warning(v <- pkorvex(cs[1], cs[2], cs[3], cs[4]), "NaNs produced")
    expect_identical(v, NaN)
    expect_warning(v <- dkorvex(cs[1], cs[2], cs[3], cs[4]), "NaNs produced")
    expect_identical(v, NaN)
  }
  w <- 0
  withCallingHandlers(pkorvex(1:5, c(-1, 10), 2, 3),
                      warning = function(cnd) { w <<- w + 1; invokeRestart("muffleWarning") })
  expect_identical(w, 1)
})

test_that("dkorvex is 0 off the counts, with a warning for a non-whole x", {
  expect_identical(dkorvex(c(-1, 11, 1e10, Inf, -Inf), 10, 2, 3), c(0, 0, 0, 0, 0))
  expect_warning(v <- dkorvex(2.5, 10, 2, 3), "non-integer x = 2.5")
  expect_identical(v, 0)
})

test_that("attributes come from the first argument of full length", {
  x <- matrix(0:5, 2, dimnames = list(c("a", "b"), NULL))
  p <- pkorvex(x, 10, 2, 3)
  expect_identical(dim(p), dim(x))
  expect_identical(dimnames(p), dimnames(x))
  expect_identical(names(dkorvex(c(u = 1, v = 2), 10, 2, 3)), c("u", "v"))
  expect_identical(names(pkorvex(1, c(s = 10, t = 12), 2, 3)), c("s", "t"))
  expect_null(names(pkorvex(c(u = 1), c(10, 12), 2, 3)))
})

test_that("rkorvex draws counts with the distribution's moments", {
  set.seed(1)
  n <- 20; a <- 2; b <- 3
  r <- rkorvex(2e5, n, a, b)
  expect_true(all(r %in% 0:n))
  mu <- n * a / (a + b)
  v <- n * a * b * (a + b + n) / ((a + b)^2 * (a + b + 1))
  expect_equal(mean(r), mu, tolerance = 4 * sqrt(v / 2e5) / mu)
  expect_equal(var(r), v, tolerance = 0.02)
  expect_length(rkorvex(1:7, n, a, b), 7)
})

test_that("the exact method serves sizes up to 2^53 and refuses larger ones", {
  n <- 1e12; k <- 0:5
  want <- cumsum(exp(lchoose(n, k) + lbeta(k + 2, n - k + 3) - lbeta(2, 3)))
  expect_equal(pkorvex(k, n, 2, 3), want, tolerance = 1e-10)
  expect_identical(qkorvex(pkorvex(k, n, 2, 3), n, 2, 3), as.numeric(k))
  expect_equal(dkorvex(0, 10, 2^40, 3), exp(lbeta(2^40, 13) - lbeta(2^40, 3)), tolerance = 1e-10)
  for (cs in list(c(2^53 + 2, 2, 3), c(1e20, 2, 3))) {
    expect_warning(v <- pkorvex(0:2, cs[1], cs[2], cs[3]), "NaNs produced")
    expect_identical(v, rep(NaN, 3))
    expect_warning(expect_identical(dkorvex(0, cs[1], cs[2], cs[3]), NaN), "NaNs produced")
    expect_warning(expect_identical(qkorvex(0.5, cs[1], cs[2], cs[3]), NaN), "NaNs produced")
  }
  # The Hald method serves any size: its median sits near 0.386 size.
  expect_equal(qkorvex(0.5, 1e16, 2, 3, method = "hald") / 1e16, 0.3857, tolerance = 1e-3)
})

test_that("bad flags and methods are errors that say what is wrong", {
  expect_error(pkorvex("a", 10, 2, 3), "non-numeric argument")
  expect_error(qkorvex(0.5, 10, 2, 3, maxiter = -1), "'maxiter' must be a single whole number")
  expect_error(pkorvex(1, 10, 2, 3, lower.tail = NA), "'lower.tail' must be TRUE or FALSE")
  expect_error(pkorvex(1, 10, 2, 3, method = "normal"), "should be one of")
})
