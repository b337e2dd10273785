# The 256-bit reference table written by fixtures/make-reference.R: its
# shape and its own identities, and today's functions against it where
# they are accurate in double precision (moderate sizes, values that a
# double holds, tails that are not the small side of a difference).

ref <- read_reference("korvex-reference.csv")
rows <- function(what) ref[ref$what == what, ]
label <- function(r) sprintf("%s x = %.17g (%g, %g, %g)", r$what, r$x, r$size, r$alpha, r$beta)

test_that("the reference table is well formed", {
  skip_if_memcheck()
  expect_identical(names(ref), c("what", "x", "size", "alpha", "beta", "value"))
  expect_setequal(unique(ref$what), c("logd", "logp_lower", "logp_upper", "q_lower", "q_upper"))
  expect_false(anyNA(ref[-1]))
  expect_true(all(is.finite(ref$value)))
  expect_true(all(ref$size == floor(ref$size) & ref$alpha > 0 & ref$beta > 0))
  expect_false(anyDuplicated(ref[c("what", "x", "size", "alpha", "beta")]) > 0)
  counts <- ref$what %in% c("logd", "logp_lower", "logp_upper")
  expect_true(all(ref$x[counts] == floor(ref$x[counts]) & ref$x[counts] >= 0 &
                    ref$x[counts] <= ref$size[counts]))
  expect_true(all(ref$value[counts] <= 0))
  q <- !counts
  expect_true(all(ref$x[q] > 0 & ref$x[q] < 1))
  expect_true(all(ref$value[q] == floor(ref$value[q]) & ref$value[q] >= 0 &
                    ref$value[q] <= ref$size[q]))
  expect_true(all(c(10, 1e15) %in% ref$size) && all(c(0.01, 1e6) %in% c(ref$alpha, ref$beta)))
  expect_true(any(rows("logd")$value < -745))   # masses that underflow a double
  expect_true(any(rows("logp_upper")$value < log(1e-300)))
})

test_that("the two tails at each point add up to 1", {
  skip_if_memcheck()
  lo <- rows("logp_lower"); up <- rows("logp_upper")
  key <- function(r) paste(r$x, r$size, r$alpha, r$beta)
  both <- intersect(key(lo), key(up))
  expect_gt(length(both), 100)
  lo <- lo[match(both, key(lo)), ]; up <- up[match(both, key(up)), ]
  # log(P + Q) = 0, formed without losing the smaller of the two.
  big <- pmax(lo$value, up$value); small <- pmin(lo$value, up$value)
  expect_lt(max(abs(big + log1p(exp(small - big)))), 1e-15)
})

test_that("a tail of one term is the mass at that end", {
  skip_if_memcheck()
  d <- rows("logd"); lo <- rows("logp_lower"); up <- rows("logp_upper")
  key <- function(x, r) paste(x, r$size, r$alpha, r$beta)
  # P(X <= 0) = f(0) and P(X > n - 1) = f(n).
  i <- match(key(0, lo[lo$x == 0, ]), key(d$x, d))
  expect_false(anyNA(i))
  expect_equal(lo$value[lo$x == 0], d$value[i], tolerance = 1e-15)
  top <- up[up$x == up$size - 1, ]
  i <- match(key(top$size, top), key(d$x, d))
  expect_false(anyNA(i))
  expect_equal(top$value, d$value[i], tolerance = 1e-15)
})

test_that("the table matches an independent 256-bit computation at small sizes", {
  skip_if(nzchar(Sys.getenv("TEST_QUICK")), "quick run")
  skip_if_not_installed("Rmpfr")
  mpfr <- Rmpfr::mpfr; choose_mpfr <- Rmpfr::chooseMpfr
  lbeta_mpfr <- Rmpfr::lbeta; as_num <- Rmpfr::asNumeric
  big <- function(v) mpfr(v, 256)
  # f(k) = choose(n, k) B(k + alpha, n - k + beta) / B(alpha, beta), the
  # binomial coefficient as an exact integer.
  mass <- function(k, n, a, b)
    choose_mpfr(n, k) * exp(lbeta_mpfr(big(k) + a, big(n - k) + b) - lbeta_mpfr(big(a), b))
  rel <- function(got, want) abs(as_num((got - want) / want))
  d <- rows("logd")
  d <- d[d$size <= 1000, ]
  for (i in seq_len(nrow(d)))
    expect_lt(rel(log(mass(d$x[i], d$size[i], d$alpha[i], d$beta[i])), big(d$value[i])), 1e-15,
              label = label(d[i, ]))
  tails <- ref[ref$what %in% c("logp_lower", "logp_upper") & ref$size == 100 & ref$alpha == 2 &
                 ref$beta == 30, ]
  f <- mass(0:100, 100, 2, 30)
  for (i in seq_len(nrow(tails))) {
    # The smaller tail summed, the larger one as 1 minus the other: a sum
    # near 1 would lose the small log's digits.
    lower <- tails$what[i] == "logp_lower"
    own <- if (lower) 0:tails$x[i] else (tails$x[i] + 1):100
    s <- sum(f[own + 1])
    got <- if (s < 0.5) log(s) else log1p(-sum(f[-(own + 1)]))
    expect_lt(rel(got, big(tails$value[i])), 1e-15, label = label(tails[i, ]))
  }
})

