# The mean and overdispersion form of the beta-binomial distribution: the
# mean proportion prob = alpha / (alpha + beta) and the intra-class
# correlation rho = 1 / (alpha + beta + 1), given in place of the shapes, as
# dnbinom takes mu in place of prob.  Then
#
#   alpha = prob (1 - rho) / rho,   beta = (1 - prob) (1 - rho) / rho,
#
# rho = 0 is the binomial (its values are dbinom's, pbinom's, qbinom's and
# rbinom's, exactly), rho = 1 the two-point distribution of size times a
# Bernoulli(prob) count, and prob = 0 or 1 the point mass at 0 or at size
# whatever rho is.  Cases whose shapes underflow to 0 or overflow (prob
# below about 1e-308 times rho, or rho below about 1e-308) are the binomial
# too: their shapes are past the range of doubles.

# Which form a call uses, from which of alpha, beta, prob and rho it was
# given: TRUE for prob and rho, FALSE for the shapes; an error for both or
# neither, or half of one.
korvex_use_prob_form <- function(ma, mb, mp, mr) {
  shapes <- !ma || !mb
  probs <- !mp || !mr
  if (shapes && probs)
    stop("give either the shapes 'alpha' and 'beta' or 'prob' and 'rho', not both",
         call. = FALSE)
  if (!shapes && !probs)
    stop("give the shapes 'alpha' and 'beta', or 'prob' and 'rho'", call. = FALSE)
  if (shapes && (ma || mb)) stop("give both shapes, 'alpha' and 'beta'", call. = FALSE)
  if (probs && (mp || mr)) stop("give both 'prob' and 'rho'", call. = FALSE)
  probs
}

# The shapes of the prob and rho form, for 0 < rho < 1.
korvex_shapes_of <- function(prob, rho) {
  r <- (1 - rho) / rho
  list(alpha = prob * r, beta = (1 - prob) * r)
}

# The front of the d, p and q functions in the prob and rho form.  The four
# arguments are checked and recycled; the cases are split into the binomial
# (rho = 0, prob 0 or 1, shapes past the range of doubles), the two-point
# distribution (rho = 1) and the rest, which go to
#
#   binomial(first, size, prob), two_point(first, size, prob),
#   shape(first, size, alpha, beta)
#
# each with the computable cases of its kind only (size a whole number in
# [0, 2^53], prob and rho in [0, 1], first within `range` when one is
# given).  NA gives NA, NaN NaN, and the other cases NaN with one warning;
# the result keeps the attributes of the first argument of full length.
korvex_dpq_prob <- function(first, size, prob, rho, binomial, two_point, shape,
                            range = NULL) {
  args <- list(first = first, size = size, prob = prob, rho = rho)
  common <- korvex_arg_shape(args)
  m <- common$m
  if (m == 0L) return(numeric(0))
  template <- common$template
  args <- lapply(args, function(a) rep_len(as.double(a), m))
  x <- args$first; n <- args$size; p <- args$prob; r <- args$rho
  na <- is.na(x) | is.na(n) | is.na(p) | is.na(r)
  ok <- !na & n >= 0 & n <= 2^53 & n == floor(n) & p >= 0 & p <= 1 & r >= 0 & r <= 1
  if (!is.null(range)) ok <- ok & x >= range[1L] & x <= range[2L]
  res <- rep(NaN, m)
  sh <- korvex_shapes_of(p, r)
  inner <- ok & r > 0 & r < 1 & sh$alpha > 0 & sh$beta > 0 & sh$alpha < Inf & sh$beta < Inf
  two <- ok & r == 1 & p > 0 & p < 1
  binom <- ok & !inner & !two
  if (length(i <- which(binom))) res[i] <- binomial(x[i], n[i], p[i])
  if (length(i <- which(two))) res[i] <- two_point(x[i], n[i], p[i])
  if (length(i <- which(inner))) res[i] <- shape(x[i], n[i], sh$alpha[i], sh$beta[i])
  if (any(na)) {
    isna <- function(v) is.na(v) & !is.nan(v)
    res[isna(x) | isna(n) | isna(p) | isna(r)] <- NA_real_
  }
  if (any(is.nan(res) & !na)) warning("NaNs produced", call. = FALSE)
  if (!is.null(a <- attributes(template))) attributes(res) <- a
  res
}

