# R's conventions where base R's d/p/q/r set them: the logical flags,
# pbinom's reading of q, rbinom's habits in rkorvex, the Hald controls.

test_that("log, log.p and lower.tail take TRUE/FALSE, 0/1 and the first of a vector", {
  ref_d <- dkorvex(2, 6, 2, 3, log = TRUE)
  ref_p <- pkorvex(2, 6, 2, 3, lower.tail = FALSE, log.p = TRUE)
  ref_q <- qkorvex(-1, 6, 2, 3, lower.tail = FALSE, log.p = TRUE)
  for (on in list(TRUE, 1, 1L, c(TRUE, FALSE), c(1, 0))) {
    off <- if (is.logical(on)) !on else 1 - on
    expect_identical(dkorvex(2, 6, 2, 3, log = on), ref_d)
    expect_identical(pkorvex(2, 6, 2, 3, lower.tail = off, log.p = on), ref_p)
    expect_identical(qkorvex(-1, 6, 2, 3, lower.tail = off, log.p = on), ref_q)
    expect_identical(dkorvex(2, 6, prob = 0.4, rho = 0, log = on), dbinom(2, 6, 0.4, log = on))
  }
  # A fraction is truncated, as base R's as.integer reading does.
  expect_identical(dkorvex(2, 6, 2, 3, log = 0.5), dkorvex(2, 6, 2, 3))
  expect_identical(dbinom(2, 6, 0.4, log = 0.5), dbinom(2, 6, 0.4))
  for (bad in list(NA, logical(0), "TRUE", NULL, list(TRUE)))
    expect_error(dkorvex(2, 6, 2, 3, log = bad), "'log' must be", label = deparse(bad))
  expect_error(pkorvex(2, 6, 2, 3, lower.tail = NA), "'lower.tail' must be")
})

test_that("pkorvex reads q as pbinom does, within 1e-7 below a whole number as that number", {
  q <- 0.3 * 3 / 0.1                       # 8.999999999999998
  expect_identical(pkorvex(q, 10, 2, 2), pkorvex(9, 10, 2, 2))
  expect_identical(pkorvex(q, 10, 2, 2, lower.tail = FALSE, log.p = TRUE),
                   pkorvex(9, 10, 2, 2, lower.tail = FALSE, log.p = TRUE))
  expect_equal(pkorvex(q, 10, 2, 2), sum(dkorvex(0:9, 10, 2, 2)), tolerance = 1e-15)
  expect_identical(pkorvex(c(3 - 5e-8, 3 - 2e-7, -1e-8), 10, 2, 2),
                   c(pkorvex(c(3, 2), 10, 2, 2), 0))
  # As in pbinom, where a q below 0 gives 0 before it is read so.
  expect_identical(pbinom(c(3 - 5e-8, -1e-8), 10, 0.5), c(pbinom(3, 10, 0.5), 0))
  expect_identical(pkorvex(c(-1e-8, 4 - 1e-8), 4, prob = 0.5, rho = 1), c(0, 1))
  # The same case by case as for a whole vector.
  x <- c(1, 4.9999999999, 7)
  expect_identical(pkorvex(x, 10, 2, 2), c(pkorvex(1, 10, 2, 2), pkorvex(5, 10, 2, 2),
                                          pkorvex(7, 10, 2, 2)))
  expect_identical(x, c(1, 4.9999999999, 7))  # the argument itself is not touched
  # At the edge of the allowance, where q + 1e-7 rounds to the whole number
  # or just below it, and at the top of the size range: the count read is
  # floor(q + 1e-7) exactly as pbinom forms it.
  n <- 2^53
  q <- c(outer(c(1:50, 1e6 + 0:50, 2^40 + 0:5), c(1e-7, 1.0000001e-7, 0.9999999e-7), "-"),
         2^52 + c(-1.5, -1, -0.5, 0, 1), 2^53 - c(0, 1, 2), 0, 1e-8)
  read <- ifelse(floor(q + 1e-7) > floor(q), floor(q + 1e-7), floor(q))
  expect_identical(pkorvex(q, n, 1, 1), pkorvex(read, n, 1, 1))
  expect_identical(pkorvex(q, n, 2, 3, FALSE), vapply(read, pkorvex, 0, n, 2, 3, FALSE))
})

