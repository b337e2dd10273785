# Laws whose mass is smooth over many counts (both shapes large, standard
# deviations from tens of counts to 1e8): the tails as an integral of the
# mass with the Euler-Maclaurin corrections (accurate_smooth.cpp), against
# 256-bit sums of the terms (fixtures/make-smooth-reference.R), the method
# within its own bound, sums of the masses where no table reaches, and the
# quantile on the same values.

smooth_ref <- read_reference("smooth-reference.csv")
smooth <- function(k, n, a, b, tol = 1e-16)
  .Call(Morvane:::C_korvex_smooth_call, as.double(k), as.double(n), as.double(a), as.double(b),
        tol)

test_that("both tails on both scales against the 256-bit sums", {
  expect_tails_within(smooth_ref)
  # The table reaches the middle of the law and far into its tails.
  expect_true(any(smooth_ref$value < -4000) && any(smooth_ref$value > -1 & smooth_ref$value < -0.5))
})

test_that("the method is within its bound of the sums wherever it says so", {
  r <- smooth_ref[smooth_ref$what == "logp_lower", ]
  s <- smooth(r$x, r$size, r$alpha, r$beta)
  used <- s[, 6] == 1
  # It serves every row below the mean (the rows above it are tails near 1,
  # which the other tail gives) but one whose terms reach down to within a
  # few counts of 0, where the law is piled near that end (shapes 103 and
  # 2.6e13: that tail is served from the other end, as the upper tail of the
  # mirrored law).
  below <- r$x < r$size * r$alpha / (r$alpha + r$beta)
  expect_true(all(used[below & r$x > 2000]))
  expect_false(used[r$x == 1137])
  err <- abs(s[used, 1] - r$value[used]) / pmax(1, abs(r$value[used]))
  # The bound is on the method; the rest is the rounding of the log masses,
  # a few units in the last place of ln P.
  expect_true(all(err <= s[used, 2] + 1e-14), label = worst_row(err - s[used, 2], r[used, ]))
  # The corrections of every order up to the seventh are needed somewhere.
  expect_true(all(2:6 %in% s[used, 5]))
  expect_error(smooth(c(1, 2), 1e6, 1e6, 1e6), "one length")
})

test_that("where its bound fails it says so", {
  # A shape below 1, a tail whose terms fall by a factor 500 a count, a law
  # too narrow for the corrections (standard deviation 14), and a mass that
  # is not smooth on the scale of its distance from 0 (shapes 2 and 3).
  s <- smooth(c(5e5, 1000, 357, 5e5), c(1e6, 1e6, 800, 1e6), c(0.5, 1e6, 1e15, 2),
              c(1e6, 1e6, 1e15, 3))
  expect_identical(s[, 6], c(0, 0, 0, 0))
})

# Laws of the sizes of their shapes, shapes 1e10 to 3e15: (count in
# standard deviations from the mean, size, alpha, beta).
band <- data.frame(z = c(-20, -200, -1000, -1000, -30, -5, -1, -5, -0.5, -3),
                   size = c(1e12, 1e12, 2^53, 1e12, 1e12, 1e12, 1e12, 2^53, 2^53, 1e12),
                   alpha = c(1e12, 1e12, 3e15, 1e10, 1e9, 1e12, 1e12, 3e15, 3e15, 1e9),
                   beta = c(1e12, 1e12, 3e15, 1e9, 1e10, 1e12, 1e12, 3e15, 3e15, 1e10))
band$mean <- with(band, size * alpha / (alpha + beta))
band$sd <- with(band, sqrt(size * alpha * beta * (alpha + beta + size) /
                             ((alpha + beta)^2 * (alpha + beta + 1))))
band$k <- with(band, floor(mean + z * sd))

