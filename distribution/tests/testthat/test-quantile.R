# The quantile function: the search on the Hald approximation against its
# step-by-step reference, and the exact walk against the distribution
# function it inverts.

stderr_of <- function(expr) {
  msg <- capture.output(value <- force(expr), type = "message")
  list(value = value, msg = paste(msg, collapse = "\n"))
}

test_that("the Hald search matches its reference step for step", {
  cases <- expand.grid(p = c(0, 1, 0.55, 0.5, 0.3, 0.01, 0.999, NaN),
                       n = c(10, 7.5, 0.2, 100, 1e6), a = c(1, 2), b = c(1, 0.4))
  for (lower in c(1L, 0L)) for (maxiter in c(100L, 3L, 0L, -2L)) {
    got <- suppressMessages(capture.output(
      v <- c_qk(cases$p, cases$n, cases$a, cases$b, lower, 0L, maxiter, 1e-9), type = "message"))
    want <- mapply(ref_q_hald, cases$p, cases$n, cases$a, cases$b,
                   MoreArgs = list(lower = lower, maxiter = maxiter, tol = 1e-9))
    expect_identical(v, want, label = sprintf("lower %d, maxiter %d", lower, maxiter))
  }
})

test_that("the worked cases end by the tolerance test where expected", {
  # n = 10, alpha = beta = 1: the approximation is 0.09 x + 0.1 on (0, 10).
  lo <- ref_q_hald_trace(0.55, 10, 1, 1, TRUE, 100L, 1e-9)
  expect_identical(c_qk(0.55, 10, 1, 1, 1L, 0L), 5)
  expect_identical(lo$value, 5)
  expect_false(lo$limit)
  expect_identical(c_qk(0.55, 10, 1, 1, 0L, 0L), 4)           # solves 0.45, rounds up
  # A NaN p: six midpoints, 5, 7.5, 8.75, 75/8, 155/16, 315/32, then the width test.
  nan <- ref_q_hald_trace(NaN, 10, 1, 1, TRUE, 100L, 1e-9)
  expect_identical(nan$evals, 6L)
  expect_identical(c(c_qk(NaN, 10, 1, 1, 1L, 0L), c_qk(NaN, 10, 1, 1, 0L, 0L)), c(10, 10))
  # 0 < n < 0.3: one evaluation, then the width test.
  expect_identical(ref_q_hald_trace(0.4, 0.2, 2, 3, TRUE, 100L, 0)$evals, 1L)
  expect_identical(stderr_of(c_qk(0.4, 0.2, 2, 3, 1L, 0L, 100L, 0))$msg, "")
  # The ends come back unrounded.
  expect_identical(c_qk(c(1, 0), 7.5, 2, 3, 1L, 0L), c(7.5, 0))
  expect_identical(c_qk(c(1, 0), 7.5, 2, 3, 0L, 0L), c(0, 7.5))
})

test_that("a search that meets neither test prints one message and returns its best point", {
  r <- stderr_of(c_qk(0.3, 100, 2, 3, 1L, 0L, maxiter = 2L, tol = 0))
  expect_identical(r$msg, "\nNo convergence of _q_korvex_continuous after 2 iterations")
  expect_identical(r$value, ref_q_hald(0.3, 100, 2, 3, TRUE, 2L, 0))
  r0 <- stderr_of(c_qk(0.3, 100, 2, 3, 0L, 0L, maxiter = 0L))
  expect_identical(r0$msg, "\nNo convergence of _q_korvex_continuous after 0 iterations")
  expect_identical(r0$value, 100)
  # A search whose state stops changing ends at once, as the limit would.
  for (n in c(Inf, NaN)) {
    r <- stderr_of(c_qk(0.3, n, 2, 3, 1L, 0L, maxiter = .Machine$integer.max, tol = NaN))
    expect_identical(r$msg, sprintf("\nNo convergence of _q_korvex_continuous after %d iterations",
                                    .Machine$integer.max))
    expect_identical(r$value, ref_q_hald(0.3, n, 2, 3, TRUE, 50L, NaN))
  }
  # p outside [0, 1] has no quantile.
  expect_true(all(is.nan(c_qk(c(-0.1, 1.5, -Inf), 10, 2, 3, 1L, 0L))))
})

test_that("method codes are read per case, lower_tail as given", {
  p <- c(0.2, 0.2, 0.7, 0.7, 0.9)
  codes <- c(1L, 0L, 2L, -1L, 1L)
  for (lower in c(2L, 0L)) {
    one <- mapply(function(p, m) c_qk(p, 30, 2, 3, lower, m), p, codes)
    expect_identical(c_qk(p, 30, 2, 3, lower, codes), one)
  }
  expect_identical(c_qk(0.7, 30, 2, 3, 2L, 0L), ref_q_hald(0.7, 30, 2, 3, TRUE, 100L, 1e-9))
})

