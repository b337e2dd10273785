# The quantile on the values of the exact method at sizes to 2^53: round
# trips in both tails and on both scales, and the allowance that gives an
# exact lattice probability its count.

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