test_that("pkorvex takes integer q and compact sequences as the numbers they hold", {
  # 0:n and n:0 are compact sequences, integer or double, whose elements R
  # forms on demand; c(...) + 0 is a plain double vector of the same numbers.
  # Both tails, laws whose mean falls between counts, ranges reaching past
  # either end, NA among integers, and the ends of the integers.
  imax <- .Machine$integer.max
  plain <- function(v) as.double(v) + 0
  for (law in list(c(10, 1, 2), c(1000, 0.5, 0.5), c(3e5, 30, 1))) {
    n <- law[1]; a <- law[2]; b <- law[3]
    for (q in list(0:n, n:0, (-5):(n + 5), seq_len(n), as.double(0:n), as.double(n:0),
                   seq(0L, as.integer(n), by = 3L), c(3L, NA, 1L, 2L, NA_integer_)))
      for (lower in c(TRUE, FALSE)) {
        want <- pkorvex(plain(q), n, a, b, lower.tail = lower)
        expect_identical(pkorvex(q, n, a, b, lower.tail = lower), want,
                         label = sprintf("size %g, q %s ..., lower %s", n,
                                         paste(head(q, 3), collapse = " "), lower))
      }
  }
  for (q in list((imax - 10L):imax, (-imax):(-imax + 10L)))
    expect_identical(pkorvex(q, 2^31, 2, 3), pkorvex(plain(q), 2^31, 2, 3))
  # Names and dimensions of an integer q stay.
  expect_identical(pkorvex(matrix(0:5, 2), 5, 2, 3), matrix(pkorvex(0:5, 5, 2, 3), 2))
  expect_identical(names(pkorvex(c(a = 1L, b = 2L), 5, 2, 3)), c("a", "b"))
})

test_that("rkorvex follows the parameter rule of d/p/q with rbinom's NA and one warning", {
  cases <- list(list(3, 10, -1, 3), list(3, 10, 0, 3), list(3, 10, Inf, 3),
                list(3, 10, numeric(0), 3), list(3, 2.5, 1, 1), list(3, -2, 1, 1),
                list(3, 10, 2, NaN))
  for (cs in cases) {
    lab <- deparse(cs)
    w <- capture_warnings(v <- do.call(rkorvex, cs))
    expect_identical(w, "NAs produced", label = lab)
    expect_true(all(is.na(v)), label = lab)
    expect_length(v, 3L)
  }
  w <- capture_warnings(v <- rkorvex(4, 10, c(1, -1, 1, 0), 2))
  expect_identical(w, "NAs produced")
  expect_identical(is.na(v), c(FALSE, TRUE, FALSE, TRUE))
  # Valid cases draw as rbinom(n, size, rbeta(n, alpha, beta)).
  set.seed(9); a <- rkorvex(20, c(5, 50), 2, c(0.5, 3))
  set.seed(9); b <- rbinom(20, c(5, 50), rbeta(20, 2, c(0.5, 3)))
  expect_identical(a, b)
  expect_identical(rkorvex(0, 10, 2, 3), rbinom(0, 10, 0.5))
  expect_length(rkorvex(c(7, 7, 7), 10, 2, 3), 3L)
  expect_error(rkorvex(-1, 10, 2, 3), "invalid arguments")
})

test_that("the Hald controls are checked: tol in (0, 1), maxiter a whole number", {
  for (tol in list(Inf, NaN, NA, 0, -1e-8, 1, c(1e-8, 1e-6), "1e-8"))
    expect_error(qkorvex(c(0.3, 0.6), 100, 2, 2, method = "hald", tol = tol), "'tol' must",
                 label = deparse(tol))
  for (mi in list(NA, NA_integer_, -1, 2.5, c(10, 20), Inf, "100"))
    expect_error(qkorvex(0.5, 100, 2, 2, method = "hald", maxiter = mi), "'maxiter' must",
                 label = deparse(mi))
  expect_identical(qkorvex(c(0.3, 0.6), 100, 2, 2, method = "hald", tol = 1e-3),
                   qkorvex(c(0.3, 0.6), 100, 2, 2, method = "hald", tol = 1e-3 + 0))
})