test_that("the exact quantile inverts the distribution function in both tails", {
  for (pars in list(c(30, 2, 3), c(30, 0.3, 0.3), c(200, 5, 0.5), c(1, 2, 3), c(0, 2, 3))) {
    n <- pars[1]; a <- pars[2]; b <- pars[3]; k <- 0:n
    lo <- pkorvex(k, n, a, b)
    up <- pkorvex(k, n, a, b, lower.tail = FALSE)
    # Counts with the same value as a smaller count answer to that one.
    expect_identical(qkorvex(lo, n, a, b), match(lo, lo) - 1 + 0 * k)
    expect_identical(qkorvex(up, n, a, b, lower.tail = FALSE), match(up, up) - 1 + 0 * k)
  }
  # Against the tails formed term by term: the smallest k with P(X > k) <= p.
  n <- 60; a <- 0.8; b <- 6
  tail_up <- 1 - logspace_cdf(n, a, b)
  for (p in c(0.5, 0.1, 0.01, 1e-4)) {
    expect_identical(qkorvex(p, n, a, b, lower.tail = FALSE), min(which(tail_up <= p + 1e-12)) - 1)
  }
  expect_identical(qkorvex(c(0, 1), 10, 2, 3, lower.tail = FALSE), c(10, 0))
  expect_identical(qkorvex(c(0, 1), 10, 2, 3), c(0, 10))
})

test_that("do_qkorvex's upper tail tests 1 - S(k) <= p, not S(k) >= 1 - p", {
  # p just below 1 - S(k) (which is exact for S(k) above 1/2): 1 - S(k) is
  # above p, so k fails and k + 1 is the answer, though 1 - p rounds to
  # S(k) itself.  "edge" is 1 when p is that double, 0 when p is 1 - S(k).
  below <- function(u) u - 2^(floor(log2(u)) - 52)
  cases <- data.frame(n = c(10, 10, 30, 30, 100, 1000, 10, 30, 1000),
                      a = c(2, 2, 0.4, 0.4, 5, 2, 2, 0.4, 2),
                      b = c(3, 3, 2, 2, 0.7, 3, 3, 2, 3),
                      k = c(4, 9, 2, 29, 94, 387, 4, 29, 387),
                      edge = c(1, 1, 1, 1, 1, 1, 0, 0, 0),
                      want = c(5, 10, 3, 30, 95, 388, 4, 29, 387))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    S <- ref_sums(cs$k, cs$n, cs$a, cs$b)[cs$k + 1]
    p <- if (cs$edge == 1) below(1 - S) else 1 - S
    label <- sprintf("n %g, a %g, b %g, k %g, edge %g", cs$n, cs$a, cs$b, cs$k, cs$edge)
    expect_identical(1 - p, S, label = label)     # where the two tests meet
    expect_identical(ref_q_exact(p, cs$n, cs$a, cs$b, FALSE), cs$want, label = label)
    expect_identical(c_qk(p, cs$n, cs$a, cs$b, 0L, 1L), cs$want, label = label)
  }
})

test_that("a walk continued across elements changes no bit, in both tails", {
  n <- 500; a <- 2; b <- 3
  p <- c(ppoints(40), 0.2, 0.2, 0.9, 0.1, 1, 0, 0.95)
  nn <- c(rep(n, 42), 501, n, n, n, n)
  stopifnot(length(nn) == length(p))
  for (lower in c(1L, 0L)) {
    alone <- mapply(function(p, nn) c_qk(p, nn, a, b, lower, 1L), p, nn)
    expect_identical(c_qk(p, nn, a, b, lower, 1L), alone)
    expect_identical(c_qk(rev(p), rev(nn), a, b, lower, 1L), rev(alone))
  }
})

test_that("the exact quantile where the mass at 0 underflows", {
  n <- 1e5; a <- 200; b <- 1
  cdf <- logspace_cdf(n, a, b)
  for (p in c(0.001, 0.25, 0.5, 0.75, 0.999)) {
    k <- qkorvex(p, n, a, b)
    expect_true(abs(k - (min(which(cdf >= p)) - 1)) <= 1, label = paste("p =", p))
    expect_identical(qkorvex(pkorvex(k, n, a, b), n, a, b), k)
  }
})

test_that("qkorvex follows R's conventions", {
  expect_identical(qkorvex(numeric(0), 10, 2, 3), numeric(0))
  expect_warning(v <- qkorvex(c(-0.5, 0.5, 2), 10, 2, 3), "NaNs produced")
  expect_identical(is.nan(v), c(TRUE, FALSE, TRUE))
  expect_identical(qkorvex(c(NA, NaN), 10, 2, 3), c(NA, NaN))
  expect_warning(expect_identical(qkorvex(0.5, -1, 2, 3, method = "hald"), NaN))
  expect_identical(names(qkorvex(c(a = 0.5, b = 0.9), 10, 2, 3)), c("a", "b"))
  expect_identical(qkorvex(0.55, 10, 1, 1, method = "hald", tol = 1e-9), 5)
  expect_error(qkorvex(0.5, 10, 2, 3, maxiter = NA), "'maxiter' must be")
  expect_error(qkorvex(0.5, 10, 2, 3, tol = "a"), "'tol' must be")
})