# The two-point distribution of size times a Bernoulli(prob) count: mass
# 1 - prob at 0 and prob at size (all at 0 when size is 0).
korvex_two_point_d <- function(x, n, p, log) {
  xr <- round(x)
  frac <- abs(x - xr) > 1e-7 * pmax(1, abs(x))
  if (any(frac)) {
    bad <- x[frac]
    for (v in bad[seq_len(min(5L, length(bad)))])
      warning(sprintf("non-integer x = %f", v), call. = FALSE)
  }
  k <- ifelse(frac, -1, ifelse(xr == n & n > 0, 1, ifelse(xr == 0, 0, -1)))
  dbinom(k, 1, ifelse(n == 0, 0, p), log = log)
}

# Its distribution function, with pbinom's reading of q: 0 below 0, else
# at floor(q + 1e-7).
korvex_two_point_p <- function(q, n, p, lower, log) {
  qq <- floor(q + 1e-7)
  pbinom(ifelse(q < 0, -1, ifelse(qq >= n, 1, 0)), 1, ifelse(n == 0, 0, p), lower, log)
}

korvex_two_point_q <- function(pr, n, p, lower, log)
  n * qbinom(pr, 1, p, lower, log)

# Random counts in the prob and rho form: rbinom(n, size, prob) where
# rho = 0 (the same draws as rbinom's when every case has rho = 0),
# size times a Bernoulli(prob) draw where rho = 1, and else the shapes'
# draws; NA with rbinom's one warning for a case out of range.
korvex_r_prob <- function(n, size, prob, rho) {
  if (length(prob) == 0L || length(rho) == 0L || length(size) == 0L)
    return(rbinom(n, 1, NA_real_))
  m <- korvex_r_count(n)
  if (m == 0) return(rbinom(0L, 1, 0.5))
  size <- rep_len(as.double(size), m)
  p <- rep_len(as.double(prob), m)
  r <- rep_len(as.double(rho), m)
  ok <- !is.na(p) & !is.na(r) & p >= 0 & p <= 1 & r >= 0 & r <= 1
  p[!ok] <- NA_real_
  sh <- korvex_shapes_of(p, r)
  inner <- ok & r > 0 & r < 1 & sh$alpha > 0 & sh$beta > 0 & sh$alpha < Inf & sh$beta < Inf
  two <- ok & r == 1 & p > 0 & p < 1
  if (any(inner)) p[inner] <- rbeta(sum(inner), sh$alpha[inner], sh$beta[inner])
  if (any(two)) p[two] <- rbinom(sum(two), 1, p[two])
  rbinom(m, size, p)
}

# The number of draws, as rbinom reads n: its length when it has other than
# one element, else the number itself.
korvex_r_count <- function(n) {
  if (length(n) != 1L) return(length(n))
  if (!is.numeric(n) || is.na(n) || n < 0 || n > 2^52)
    stop("invalid arguments", call. = FALSE)
  floor(n)
}

# dkorvex, pkorvex and qkorvex in the prob and rho form.
korvex_d_prob <- function(x, size, prob, rho, log) {
  lg <- korvex_flag(log, "log")
  korvex_dpq_prob(x, size, prob, rho,
    binomial = function(x, n, p) dbinom(x, n, p, log = lg),
    two_point = function(x, n, p) korvex_two_point_d(x, n, p, lg),
    shape = function(x, n, a, b) dkorvex(x, n, a, b, log = lg))
}

korvex_p_prob <- function(q, size, prob, rho, lower.tail, log.p, method) {
  lower <- korvex_flag(lower.tail, "lower.tail")
  lg <- korvex_flag(log.p, "log.p")
  korvex_dpq_prob(q, size, prob, rho,
    binomial = function(q, n, p) pbinom(q, n, p, lower, lg),
    two_point = function(q, n, p) korvex_two_point_p(q, n, p, lower, lg),
    shape = function(q, n, a, b) pkorvex(q, n, a, b, lower, lg, method))
}

korvex_q_prob <- function(p, size, prob, rho, lower.tail, log.p, method, maxiter, tol) {
  lower <- korvex_flag(lower.tail, "lower.tail")
  lg <- korvex_flag(log.p, "log.p")
  korvex_dpq_prob(p, size, prob, rho,
    binomial = function(u, n, pr) qbinom(u, n, pr, lower, lg),
    two_point = function(u, n, pr) korvex_two_point_q(u, n, pr, lower, lg),
    shape = function(u, n, a, b) qkorvex(u, n, a, b, lower, lg, method, maxiter, tol),
    range = if (lg) c(-Inf, 0) else c(0, 1))
}