test_that("the Hald method settles huge shapes before pbeta sees them: no R warnings", {
  for (big in c(1e160, 1e300, .Machine$double.xmax)) {
    lab <- format(big)
    expect_silent(q1 <- qkorvex(c(0.3, 0.9), 3, big, 2, method = "hald"))
    expect_identical(q1, qkorvex(c(0.3, 0.9), 3, 1e100, 2, method = "hald"), label = lab)
    expect_silent(q2 <- qkorvex(c(0.3, 0.9), 3, 2, big, method = "hald"))
    expect_identical(q2, qkorvex(c(0.3, 0.9), 3, 2, 1e100, method = "hald"), label = lab)
    expect_silent(p1 <- pkorvex(0:3, 3, big, 0.01, method = "hald"))
    expect_identical(p1, pkorvex(0:3, 3, 1e100, 0.01, method = "hald"), label = lab)
    # One huge, the other large but far smaller: the law is at 1 still.
    expect_silent(q3 <- qkorvex(c(0.3, 0.9), 3, big, big * 1e-100, method = "hald"))
    expect_identical(q3, q1, label = lab)
    # Both huge: the law is a point mass at alpha / (alpha + beta).
    expect_silent(p2 <- pkorvex(c(2, 3, 5), 10, big, big / 1.5, method = "hald"))
    expect_identical(p2, pkorvex(c(2, 3, 5), 10, 1e100, 1e100 / 1.5, method = "hald"),
                     label = lab)
  }
})

test_that("an NA or NaN among clean cases comes back as it went in, without a warning", {
  for (method in c("exact", "hald")) {
    p <- pkorvex(c(1, 3), 10, 2, 3, method = method)
    expect_silent(v <- pkorvex(c(1, NA, NaN, 3), 10, 2, 3, method = method))
    expect_identical(v, c(p[1], NA, NaN, p[2]), label = method)
    q <- qkorvex(c(0.2, 0.7), 10, 2, 3, method = method)
    expect_silent(v <- qkorvex(c(0.2, NA, NaN, 0.7), 10, 2, 3, method = method))
    expect_identical(v, c(q[1], NA, NaN, q[2]), label = method)
  }
  d <- dkorvex(c(1, 3), 10, 2, 3, log = TRUE)
  expect_identical(dkorvex(c(1, NA, NaN, 3), 10, 2, 3, log = TRUE), c(d[1], NA, NaN, d[2]))
  # With an invalid p as well, one warning, and the NA still NA.
  expect_warning(v <- qkorvex(c(0.2, NA, 2), 10, 2, 3), "NaNs produced")
  expect_identical(v, c(qkorvex(0.2, 10, 2, 3), NA, NaN))
})

test_that("a few cases without a value among many: each case as it is alone", {
  set.seed(5)
  k <- 40
  size <- sample(5:30, k, TRUE); a <- runif(k, 0.5, 4); b <- runif(k, 0.5, 4)
  x <- sample(0:5, k, TRUE); p <- runif(k)
  size[3] <- NA; a[7] <- NaN; b[11] <- -1; size[13] <- 2.5; x[17] <- NA; p[19] <- 1.5
  p[23] <- NaN; a[29] <- Inf
  one <- function(f, ...) {
    args <- list(...)
    vapply(seq_len(k), function(i) suppressWarnings(do.call(f, lapply(args, `[`, i))), 0)
  }
  for (method in c("exact", "hald")) {
    w <- capture_warnings(v <- pkorvex(x, size, a, b, method = method))
    expect_identical(w, "NaNs produced")
    expect_identical(v, one(function(x, n, a, b) pkorvex(x, n, a, b, method = method),
                            x, size, a, b), label = method)
    w <- capture_warnings(v <- qkorvex(p, size, a, b, method = method))
    expect_identical(w, "NaNs produced")
    expect_identical(v, one(function(p, n, a, b) qkorvex(p, n, a, b, method = method),
                            p, size, a, b), label = method)
  }
  expect_identical(suppressWarnings(dkorvex(x, size, a, b)), one(dkorvex, x, size, a, b))
  expect_identical(is.na(suppressWarnings(dkorvex(x, size, a, b))) &
                     !is.nan(suppressWarnings(dkorvex(x, size, a, b))),
                   seq_len(k) %in% c(3, 17))
})
