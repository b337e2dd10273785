# Reference implementations in plain R, written from the definitions of the
# algorithms, operation by operation.  R's lgamma, dbeta and pbeta are the
# very functions the compiled code calls, and R's arithmetic is IEEE double
# arithmetic, so a compiled result that follows the same order and grouping
# is identical() to these.

ref_d <- function(x, n, a, b) {
  m <- n - x
  L <- lgamma(n + 1)
  L <- L - lgamma(x + 1)
  L <- L - lgamma(m + 1)
  L <- L + lgamma(x + a)
  L <- L + lgamma(m + b)
  L <- L - lgamma((n + a) + b)
  L <- L - lgamma(a)
  L <- L - lgamma(b)
  exp(lgamma(a + b) + L)
}

ref_f0 <- function(n, a, b) {
  ab <- a + b
  exp(lgamma(ab) + ((lgamma(b + n) - lgamma(ab + n)) - lgamma(b)))
}

# f(0), f(1), ... by the recurrence: f(1) = (A R) f(0) with A = G(a + 1) / G(a)
# through lgamma and R = n / ((n - 1) + b); f(k) = f(k - 1) ((Q ((k - 1) + a)) / k)
# with Q = ((n - k) + 1) / ((n - k) + b).  Returns the running sums S(0..kmax).
ref_sums <- function(kmax, n, a, b) {
  f <- ref_f0(n, a, b)
  S <- f
  out <- S
  if (kmax >= 1) {
    A <- exp(lgamma(a + 1) - lgamma(a))
    R <- n / ((n - 1) + b)
    f <- (A * R) * f
    S <- S + f
    out <- c(out, S)
  }
  k <- 2L
  while (k <= kmax) {
    nk <- n - k
    Q <- (nk + 1) / (nk + b)
    f <- f * ((Q * ((k - 1L) + a)) / k)
    S <- S + f
    out <- c(out, S)
    k <- k + 1L
  }
  out
}

# P(X <= x) by the running sum, stopping at the smaller of floor(x) and n;
# 0 below 0, NaN for a NaN x.
ref_p_exact <- function(x, n, a, b) {
  if (is.nan(x)) return(NaN)
  if (x < 0) return(0)
  kmax <- floor(min(x, n))
  if (kmax < 0) kmax <- 0
  s <- ref_sums(kmax, n, a, b)
  s[length(s)]
}

ref_p_hald <- function(x, n, a, b) {
  if (isTRUE(x == 0)) return(0)
  if (isTRUE(x == n)) return(1)
  t <- x / n
  D <- dbeta(t, a, b)
  C1 <- (((1 + a) - (a + b) * t) * 0.5 * D) / n
  P <- pbeta(t, a, b)
  P + C1
}

# One case of the entry point: the exact method answers x = n itself, the
# Hald method keeps its own end values; the upper tail is 1 minus the lower.
ref_pk <- function(x, n, a, b, lower, method) {
  v <- if (method == 1L) {
    if (!is.na(x) && x == n) 1 else ref_p_exact(x, n, a, b)
  } else ref_p_hald(x, n, a, b)
  if (lower) v else 1 - v
}

# The .C entry point, called the way R's own code would call it.
# Every per-case vector is recycled to the longest, as the entry point reads
# `count` elements of each.
c_pk <- function(x, n, a, b, lower, method) {
  m <- max(length(x), length(n), length(a), length(b), length(method))
  v <- function(u) rep_len(as.double(u), m)
  .C(Morvane:::C_do_pkorvex, m, v(x), v(n), v(a), v(b), as.integer(lower),
     rep_len(as.integer(method), m), result = double(m), NAOK = TRUE)$result
}

# The recycled .C entry point of R's pkorvex: n, alpha and beta read
# cyclically from their own lengths, one method code, pbinom's ends.
c_pk_rec <- function(x, n, a, b, lower, method) {
  .C(Morvane:::C_do_pkorvex_recycled, length(x), x = as.double(x), as.double(n), length(n),
     as.double(a), length(a), as.double(b), length(b), as.integer(lower), as.integer(method),
     NAOK = TRUE)$x
}

# The mass .C entry point, every per-case vector recycled to the longest.
c_dk <- function(x, n, a, b) {
  m <- max(length(x), length(n), length(a), length(b))
  v <- function(u) rep_len(as.double(u), m)
  .C(Morvane:::C_do_dkorvex, m, v(x), v(n), v(a), v(b), result = double(m), NAOK = TRUE)$result
}

# Independent values: every term on its own in log space, summed stably.
logspace_terms <- function(n, a, b, kmax = n) {
  k <- 0:kmax
  lchoose(n, k) + lbeta(k + a, n - k + b) - lbeta(a, b)
}
# P(X <= kmax) from those terms, as exp(max) sum(exp(term - max)).
logspace_sum <- function(kmax, n, a, b) {
  lt <- logspace_terms(n, a, b, kmax)
  hi <- max(lt)
  if (hi == -Inf) 0 else exp(hi + log(sum(exp(lt - hi))))
}
# The mass at any real x from the gamma function, in the usual grouping
# (not the compiled one): the interpolation the mass takes for a fractional x.
logspace_mass <- function(x, n, a, b)
  exp(lgamma(n + 1) - lgamma(x + 1) - lgamma(n - x + 1) + lbeta(x + a, n - x + b) - lbeta(a, b))
