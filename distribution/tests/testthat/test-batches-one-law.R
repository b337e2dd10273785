# Many cases of one law share its blocks and its table of tails; each case
# still gets exactly what it gets alone.

test_that("a batch of one law gives each case what it gives alone", {
  # Sizes where the series, the sums and the split near an end all serve,
  # in sorted, reversed and shuffled order.
  set.seed(16)
  for (law in list(c(1e9, 2, 3), c(2^53, 0.5, 0.5), c(1e6, 1e-5, 1), c(3e5, 30, 1))) {
    n <- law[1]; a <- law[2]; b <- law[3]
    q <- sort(unique(c(0, 3, 70000, floor(n * c(runif(40), 1e-4, 0.5, 1 - 1e-4)), n - 2)))
    q <- c(q, rev(q), sample(q))
    # Each distinct value once, alone (the batch holds each three times).
    alone <- function(f, x, ...) {
      u <- unique(x)
      vapply(u, function(v) f(v, n, a, b, ...), 0)[match(x, u)]
    }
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
      u <- unique(p)
      alone <- vapply(u, function(v) suppressWarnings(qkorvex(v, n, a, b, lower, lg)), 0)
      alone <- alone[match(p, u)]
      expect_identical(suppressWarnings(qkorvex(p, n, a, b, lower.tail = lower, log.p = lg)),
                       alone, label = sprintf("n %g, shapes %g %g, lower %s, log %s", n, a, b,
                                              lower, lg))
    }
  }
})

test_that("counts of one block on both sides of an edge of the series are each what they are alone", {
  # About 500 counts below size the series' bound of these laws gives out,
  # at `edge`, within one block of counts: a batch that meets a count past
  # it first sums that block directly, and the counts before the edge must
  # still take the series, as they do alone (both orders, both tails).
  for (law in list(c(1e6, 500, 0.02, 999499), c(2e6, 800, 0.05, 1999495))) {
    n <- law[1]; a <- law[2]; b <- law[3]
    q <- law[4] + (-130):130
    for (qq in list(q, rev(q))) for (lower in c(TRUE, FALSE)) {
      alone <- vapply(qq, function(v) pkorvex(v, n, a, b, lower.tail = lower), 0)
      expect_identical(pkorvex(qq, n, a, b, lower.tail = lower), alone,
                       label = sprintf("size %g, shapes %g %g, lower %s", n, a, b, lower))
    }
  }
})

test_that("laws whose outward sums pass the double range give each count what it gives alone", {
  # Tiny shapes: the masses between the ends lie more than e^709 below the
  # end masses, and the sums below a block are not finite relative to it.
  for (law in list(c(5000, 1e-310, 1e-320), c(5000, 1e-320, 2^-1074), c(3000, 1e-300, 1e-300))) {
    n <- law[1]; a <- law[2]; b <- law[3]
    q <- c(0:600, n - 600:1)
    for (qq in list(q, rev(q))) for (lower in c(TRUE, FALSE)) {
      alone <- vapply(qq, function(v) pkorvex(v, n, a, b, lower.tail = lower), 0)
      expect_identical(pkorvex(qq, n, a, b, lower.tail = lower), alone,
                       label = sprintf("size %g, shapes %g %g, lower %s", n, a, b, lower))
    }
  }
})

test_that("whole distributions and many p of large laws are each case alone", {
  skip_if_quick()
  # Sizes where most tails lie more than 65,536 counts from the nearer end
  # and go back to a series below their block: the whole distribution
  # function, shuffled and reversed, and ppoints of it, against single
  # calls at a sample of counts (edges of blocks and of their groups, the
  # mean, the ends) and of probabilities.
  set.seed(17)
  for (law in list(c(2e5, 2, 3), c(1e6, 0.5, 0.5), c(1e6, 30, 1), c(5e5, 1e5, 2))) {
    n <- law[1]; a <- law[2]; b <- law[3]
    m <- floor(n * a / (a + b))
    edges <- c(outer(512 * (1:3) * floor(n / 2048), c(-129, -128, -1, 0, 1, 127, 128), "+"))
    at <- sort(unique(c(0, 1, n - (0:1), m + (-1:1), edges, n - 1 - edges,
                        sample(0:n, 60))))
    for (lower in c(TRUE, FALSE)) for (lg in c(TRUE, FALSE)) {
      label <- sprintf("size %g, shapes %g %g, lower %s, log %s", n, a, b, lower, lg)
      whole <- pkorvex(0:n, n, a, b, lower.tail = lower, log.p = lg)
      alone <- vapply(at, function(v) pkorvex(v, n, a, b, lower.tail = lower, log.p = lg), 0)
      expect_identical(whole[at + 1], alone, label = label)
      s <- sample(at)
      expect_identical(pkorvex(s, n, a, b, lower.tail = lower, log.p = lg),
                       alone[match(s, at)], label = label)
      expect_identical(pkorvex(n:0, n, a, b, lower.tail = lower, log.p = lg), rev(whole),
                       label = label)
      # The whole distribution shuffled, with counts off the lattice and
      # outside it, read from one table of the law's tails.
      odd <- c(-1, -Inf, 2.5, 5 - 1e-8, n - 0.5, n, n + 0.5, 1e300, Inf, NaN)
      sh <- c(sample(0:n), odd)
      v <- suppressWarnings(pkorvex(sh, n, a, b, lower.tail = lower, log.p = lg))
      expect_identical(v[match(at, sh)], alone, label = label)
      expect_identical(v[-(1:(n + 1))], vapply(odd, function(x)
        pkorvex(x, n, a, b, lower.tail = lower, log.p = lg), 0), label = label)
      si <- sample(0:n)  # integers, read as they come
      expect_identical(pkorvex(si, n, a, b, lower.tail = lower, log.p = lg)[match(at, si)],
                       alone, label = label)
      p <- ppoints(max(1e4, n / 200))
      if (lg) p <- log(p)
      qs <- qkorvex(p, n, a, b, lower.tail = lower, log.p = lg)
      i <- sort(c(1, length(p), sample(length(p), 40)))
      expect_identical(qs[i], vapply(p[i], function(v)
        qkorvex(v, n, a, b, lower.tail = lower, log.p = lg), 0), label = label)
      # The tails at the sampled counts as probabilities (exact lattice
      # values of this law), all of them in one batch.
      expect_identical(qkorvex(alone, n, a, b, lower.tail = lower, log.p = lg),
                       vapply(alone, function(v)
                         qkorvex(v, n, a, b, lower.tail = lower, log.p = lg), 0), label = label)
    }
  }
})

test_that("counts near the end of a piled law, met in either order, are each what they are alone", {
  # Within 65,536 counts of the end where the law is piled the other tail
  # is summed near that end (past 3/4 the summed tail gives way), and the
  # same block of that side serves counts on both sides of the mean: a
  # batch that meets the block first from the mean's side must still take
  # the split near the end for the others.
  for (law in list(c(1e6, 0.02, 500), c(1e6, 500, 0.02))) {
    n <- law[1]; a <- law[2]; b <- law[3]
    q <- if (a < 1) 0:300 else n - 0:300
    for (qq in list(q, rev(q))) for (lower in c(TRUE, FALSE)) {
      alone <- vapply(qq, function(v) pkorvex(v, n, a, b, lower.tail = lower), 0)
      expect_identical(pkorvex(qq, n, a, b, lower.tail = lower), alone,
                       label = sprintf("size %g, shapes %g %g, lower %s", n, a, b, lower))
    }
  }
})
