# The search on the Hald approximation, step by step in plain R: the ends,
# the secant or midpoint, the bracket update, the exchange, the three stops.
# Returns the value with the evaluation count and whether the limit ended it.
ref_q_hald_trace <- function(p, n, a, b, lower, maxiter, tol) {
  out <- function(v, evals, limit) list(value = v, evals = evals, limit = limit)
  if (lower) {
    if (!is.nan(p) && p == 0) return(out(0, 0L, FALSE))
    if (!is.nan(p) && p == 1) return(out(n, 0L, FALSE))
  } else {
    if (!is.nan(p) && p == 0) return(out(n, 0L, FALSE))
    if (!is.nan(p) && p == 1) return(out(0, 0L, FALSE))
  }
  target <- if (lower) p else 1 - p
  xb <- n; fb <- 1; xo <- 0; fo <- 0
  iter <- 0L; evals <- 0L; limit <- FALSE
  rnd <- function(x) if (lower) floor(x) else ceiling(x)
  if (maxiter <= 0) return(out(rnd(xb), 0L, TRUE))
  repeat {
    xm <- (xb + xo) * 0.5
    xs <- xb - ((xb - xo) * (fb - target)) / (fb - fo)
    xn <- if (is.finite(xs) && abs(xb - xs) < abs(xb - xm)) xs else xm
    fn <- ref_p_hald(xn, n, a, b)
    evals <- evals + 1L
    dn <- fn - target; do <- fo - target
    if (isTRUE((dn < 0 && do > 0) || (dn > 0 && do < 0))) { xb <- xn; fb <- fn }
    else { xo <- xn; fo <- fn }
    if (isTRUE(abs(fb - target) > abs(fo - target))) {
      t <- xb; xb <- xo; xo <- t
      t <- fb; fb <- fo; fo <- t
    }
    if (isTRUE(abs(fb - target) < tol)) break
    if (isTRUE(abs(xb - xo) < 0.3)) break
    iter <- iter + 1L
    if (iter >= maxiter) { limit <- TRUE; break }
  }
  out(rnd(xb), evals, limit)
}
ref_q_hald <- function(p, n, a, b, lower, maxiter, tol)
  ref_q_hald_trace(p, n, a, b, lower, maxiter, tol)$value

# The quantile .C entry point, every per-case vector recycled to the longest.
c_qk <- function(p, n, a, b, lower, method, maxiter = 100L, tol = 1e-9) {
  m <- max(length(p), length(n), length(a), length(b), length(method))
  v <- function(u) rep_len(as.double(u), m)
  .C(Morvane:::C_do_qkorvex, m, v(p), v(n), v(a), v(b), as.integer(lower),
     rep_len(as.integer(method), m), as.integer(maxiter), as.double(tol),
     result = double(m), NAOK = TRUE)$result
}

# The exact quantile of the entry points from the running sums of
# ref_sums: the smallest k whose sum S(k) passes the tail's test, p <= S(k)
# in the lower tail and 1 - S(k) <= p in the upper (n when none does), for
# a valid distribution and 0 < p < 1.
ref_q_exact <- function(p, n, a, b, lower) {
  S <- ref_sums(n, n, a, b)
  k <- which(if (lower) p <= S else 1 - S <= p)
  if (length(k)) k[1] - 1 else n
}

# The same call as c_qk, quoted with its arguments in it, for in_child().
c_qk_call <- function(p, n, a, b, lower, method, maxiter = 100L, tol = 1e-9) {
  m <- max(length(p), length(n), length(a), length(b), length(method))
  v <- function(u) rep_len(as.double(u), m)
  bquote(.C(Morvane:::C_do_qkorvex, .(m), .(v(p)), .(v(n)), .(v(a)), .(v(b)), .(as.integer(lower)),
            .(rep_len(as.integer(method), m)), .(as.integer(maxiter)), .(as.double(tol)),
            result = double(.(m)), NAOK = TRUE)$result)
}
