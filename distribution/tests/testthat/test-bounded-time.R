# The exact method at every size: the tails from the mixing identity's
# moment series (where a sum of the terms would be long and the series'
# bound holds) against closed forms worked in 2048 bits
# (fixtures/make-mixture-reference.R), the quantile on the same values with
# its lattice allowance, batches against single cases, and shapes from the
# least double up.

mix <- read.csv(test_path("fixtures", "mixture-reference.csv"), colClasses = "character")
for (v in setdiff(names(mix), "what")) mix[[v]] <- as.numeric(mix[[v]])

# The largest error of `got` against rows r, with the row it is at.
worst_row <- function(err, r) {
  i <- which.max(err)
  sprintf("x = %.17g (%g, %g, %g): error %.3g", r$x[i], r$size[i], r$alpha[i], r$beta[i], err[i])
}

test_that("both tails on both scales against the closed forms, sizes 1e4 to 2^53", {
  for (what in c("logp_lower", "logp_upper")) {
    r <- mix[mix$what == what, ]
    lower <- what == "logp_lower"
    lg <- pkorvex(r$x, r$size, r$alpha, r$beta, lower.tail = lower, log.p = TRUE)
    err_log <- abs(lg - r$value) / pmax(1, abs(r$value))
    expect_lt(max(err_log), 1e-12, label = paste(what, worst_row(err_log, r)))
    held <- r$value >= log(1e-300)
    pv <- pkorvex(r$x[held], r$size[held], r$alpha[held], r$beta[held], lower.tail = lower)
    err <- abs(pv / exp(r$value[held]) - 1)
    expect_lt(max(err), 1e-12, label = paste(what, worst_row(err, r[held, ])))
  }
})

test_that("each case the series answers is within its bound of the truth", {
  # The series alone, through its test hook, on the rows of the smaller
  # tail: where it says its bound holds, the error is the bound plus the
  # arithmetic: the recurrences, and R's pbeta, whose log is off by 2.4e-13
  # of itself at x = 0.999, shapes 1e6 and 3.
  series <- function(k, n, a, b)
    .Call(Morvane:::C_korvex_mixture_call, as.double(k), as.double(n), as.double(a),
          as.double(b))
  lo <- mix[mix$what == "logp_lower", ]
  up <- mix[mix$what == "logp_upper", ]
  key <- c("x", "size", "alpha", "beta")
  stopifnot(identical(unname(as.matrix(lo[key])), unname(as.matrix(up[key]))))
  small_lo <- lo$value <= up$value
  # The smaller tail as a lower tail: P(X > k) = P(Y <= n - k - 1), Y the mirror.
  k <- ifelse(small_lo, lo$x, lo$size - lo$x - 1)
  a <- ifelse(small_lo, lo$alpha, lo$beta)
  b <- ifelse(small_lo, lo$beta, lo$alpha)
  want <- ifelse(small_lo, lo$value, up$value)
  s <- series(k, lo$size, a, b)
  used <- s[, 5] == 1
  expect_gt(sum(used), 500)
  err <- abs(s[used, 1] - want[used]) / pmax(1, abs(want[used]))
  expect_true(all(err <= s[used, 2] + 3e-13), label = worst_row(err - s[used, 2], lo[used, ]))
})

test_that("round trips in both tails and on both scales at sizes to 2^53", {
  # qkorvex(pkorvex(k)) is k wherever the mass that separates k from its
  # neighbour is larger than the quantile's allowance (1e-13 of the tail,
  # times |log p| on the log scale) and the tail is a double.
  for (n in c(3e5, 1e9, 1e15, 2^53)) {
    k <- unique(floor(c(0, 7, 1e3, 1e5, n * c(1e-6, 1e-3, 0.1, 0.45, 0.5, 0.9, 0.999, 1 - 1e-7))))
    k <- k[k < n]
    for (sh in list(c(2, 3), c(0.5, 0.5), c(1e4, 3e4), c(0.01, 5)))
      for (lower in c(TRUE, FALSE)) for (lg in c(TRUE, FALSE)) {
        v <- pkorvex(k, n, sh[1], sh[2], lower.tail = lower, log.p = lg)
        lP <- pkorvex(k, n, sh[1], sh[2], lower.tail = lower, log.p = TRUE)
        lf <- dkorvex(if (lower) k else k + 1, n, sh[1], sh[2], log = TRUE)
        fuzz <- 1e-13 * if (lg) pmax(1, abs(lP)) else 1
        keep <- lf - lP > log(20 * fuzz) & (lg | lP > log(1e-300))
        expect_identical(qkorvex(v[keep], n, sh[1], sh[2], lower.tail = lower, log.p = lg),
                         k[keep], label = sprintf("n %g, shapes %g %g, lower %s, log %s", n,
                                                  sh[1], sh[2], lower, lg))
      }
  }
})