test_that("far below the mean the tail is the sum of its masses", {
  skip_if_quick()
  # Where the tail falls by e^-45 over m counts below k, P(X <= k) is the sum
  # of those m masses (from the log mass alone, summed in R) to 1e-19 of
  # itself: the direct sum, itself good to about 1e-14.
  for (i in which(band$z <= -20)) {
    k <- band$k[i]; n <- band$size[i]; a <- band$alpha[i]; b <- band$beta[i]
    lp <- pkorvex(k, n, a, b, log.p = TRUE)
    slope <- -(dkorvex(k - 1, n, a, b, log = TRUE) - dkorvex(k, n, a, b, log = TRUE))
    m <- ceiling(45 / slope)
    lf <- dkorvex(k - seq(0, m), n, a, b, log = TRUE)
    expect_gt(lf[1] - lf[m + 1], 44)
    top <- max(lf)
    masses <- top + log(sum(exp(lf - top)))
    expect_lt(abs(lp - masses) / abs(masses), 1e-14,
              label = sprintf("k = %.17g (%g, %g, %g)", k, n, a, b))
    # The method alone at k agrees, and the upper tail is the complement.
    expect_lt(abs(smooth(k, n, a, b)[1, 1] - masses) / abs(masses), 1e-14)
    expect_equal(pkorvex(k, n, a, b, lower.tail = FALSE, log.p = TRUE), log(-expm1(lp)),
                 tolerance = 1e-15)
  }
})

test_that("near the mean the tails step by the masses", {
  # P(X <= k) - P(X <= k - m) is the sum of the m masses below k + 1, for
  # m counts (2e5, or 3% of a standard deviation) over which the tail changes
  # by at least a part in 100: the level of the tail where the table does
  # not reach.
  for (i in which(band$z > -20)) {
    k <- band$k[i]; n <- band$size[i]; a <- band$alpha[i]; b <- band$beta[i]
    m <- max(2e5, ceiling(0.03 * band$sd[i]))
    masses <- expect_step_within(k, m, n, a, b)[["masses"]]
    # The same above the mean of the mirrored law, by its upper tails:
    # P(X <= k) = P(n - X > n - k - 1).
    kk <- n - k - 1
    u1 <- pkorvex(kk, n, b, a, lower.tail = FALSE, log.p = TRUE)
    u0 <- pkorvex(kk + m, n, b, a, lower.tail = FALSE, log.p = TRUE)
    expect_lt(abs(u1 + log(-expm1(u0 - u1)) - masses) / abs(masses), 1e-13)
  }
})

test_that("a batch on one of these laws gives each case its value alone", {
  for (i in c(1, 5, 6, 8)) {
    n <- band$size[i]; a <- band$alpha[i]; b <- band$beta[i]
    q <- c(band$k[i] + c(0, 1, 2, -1, 127, 128, -300, 4e5), floor(2 * band$mean[i] - band$k[i]))
    for (lw in c(TRUE, FALSE)) for (lg in c(TRUE, FALSE)) {
      alone <- vapply(q, function(x) pkorvex(x, n, a, b, lower.tail = lw, log.p = lg), 0)
      expect_identical(pkorvex(q, n, a, b, lower.tail = lw, log.p = lg), alone)
    }
  }
})

test_that("quantiles round-trip on these laws, both tails and both scales", {
  ks <- c(band$k, with(band, floor(2 * mean - k)))
  ns <- rep(band$size, 2); as <- rep(band$alpha, 2); bs <- rep(band$beta, 2)
  for (lw in c(TRUE, FALSE)) for (lg in c(TRUE, FALSE)) {
    p <- pkorvex(ks, ns, as, bs, lower.tail = lw, log.p = lg)
    # Counts whose tail is apart from the one count below's by more than the
    # quantile's allowance (elsewhere the answer may be a count below).
    prev <- pkorvex(ks - 1, ns, as, bs, lower.tail = lw, log.p = lg)
    keep <- abs(p - prev) > 4e-13 * (if (lg) pmax(1, abs(p)) else p)
    got <- qkorvex(p[keep], ns[keep], as[keep], bs[keep], lower.tail = lw, log.p = lg)
    expect_identical(got, ks[keep], label = sprintf("lower.tail = %s, log.p = %s", lw, lg))
  }
})
