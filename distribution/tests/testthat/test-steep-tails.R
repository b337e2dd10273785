# Steep laws (a shape in the hundreds of thousands or millions against one
# of 1e9 to 1e15, the mass climbing by a large factor per count near the end
# it leans towards) and laws piled at one end by a shape below 1, at counts
# near that end or many standard deviations out: both tails against 256-bit
# sums of the definition (fixtures/make-steep-reference.R), each count of a
# batch what it is alone, and the quantile on the same values.

steep_ref <- read_reference("steep-reference.csv")
steep_laws <- unique(steep_ref[c("size", "alpha", "beta")])

test_that("both tails on both scales against the 256-bit sums", {
  expect_tails_within(steep_ref)
  # The table reaches tails near 1, in the middle and e^-300 and further out.
  v <- steep_ref$value
  expect_true(any(v > -1e-10 & v < -1e-20) && any(v > -3 & v < -0.5) && any(v < -330 & v > -400))
})

test_that("a batch of a steep law gives each count what it gives alone", {
  # The table's counts, and counts spread over the first 512 blocks from
  # either end (where the running sums of the blocks below a count are
  # shared), in sorted, reversed and shuffled order.
  set.seed(7)
  for (i in seq_len(nrow(steep_laws))) {
    n <- steep_laws$size[i]; a <- steep_laws$alpha[i]; b <- steep_laws$beta[i]
    x <- steep_ref$x[steep_ref$size == n & steep_ref$alpha == a]
    near <- floor(runif(30, 0, 70000))
    q <- unique(pmin(n, c(x, x - 1, x + 1, near, n - 1 - near)))
    q <- c(q, rev(q), sample(q))
    for (lower in c(TRUE, FALSE)) for (lg in c(TRUE, FALSE)) {
      u <- unique(q)
      alone <- vapply(u, function(v) pkorvex(v, n, a, b, lower.tail = lower, log.p = lg), 0)
      expect_identical(pkorvex(q, n, a, b, lower.tail = lower, log.p = lg), alone[match(q, u)],
                       label = sprintf("size %g, shapes %g %g, lower %s, log %s", n, a, b,
                                       lower, lg))
    }
  }
})

test_that("quantiles round-trip on the steep tails, on both scales", {
  # Counts whose tail is apart from the one count below's by more than the
  # quantile's allowance (elsewhere the answer may be a count below).
  expect_round_trips_apart(steep_ref[steep_ref$value < -1e-9, ])
})

test_that("near a pile the moment series gives up once its bound is past its least", {
  # A few hundred counts from the end where the shape 0.063 piles the mass,
  # W ~ Beta(k + 1, n - k) spreads to the singularity at that end: the bound
  # falls to about e^-31 and then grows with the order, and the series says
  # so within some sixty terms (it would go on to its longest).  Two
  # thousand counts in it holds, and the tails take it there.
  series <- function(k, n, a, b)
    .Call(Morvane:::C_korvex_mixture_call, as.double(k), as.double(n), as.double(a),
          as.double(b))
  n <- 47939521; a <- 14054.181913428405; b <- 0.062653722605343687
  s <- series(n - c(450, 322, 1986), n, a, b)
  expect_identical(s[, 5], c(0, 0, 1))
  expect_true(all(s[1:2, 2] > 1e-16 & s[1:2, 3] < 100))
})
