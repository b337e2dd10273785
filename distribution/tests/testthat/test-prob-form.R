# The prob and rho form of d/p/q/r: the binomial at rho = 0, the two-point
# law at rho = 1, the shape form in between, and VGAM's own rho form.

test_that("rho = 0 gives dbinom, pbinom, qbinom and rbinom exactly", {
  x <- c(0, 1, 3, 7, 10, 2.5, -1, 11, 3 - 1e-9)
  n <- 10; p <- c(0.01, 0.3, 0.5, 0.93)
  for (pr in p) {
    for (lg in c(FALSE, TRUE)) {
      expect_identical(suppressWarnings(dkorvex(x, n, prob = pr, rho = 0, log = lg)),
                       suppressWarnings(dbinom(x, n, pr, log = lg)))
      for (lt in c(TRUE, FALSE)) {
        expect_identical(pkorvex(x, n, prob = pr, rho = 0, lower.tail = lt, log.p = lg),
                         pbinom(x, n, pr, lower.tail = lt, log.p = lg))
        expect_identical(pkorvex(x, n, prob = pr, rho = 0, lower.tail = lt, log.p = lg,
                                 method = "hald"),
                         pbinom(x, n, pr, lower.tail = lt, log.p = lg))
        u <- if (lg) log(c(0, 1e-10, 0.2, 0.5, 0.999, 1)) else c(0, 1e-10, 0.2, 0.5, 0.999, 1)
        expect_identical(qkorvex(u, n, prob = pr, rho = 0, lower.tail = lt, log.p = lg),
                         qbinom(u, n, pr, lower.tail = lt, log.p = lg))
      }
    }
  }
  set.seed(3); a <- rkorvex(50, c(5, 20), prob = 0.4, rho = 0)
  set.seed(3); b <- rbinom(50, c(5, 20), 0.4)
  expect_identical(a, b)
})

test_that("rho = 1 is the two-point law on 0 and size; prob 0 or 1 a point mass", {
  expect_identical(dkorvex(0:4, 4, prob = 0.25, rho = 1), c(0.75, 0, 0, 0, 0.25))
  expect_identical(pkorvex(c(-1, 0, 2, 3.9999999999, 4, 9), 4, prob = 0.25, rho = 1),
                   c(0, 0.75, 0.75, 1, 1, 1))
  expect_identical(qkorvex(c(0, 0.5, 0.75, 0.76, 1), 4, prob = 0.25, rho = 1), c(0, 0, 0, 4, 4))
  expect_identical(dkorvex(0, 0, prob = 0.25, rho = 1), 1)
  expect_identical(dkorvex(0:3, 3, prob = 0, rho = 0.4), c(1, 0, 0, 0))
  expect_identical(dkorvex(0:3, 3, prob = 1, rho = 0.4), c(0, 0, 0, 1))
  set.seed(4); r <- rkorvex(200, 6, prob = 0.3, rho = 1)
  expect_true(all(r %in% c(0, 6)))
  expect_true(abs(mean(r == 6) - 0.3) < 0.1)
})

test_that("between the ends it is the shape form, alpha with prob and beta with 1 - prob", {
  prob <- c(0.2, 0.5, 0.9); rho <- c(0.3, 1e-6, 0.9)
  s <- (1 - rho) / rho
  x <- 0:12
  for (i in seq_along(prob)) {
    a <- prob[i] * s[i]; b <- (1 - prob[i]) * s[i]
    expect_identical(dkorvex(x, 12, prob = prob[i], rho = rho[i]), dkorvex(x, 12, a, b))
    expect_identical(pkorvex(x, 12, prob = prob[i], rho = rho[i], lower.tail = FALSE),
                     pkorvex(x, 12, a, b, lower.tail = FALSE))
    expect_identical(qkorvex(c(0.1, 0.6), 12, prob = prob[i], rho = rho[i], method = "hald"),
                     qkorvex(c(0.1, 0.6), 12, a, b, method = "hald"))
  }
  # The mean is size * prob, whichever way round the conversion went wrong.
  d <- dkorvex(x, 12, prob = 0.2, rho = 0.3)
  expect_equal(sum(x * d), 12 * 0.2, tolerance = 1e-14)
  m <- korvex_moments(12, prob = 0.2, rho = 0.3)
  expect_equal(sum((x - 2.4)^2 * d), m$variance, tolerance = 1e-13)
})

