# Laws with one large shape (or two) far from the mean, at sizes 1e12 to
# 2^53: the tails from the mixing identity under the tilted law, against two
# closed forms worked in 1024 bits (fixtures/make-deep-tail-reference.R),
# the series within its own bound, and the quantile on the same values.

deep <- read_reference("deep-tail-reference.csv")

test_that("both tails on both scales against the closed forms", {
  expect_tails_within(deep)
  # The table reaches where the tails are tiny and where they are not.
  expect_true(any(deep$value < -1e9) && any(deep$value > -1000 & deep$value < -1))
})

test_that("the tilted series is within its bound of the truth wherever it says so", {
  tilt <- function(k, n, a, b)
    .Call(Morvane:::C_korvex_tilt_call, as.double(k), as.double(n), as.double(a), as.double(b),
          1e-16)
  # The rows whose large shape is at the low end and whose lower tail is
  # the small one, as the lower tail of that law.
  r <- deep[deep$what == "logp_lower" & deep$alpha > deep$beta, ]
  s <- tilt(r$x, r$size, r$alpha, r$beta)
  used <- s[, 4] == 1
  expect_gt(mean(used), 0.9)
  # Vectors of other lengths are refused, never read past their ends.
  expect_error(.Call(Morvane:::C_korvex_tilt_call, c(1, 2), 1e12, 1e9, 2, 1e-16), "one length")
  err <- abs(s[used, 1] - r$value[used]) / pmax(1, abs(r$value[used]))
  # The bound is on the truncation; the rest is the rounding of a few
  # factors and of the log mass, a few units in the last place of ln P.
  expect_true(all(err <= s[used, 2] + 1e-14), label = worst_row(err - s[used, 2], r[used, ]))
  # Where its bound fails it says so (and the tail comes from elsewhere):
  # counts near the mean of laws whose shapes are both large, and a law
  # whose large shape is not large beside the size.
  s <- tilt(c(908181818, 495000, 996011), c(1e9, 1e6, 1e6), c(1e10, 1e6, 1000), c(1e9, 1e6, 3))
  expect_identical(s[, 4], c(0, 0, 0))
  expect_true(all(s[, 2] > 1e-16))
})

test_that("quantiles round-trip on the deep tails, on both scales", {
  # Counts whose tail is apart from the one count below's by more than the
  # quantile's allowance (elsewhere the answer may be a count below).
  expect_gt(expect_round_trips_apart(deep[deep$value < -1, ]), 50)
})

test_that("near the mean of laws with two large shapes the tails step by the mass", {
  # Where the table's closed forms do not reach (the series of both forms
  # fall by less than 1/1000 a term): P(X <= k) - P(X <= k - m) is the sum of
  # the m masses below k + 1, from the log mass alone, for m = 2e5 counts
  # over which the tail falls by a tenth to a half of itself, and more.
  cases <- rbind(c(4.999544e13, 1e14, 1e12, 1e12), c(floor(2^53 * (0.5 - 3e-5)), 2^53, 1e13, 1e13),
                 c(floor(1e15 * (0.5 - 1e-5)), 1e15, 1e13, 1e13),
                 c(floor(0.99 * 1e14 / 1.1), 1e14, 1e10, 1e9),
                 c(floor(2^53 * (0.5 - 3e-6)), 2^53, 1e14, 1e14))
  m <- 2e5
  for (i in seq_len(nrow(cases))) {
    k <- cases[i, 1]; n <- cases[i, 2]; a <- cases[i, 3]; b <- cases[i, 4]
    p1 <- expect_step_within(k, m, n, a, b)[["p1"]]
    # The upper tail is its complement there.
    expect_equal(pkorvex(k, n, a, b, lower.tail = FALSE, log.p = TRUE), log(-expm1(p1)),
                 tolerance = 1e-15)
  }
})

test_that("a vector of counts where the tilted series serves gives each its value alone", {
  # Consecutive counts, where a batch would read a block's sums, in both
  # tails: P about e^-95, shapes 1e5 and 2, the tilted series before sums of
  # some 4e4 terms.
  n <- 1e8
  q <- 99900000 + (-150):150
  for (lower in c(TRUE, FALSE)) {
    v <- pkorvex(q, n, 1e5, 2, lower.tail = lower)
    expect_identical(v, vapply(q, function(x) pkorvex(x, n, 1e5, 2, lower.tail = lower), 0))
    expect_identical(rev(pkorvex(rev(q), n, 1e5, 2, lower.tail = lower)), v)
  }
  # Blocks where the tilted series' bound holds for some counts and not for
  # the rest (shapes 1e6 and 1e6 / 3, size 1e7, P about e^-146 and e^-89):
  # the counts it leaves to the direct sums form the block's sums, which
  # the counts it serves must not read, whichever way the vector runs.
  n <- 1e7
  a <- 1e6
  b <- 1e6 / 3
  for (q in list(58063 * 128 + 0:127, 58185 * 128 + 0:127)) {
    alone <- vapply(q, function(x) pkorvex(x, n, a, b), 0)
    expect_identical(pkorvex(q, n, a, b), alone)
    expect_identical(rev(pkorvex(rev(q), n, a, b)), alone)
  }
})