test_that("the mass at the values quoted as faults", {
  logd <- rows("logd")
  at <- function(x, n, a, b) logd$value[logd$x == x & logd$size == n & logd$alpha == a &
                                          logd$beta == b]
  expect_equal(at(0, 1e5, 2000, 1), -9839.2, tolerance = 1e-5)
  up <- rows("logp_upper")
  expect_equal(exp(up$value[up$x == 95 & up$size == 100 & up$alpha == 2 & up$beta == 30]),
               4.08e-24, tolerance = 1e-3)
  qu <- rows("q_upper")
  qu <- qu[qu$size == 100 & qu$alpha == 2 & qu$beta == 30, ]
  # The nearest p of the table, not an exact match: R reads decimal text
  # through long double, which valgrind runs at double precision.
  near <- vapply(c(1e-14, 1e-16, 1e-20), function(p) which.min(abs(qu$x / p - 1)), 1L)
  expect_identical(qu$value[near], c(78, 83, 91))
})

test_that("dkorvex agrees with the table where a double holds the mass", {
  d <- rows("logd")
  d <- d[d$size <= 1e5 & d$value > -700, ]
  got <- dkorvex(d$x, d$size, d$alpha, d$beta)
  err <- abs(got / exp(d$value) - 1)
  for (i in seq_len(nrow(d))) expect_lt(err[i], 1e-8, label = label(d[i, ]))
})

test_that("pkorvex agrees with the table at moderate sizes", {
  lo <- rows("logp_lower")
  lo <- lo[lo$size <= 1e5 & lo$value > -700, ]
  # The upper tail is 1 minus the lower today: only where it is not small.
  up <- rows("logp_upper")
  up <- up[up$size <= 1e5 & up$value > log(0.01), ]
  got <- c(pkorvex(lo$x, lo$size, lo$alpha, lo$beta),
           pkorvex(up$x, up$size, up$alpha, up$beta, lower.tail = FALSE))
  both <- rbind(lo, up)
  err <- abs(got / exp(both$value) - 1)
  for (i in seq_len(nrow(both))) expect_lt(err[i], 1e-7, label = label(both[i, ]))
})

test_that("qkorvex agrees with the table where p is not tiny", {
  q <- ref[ref$what %in% c("q_lower", "q_upper") & ref$x >= 1e-3, ]
  for (i in seq_len(nrow(q)))
    expect_identical(qkorvex(q$x[i], q$size[i], q$alpha[i], q$beta[i],
                             lower.tail = q$what[i] == "q_lower"), q$value[i], label = label(q[i, ]))
})

test_that("dkorvex and pkorvex agree with extraDistr at moderate sizes", {
  skip_if_not_installed("extraDistr")
  # A peer with its own design, at the table's points where its lgamma
  # differences still hold about 1e-9 (sizes up to 1e4, masses above e^-700).
  d <- rows("logd")
  d <- d[d$size <= 1e4 & d$value > -700, ]
  err <- abs(dkorvex(d$x, d$size, d$alpha, d$beta) /
               extraDistr::dbbinom(d$x, d$size, d$alpha, d$beta) - 1)
  for (i in seq_len(nrow(d))) expect_lt(err[i], 1e-9, label = label(d[i, ]))
  lo <- rows("logp_lower")
  # Its sums of masses drift with shapes in the millions: moderate shapes only.
  lo <- lo[lo$size <= 1e4 & lo$value > log(1e-3) & lo$alpha <= 1e3 & lo$beta <= 1e3, ]
  err <- abs(pkorvex(lo$x, lo$size, lo$alpha, lo$beta) /
               extraDistr::pbbinom(lo$x, lo$size, lo$alpha, lo$beta) - 1)
  for (i in seq_len(nrow(lo))) expect_lt(err[i], 1e-9, label = label(lo[i, ]))
})

test_that("the accuracy figure's table is well formed", {
  fig <- read_reference("accuracy-figure.csv")
  expect_identical(names(fig), c("size", "alpha", "beta", "mean_k", "logd_mean",
                                 "logp_lower_10", "logp_upper_10"))
  expect_identical(fig$size, 10^(2:15))
  expect_true(all(is.finite(as.matrix(fig)) & fig$logd_mean < 0 & fig$logp_upper_10 < 0))
  small <- fig[fig$size <= 1e5, ]
  expect_equal(dkorvex(small$mean_k, small$size, small$alpha, small$beta), exp(small$logd_mean),
               tolerance = 1e-8)
})
