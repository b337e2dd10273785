# The exact method at every size: the tails from the mixing identity's
# moment series (where a sum of the terms would be long and the series'
# bound holds) against closed forms worked in 2048 bits
# (fixtures/make-mixture-reference.R), and shapes from the least double up.
# The quantile on the same values is in test-large-round-trips.R, batches of
# one law in test-batches-one-law.R.

mix <- read_reference("mixture-reference.csv")

test_that("both tails on both scales against the closed forms, sizes 1e4 to 2^53", {
  expect_tails_within(mix)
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

test_that("beta tails far below their mean: no warning, and the right value", {
  # Laws whose series meets a beta tail with a second shape under 40 past
  # 0.7 / that shape and far below the mean, where R's pbeta on the log
  # scale loses the value (with a warning or without one): against closed
  # forms or sums of the terms in 2048 bits (fixtures/make-quiet-reference.R).
  r <- read_reference("quiet-reference.csv")
  warned <- character(0)
  quietly <- function(expr) withCallingHandlers(expr, warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  for (what in c("logp_lower", "logp_upper")) {
    w <- r[r$what == what, ]
    lower <- what == "logp_lower"
    lg <- quietly(pkorvex(w$x, w$size, w$alpha, w$beta, lower.tail = lower, log.p = TRUE))
    err <- abs(lg - w$value) / pmax(1, abs(w$value))
    expect_lt(max(err), 1e-12, label = paste(what, worst_row(err, w)))
    pv <- quietly(pkorvex(w$x, w$size, w$alpha, w$beta, lower.tail = lower))
    held <- w$value >= log(1e-300)
    err <- ifelse(held, abs(pv / exp(w$value) - 1), abs(pv - exp(w$value)))
    expect_lt(max(err), 1e-12, label = paste(what, "plain", worst_row(err, w)))
  }
  # The series alone, both ways round, on the same laws.
  lo <- r[r$what == "logp_lower", ]
  quietly(.Call(Morvane:::C_korvex_mixture_call, c(lo$x, lo$size - lo$x - 1), rep(lo$size, 2),
                c(lo$alpha, lo$beta), c(lo$beta, lo$alpha)))
  expect_identical(warned, character(0))
})

test_that("the series' test hook reads sizes and shapes cyclically", {
  series <- function(k, n, a, b) .Call(Morvane:::C_korvex_mixture_call, k, n, a, b)
  k <- c(1e5, 3e5, 5e5, 7e5, 2e5)
  full <- series(k, rep(1e6, 5), rep_len(c(2, 30.5), 5), rep(3, 5))
  expect_identical(series(k, 1e6, c(2, 30.5), 3), full)
  expect_true(all(full[, 5] == 1))
  expect_identical(dim(series(numeric(0), numeric(0), 2, 3)), c(0L, 5L))
  expect_error(series(k, 1e6, numeric(0), 3), "empty")
  expect_error(series(k, 1e6, 2L, 3), "double")
  # Outside the series' domain: NaN and a bound that did not hold.
  out <- series(c(-1, 10, 2.5, 1e5), c(1e6, 10, 1e6, 1e6), c(2, 2, 2, NaN), 3)
  expect_true(all(is.nan(out[, 1])) && all(out[, 5] == 0))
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
  # Past a block or two from the ends the end masses stand more than e^709
  # above a block's first term and above the mean's term: every count in
  # [0, size) off either end, both tails on both scales, equal and unequal
  # subnormal shapes.  The limit tails are b / (a + b) below and a / (a + b)
  # above, on the log scale by log1p(-a / (a + b)) and log1p(-b / (a + b)) near 1.
  tiny <- expand.grid(size = c(150, 300, 1e4, 1e6), q = c(0, 1, 127, 128, 129, 1000),
                      a = c(1e-310, 1e-320, 2^-1074), b = c(1e-310, 2^-1074),
                      from_top = c(FALSE, TRUE))
  tiny <- tiny[tiny$q < tiny$size - 1, ]
  tiny$q <- ifelse(tiny$from_top, tiny$size - 1 - tiny$q, tiny$q)
  with(tiny, for (lower in c(TRUE, FALSE)) for (lg in c(FALSE, TRUE)) {
    near <- (if (lower) b else a) / (a + b)
    other <- (if (lower) a else b) / (a + b)
    truth <- if (!lg) near else ifelse(near < 0.5, log(near), log1p(-other))
    got <- pkorvex(q, size, a, b, lower.tail = lower, log.p = lg)
    err <- abs(got - truth) / abs(truth)
    i <- which.max(err)
    expect_lt(err[i], 1e-12, label = sprintf("q = %g, size %g, shapes %g, %g, lower %s, log %s",
                                             q[i], size[i], a[i], b[i], lower, lg))
  })
  for (n in c(150, 300, 1e4, 1e6)) for (s in c(1e-310, 2^-1074))
    expect_identical(qkorvex(c(0.3, 0.7), n, s, s), c(0, n))
  expect_identical(qkorvex(log(c(0.3, 0.7)), 300, 1e-310, 1e-310, log.p = TRUE), c(0, 300))
  expect_identical(qkorvex(c(0.3, 0.7), 300, 1e-310, 1e-310, lower.tail = FALSE), c(300, 0))
  # Unequal tiny shapes at large sizes: P(X <= k) is f(0), about b / (a + b),
  # for every k < size, so that the quantiles of p between the end masses
  # are an end, and the searches meet tails a count or two from the far end
  # (the rows of fixtures/end-reference.csv hold their values).
  for (n in c(1e7, 1e15, 2^53)) {
    expect_identical(qkorvex(c(1e-11, 0.3, 0.7), n, 1e-310, 1e-320), c(0, n, n))
    expect_identical(qkorvex(c(0.3, 0.7, 1 - 1e-11), n, 1e-320, 1e-310), c(0, 0, n))
    expect_identical(qkorvex(log(c(0.3, 0.7)), n, 1e-310, 1e-320, log.p = TRUE), c(n, n))
    expect_identical(qkorvex(c(0.3, 0.7), n, 1e-310, 1e-320, lower.tail = FALSE), c(n, n))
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

# Decimal text as a double, without scaling the digits by a power of ten
# below the normal range: R's reader does that in long double, which is a
# plain double under valgrind, so that a value near 1e-300 written with 20
# digits would lose most of them there.  Mantissa and exponent apart, the
# exponent's power taken in the normal range and the last step an exact
# division by 1e20, a value is off by two roundings at most.
decimal <- function(s)
{
  m <- as.numeric(sub("[eE].*$", "", s))
  e <- ifelse(grepl("[eE]", s), as.numeric(sub("^.*[eE]", "", s)), 0)
  ifelse(e < -280, m * 10^(e + 20) / 1e20, m * 10^e)
}

test_that("log values near 0 are accurate relative to their own size", {
  # Rows of fixtures/make-end-reference.R (4096 bits): the log mass and log
  # tails of laws with a shape tiny against the other or against the size,
  # where ln f(0) or ln P(X <= k) is as small as -1e-301, and shapes near
  # the least double.  Below the least normal double only a few digits
  # exist: there the allowance is 16 of its smallest steps.
  r <- read.csv(test_path("fixtures", "end-reference.csv"), colClasses = "character")
  for (v in setdiff(names(r), "what")) r[[v]] <- decimal(r[[v]])
  got <- numeric(nrow(r))
  for (i in seq_len(nrow(r))) got[i] <- with(r[i, ], switch(what,
    logd = dkorvex(x, size, alpha, beta, log = TRUE),
    logp_lower = pkorvex(x, size, alpha, beta, log.p = TRUE),
    logp_upper = pkorvex(x, size, alpha, beta, lower.tail = FALSE, log.p = TRUE)))
  err <- abs(got - r$value) / pmax(abs(r$value), 2^-1070 / 1e-12)
  for (what in unique(r$what)) {
    w <- r$what == what
    expect_lt(max(err[w]), 1e-12, label = paste(what, worst_row(err[w], r[w, ])))
  }
  expect_true(any(r$value > -1e-300 & r$value < 0))
})

test_that("laws piled at an end: the first counts' tails, both kept short and summed long", {
  # Laws with one shape far below 1 hold more than 3/4 in their first
  # counts; most hold at most 1 - 2^-8 there, so the short tail is kept and
  # its complement serves the other, while two hold all but 1e-8 and 1e-6,
  # whose other tail must be summed for itself.  Against sums of the masses
  # in 512 bits (fixtures/make-pile-reference.R), on both scales, each law
  # mirrored too; each tail at once, as the mass at the end is.
  r <- read_reference("pile-reference.csv")
  expect_tails_within(r, 1e-13)
  u <- r[r$what == "logp_upper", ]
  for (lg in c(FALSE, TRUE)) {
    p <- pkorvex(u$x, u$size, u$alpha, u$beta, lower.tail = FALSE, log.p = lg)
    expect_identical(qkorvex(p, u$size, u$alpha, u$beta, lower.tail = FALSE, log.p = lg), u$x)
  }
})