test_that("exact lattice probabilities give their count", {
  # Uniform laws: P(X <= k) = (k + 1) / (n + 1), P(X > k) = (n - k) / (n + 1).
  g <- do.call(rbind, lapply(1:60, function(n) data.frame(n = n, k = 0:(n - 1))))
  lo <- (g$k + 1) / (g$n + 1); up <- (g$n - g$k) / (g$n + 1)
  expect_identical(qkorvex(lo, g$n, 1, 1), as.double(g$k))
  expect_identical(qkorvex(up, g$n, 1, 1, lower.tail = FALSE), as.double(g$k))
  expect_identical(qkorvex(log(lo), g$n, 1, 1, log.p = TRUE), as.double(g$k))
  expect_identical(qkorvex(log(up), g$n, 1, 1, lower.tail = FALSE, log.p = TRUE),
                   as.double(g$k))
  expect_identical(qkorvex(0.125, 7, 1, 1), 0)
  expect_identical(qkorvex(0.5, 1, 2, 2), 0)
  # The rule: a p within a relative 1e-13 of P(X <= k) gives k, one beyond
  # gives k + 1 (the upper tail in mirror, the log scale by |log p|).
  P <- pkorvex(3, 10, 2, 3)
  expect_identical(qkorvex(P * c(1 + 0.9e-13, 1 + 1.1e-13), 10, 2, 3), c(3, 4))
  U <- pkorvex(3, 10, 2, 3, lower.tail = FALSE)
  expect_identical(qkorvex(U * c(1 - 0.9e-13, 1 - 1.1e-13), 10, 2, 3, lower.tail = FALSE),
                   c(3, 4))
  L <- pkorvex(3, 10, 2, 3, log.p = TRUE)
  expect_identical(qkorvex(L + max(1, abs(L)) * c(0.9e-13, 1.1e-13), 10, 2, 3, log.p = TRUE),
                   c(3, 4))
})

test_that("a batch of one law gives each case what it gives alone", {
  # Sizes where the series, the sums and the split near an end all serve,
  # in sorted, reversed and shuffled order.
  set.seed(16)
  for (law in list(c(1e9, 2, 3), c(2^53, 0.5, 0.5), c(1e6, 1e-5, 1), c(3e5, 30, 1))) {
    n <- law[1]; a <- law[2]; b <- law[3]
    q <- sort(unique(c(0, 3, 70000, floor(n * c(runif(40), 1e-4, 0.5, 1 - 1e-4)), n - 2)))
    q <- c(q, rev(q), sample(q))
    alone <- function(f, x, ...) vapply(x, function(v) f(v, n, a, b, ...), 0)
    for (lower in c(TRUE, FALSE)) for (lg in c(TRUE, FALSE)) {
      v <- pkorvex(q, n, a, b, lower.tail = lower, log.p = lg)
      expect_identical(v, alone(pkorvex, q, lower.tail = lower, log.p = lg))
      expect_identical(qkorvex(v, n, a, b, lower.tail = lower, log.p = lg),
                       alone(qkorvex, v, lower.tail = lower, log.p = lg))
    }
  }
})

test_that("many p of one law, from one pass over its tails, are each p alone", {
  # At least size / 16 probabilities of a law of up to 2^17 counts take the
  # table of its tails; sorted, reversed, shuffled, with the ends, NA and
  # values off the range among them.
  set.seed(61)
  for (law in list(c(1e4, 2, 3), c(3000, 0.01, 0.02), c(2000, 40, 0.3))) {
    n <- law[1]; a <- law[2]; b <- law[3]
    for (lower in c(TRUE, FALSE)) for (lg in c(TRUE, FALSE)) {
      p <- c(ppoints(1000), 0, 1, 1e-300, 1 - 1e-16,
             pkorvex(sample(0:n, 200), n, a, b, lower.tail = lower))
      p <- c(p, rev(p), sample(p))
      if (lg) p <- log(p)
      p <- c(p, NA, NaN, if (lg) 0.5 else c(-0.1, 1.5))
      alone <- vapply(p, function(v) suppressWarnings(qkorvex(v, n, a, b, lower, lg)), 0)
      expect_identical(suppressWarnings(qkorvex(p, n, a, b, lower.tail = lower, log.p = lg)),
                       alone, label = sprintf("n %g, shapes %g %g, lower %s, log %s", n, a, b,
                                              lower, lg))
    }
  }
})

test_that("shapes down to the least double and up to 1e15", {
  # With both shapes tiny the law tends to mass b / (a + b) at 0 and
  # a / (a + b) at size: 1/2 each for equal shapes, 2/3 and 1/3 for b = 2a.
  for (s in c(1e-150, 1e-200, 1e-300, 1e-320, 2^-1074)) {
    expect_equal(dkorvex(c(0, 10), 10, s, s), c(0.5, 0.5), tolerance = 1e-12)
    expect_equal(dkorvex(c(0, 10), 10, s, 2 * s), c(2, 1) / 3, tolerance = 1e-12)
    expect_equal(pkorvex(c(0, 5, 9), 10, s, s), rep(0.5, 3), tolerance = 1e-12)
    expect_equal(pkorvex(c(0, 5e8), 1e9, s, s), c(0.5, 0.5), tolerance = 1e-12)
    expect_equal(pkorvex(0, 1e9, s, s, lower.tail = FALSE, log.p = TRUE), log(0.5),
                 tolerance = 1e-12)
    expect_identical(qkorvex(c(0.3, 0.7), 10, s, s), c(0, 10))
    expect_identical(qkorvex(c(0.4, 0.6), 1e15, s, s), c(0, 1e15))
  }
  # One tiny shape against 1: f(0) = prod over i = 1..n of i / (i + a),
  # within 1e-300 of 1, and P(X > 0) about a (psi(n + 1) - psi(1)).
  expect_identical(dkorvex(0, 10, 1e-300, 1), 1)
  expect_equal(pkorvex(0, 1e9, 1e-30, 1, lower.tail = FALSE),
               1e-30 * (digamma(1e9 + 1) - digamma(1)), tolerance = 1e-12)
  # Huge shapes: the closed-form rows hold shapes to 1e15; here the law
  # approaches Bin(n, a / (a + b)).
  expect_equal(pkorvex(c(40, 50, 60), 100, 1e15, 1e15), pbinom(c(40, 50, 60), 100, 0.5),
               tolerance = 1e-12)
})