test_that("as rho tends to 0 the law tends to the binomial, shapes to 1e15 and past", {
  x <- 0:30
  for (rho in c(1e-8, 1e-12, 1e-16, 1e-20, 1e-300)) {
    d <- dkorvex(x, 30, prob = 0.35, rho = rho)
    # f / dbinom - 1 is of order n^2 rho.
    expect_lt(max(abs(d / dbinom(x, 30, 0.35) - 1)), 2e3 * rho + 1e-13, label = format(rho))
  }
  expect_identical(dkorvex(3, 10, prob = 0.2, rho = 1e-320), dbinom(3, 10, 0.2))
})

test_that("the prob and rho form matches VGAM's dbetabinom and pbetabinom", {
  skip_if_not_installed("VGAM")
  cases <- expand.grid(size = c(1, 8, 40), prob = c(0.05, 0.4, 0.8), rho = c(0.01, 0.2, 0.7))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]; x <- 0:cs$size
    lab <- paste(unlist(cs), collapse = " ")
    expect_equal(dkorvex(x, cs$size, prob = cs$prob, rho = cs$rho),
                 VGAM::dbetabinom(x, cs$size, cs$prob, cs$rho), tolerance = 1e-10, label = lab)
    expect_equal(pkorvex(x, cs$size, prob = cs$prob, rho = cs$rho),
                 VGAM::pbetabinom(x, cs$size, cs$prob, cs$rho), tolerance = 1e-10, label = lab)
  }
})

test_that("the form is given whole: both shapes or prob and rho, never both", {
  bad <- list(quote(dkorvex(1, 3)), quote(dkorvex(1, 3, 2)), quote(dkorvex(1, 3, prob = 0.2)),
              quote(dkorvex(1, 3, rho = 0.2)), quote(pkorvex(1, 3, 2, 2, prob = 0.2, rho = 0.1)),
              quote(qkorvex(0.5, 3, beta = 2, rho = 0.1)), quote(rkorvex(2, 3, 1, prob = 0.4)),
              quote(rkorvex(2, 3)))
  for (b in bad) expect_error(eval(b), "give", label = deparse(b))
})

test_that("the prob form keeps R's conventions: NA, NaN, one warning, attributes, recycling", {
  x <- matrix(0:3, 2)
  expect_identical(dim(dkorvex(x, 3, prob = 0.5, rho = 0.2)), dim(x))
  expect_identical(dkorvex(integer(0), 3, prob = 0.5, rho = 0.2), numeric(0))
  v <- NULL
  w <- capture_warnings(v <- pkorvex(c(1, NA, 1, 1, NaN, 1), 3,
                                     prob = c(0.5, 0.5, 1.5, 0.5, 0.5, NA),
                                     rho = c(0.2, 0.2, 0.2, -1, 0.2, 0.2)))
  expect_identical(w, "NaNs produced")
  expect_identical(is.na(v), c(FALSE, TRUE, TRUE, TRUE, TRUE, TRUE))
  expect_identical(is.nan(v), c(FALSE, FALSE, TRUE, TRUE, TRUE, FALSE))
  expect_identical(capture_warnings(qkorvex(c(0.5, 2), c(3, 2.5), prob = 0.5, rho = c(0, 0.3))),
                   "NaNs produced")
  expect_identical(capture_warnings(rkorvex(3, 10, prob = c(0.5, 2, 0.5), rho = 0.1)),
                   "NAs produced")
  expect_identical(suppressWarnings(is.na(rkorvex(3, 10, prob = c(0.5, 2, 0.5), rho = 0.1))),
                   c(FALSE, TRUE, FALSE))
})