# The Hald approximation as the help page writes it, with R's pbeta and dbeta.
formula_hald <- function(x, n, a, b) {
  t <- x / n
  suppressWarnings(pbeta(t, a, b) + dbeta(t, a, b) * (1 + a - (a + b) * t) / (2 * n))
}
# The relative accuracy that a value formed from lgamma values can have:
# each lgamma is rounded, so a logarithm near L carries an error near eps L.
lgamma_rel <- function(n, a, b)
  pmax(1e-10, 32 * .Machine$double.eps * abs(lgamma(abs(n) + abs(a) + abs(b) + 1)))
logspace_cdf <- function(n, a, b) {
  lt <- logspace_terms(n, a, b)
  # running log-sum-exp
  out <- numeric(length(lt)); acc <- -Inf
  for (i in seq_along(lt)) {
    hi <- max(acc, lt[i])
    acc <- hi + log(exp(acc - hi) + exp(lt[i] - hi))
    out[i] <- acc
  }
  exp(out)
}

# A fixture table of values worked at high precision: every column but
# `what` as numbers, read from the text its script wrote.
read_reference <- function(file) {
  tab <- read.csv(test_path("fixtures", file), colClasses = "character")
  for (v in setdiff(names(tab), "what")) tab[[v]] <- as.numeric(tab[[v]])
  tab
}

# The largest error of err over rows r, with the case it is at.
worst_row <- function(err, r) {
  i <- which.max(err)
  sprintf("x = %.17g (%g, %g, %g): error %.3g", r$x[i], r$size[i], r$alpha[i], r$beta[i], err[i])
}

# pkorvex against the rows "logp_lower" and "logp_upper" of tab (log tails):
# on the log scale relative to max(1, |log P|), and on the plain scale where
# P is at least 1e-300, each within tol.
expect_tails_within <- function(tab, tol = 1e-12) {
  for (what in c("logp_lower", "logp_upper")) {
    r <- tab[tab$what == what, ]
    lower <- what == "logp_lower"
    lg <- pkorvex(r$x, r$size, r$alpha, r$beta, lower.tail = lower, log.p = TRUE)
    err_log <- abs(lg - r$value) / pmax(1, abs(r$value))
    expect_lt(max(err_log), tol, label = paste(what, worst_row(err_log, r)))
    held <- r$value >= log(1e-300)
    pv <- pkorvex(r$x[held], r$size[held], r$alpha[held], r$beta[held], lower.tail = lower)
    err <- abs(pv / exp(r$value[held]) - 1)
    expect_lt(max(err), tol, label = paste(what, worst_row(err, r[held, ])))
  }
}

# The step identity of the lower tail: ln P(X <= k) and ln P(X <= k - m)
# against the log of the sum of the m masses between them (summed in R from
# dkorvex), within tol of that log; gives both logs back (p1, masses).
expect_step_within <- function(k, m, n, a, b, tol = 1e-13) {
  p1 <- pkorvex(k, n, a, b, log.p = TRUE)
  p0 <- pkorvex(k - m, n, a, b, log.p = TRUE)
  lf <- dkorvex((k - m + 1):k, n, a, b, log = TRUE)
  top <- max(lf)
  masses <- top + log(sum(exp(lf - top)))
  expect_lt(abs(p1 + log(-expm1(p0 - p1)) - masses) / abs(masses), tol,
            label = sprintf("k = %.17g (%g, %g, %g)", k, n, a, b))
  invisible(c(p1 = p1, masses = masses))
}

# Round trips on tables of log tails (columns x, size, alpha, beta, what --
# "logp_lower" or the upper tail -- and value, the log of that tail): the
# quantile of each tail, on both scales, is its count, wherever that tail
# stands apart from the one count below's by more than the quantile's
# allowance (elsewhere the answer may be a count below).  On the plain scale
# only tails above 1e-300.  Returns how many rows stand apart so.
expect_round_trips_apart <- function(r) {
  lower <- r$what == "logp_lower"
  prev <- ifelse(lower, pkorvex(r$x - 1, r$size, r$alpha, r$beta, log.p = TRUE),
                 pkorvex(r$x - 1, r$size, r$alpha, r$beta, lower.tail = FALSE, log.p = TRUE))
  apart <- abs(r$value - prev) > 4e-13 * pmax(1, abs(r$value))
  r <- r[apart, ]; lower <- lower[apart]
  for (lg in c(TRUE, FALSE)) {
    keep <- if (lg) rep(TRUE, nrow(r)) else r$value > log(1e-300)
    got <- mapply(function(x, n, a, b, lw) {
      p <- pkorvex(x, n, a, b, lower.tail = lw, log.p = lg)
      qkorvex(p, n, a, b, lower.tail = lw, log.p = lg)
    }, r$x[keep], r$size[keep], r$alpha[keep], r$beta[keep], lower[keep])
    expect_identical(got, r$x[keep], label = paste("round trips, log.p =", lg))
  }
  sum(apart)
}
