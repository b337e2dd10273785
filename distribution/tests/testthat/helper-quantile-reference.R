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

# The exact quantile as the search that sums the tail at every count it
# tests, step by step in plain R on the values of pkorvex and dkorvex (the
# same doubles the compiled search reads): the start at the normal
# approximation, Newton's steps on the log of the tail that p puts at 1/2
# or below (the parabola through three points, else the line), each at most
# half-way to the bracket's end in the log of the distance from the end
# where that tail vanishes, then the gallop and the bisection; the test at
# k is the tail asked for against p less (lower tail) or plus (upper) the
# allowance 1e-13 p, 1e-13 max(1, |p|) on the log scale.  For 0 < p < 1
# (log p < 0).
ref_q_search <- function(p, n, a, b, lower = TRUE, log.p = FALSE) {
  log1m_exp <- function(l) if (l > -log(2)) log(-expm1(l)) else log1p(-exp(l))
  log1p_exp <- function(x) if (isTRUE(x > 36)) x + exp(-x) else log1p(exp(x))
  fuzz <- 1e-13 * if (log.p) (if (p < -1) -p else 1) else p
  bound <- if (lower) p - fuzz else p + fuzz
  lt <- if (log.p) p else log(p)
  work_lower <- lower; T <- lt
  if (lt > -log(2)) { work_lower <- !lower; T <- log1m_exp(lt) }
  lP <- lQ <- NaN
  passes <- function(k) {
    lP <<- pkorvex(k, n, a, b, log.p = TRUE)
    lQ <<- pkorvex(k, n, a, b, lower.tail = FALSE, log.p = TRUE)
    v <- pkorvex(k, n, a, b, lower.tail = lower, log.p = log.p)
    if (lower) v >= bound else v <= bound
  }
  newton <- function(k) {
    w <- if (work_lower) lP else lQ
    up <- if (work_lower) w < T else w > T
    if (if (up) !(k + 1 < n) else !(k > 0)) return(NaN)
    lu <- if (k + 1 < n) dkorvex(k + 1, n, a, b, log = TRUE) - w else NaN
    ld <- if (k > 0) dkorvex(k, n, a, b, log = TRUE) - w else NaN
    m <- if (work_lower) k + 1 else n - k
    gu <- if (work_lower) log1p_exp(lu) else log1m_exp(if (isTRUE(lu < 0)) lu else 0)
    gd <- if (work_lower) -log1m_exp(if (isTRUE(ld < 0)) ld else 0) else -log1p_exp(ld)
    hu <- if (work_lower) log1p(1 / m) else -log1p(-1 / m)
    hd <- if (work_lower) -log1p(-1 / m) else log1p(1 / m)
    su <- gu / hu; sd <- gd / hd
    u <- (T - w) / (if (up) su else sd)
    if (is.finite(su) && is.finite(sd)) {
      A <- (su - sd) / (hu + hd); B <- su - A * hu
      noise <- 1e-15 * (abs(lu) + abs(ld) + 2 * abs(w) + 1) * max(abs(su), abs(sd))
      c0 <- w - T; disc <- B * B - 4 * A * c0
      if (isTRUE(abs(su - sd) > 64 * noise && disc >= 0)) {
        uq <- -2 * c0 / (B + (if (B < 0) -1 else 1) * sqrt(disc))
        if (is.finite(uq) && (uq > 0) == up) u <- uq
      }
    }
    r <- if (work_lower) k + m * expm1(u) else k - m * expm1(-u)
    if (is.nan(r)) NaN else ceiling(r)
  }
  halfway <- function(k, e) {
    mk <- if (work_lower) k + 1 else n - k
    me <- if (work_lower) e + 1 else n - e
    mh <- sqrt(mk * (if (me > 1) me else 1))
    h <- if (work_lower) mh - 1 else n - mh
    if (e > k) floor(h) else ceiling(h)
  }
  s <- a + b
  sdv <- sqrt(n * a * b * (s + n) / (s * s * (s + 1)))
  k0 <- n * (a / (a + b)) + qnorm(p, 0, 1, lower, log.p) * sdv
  k <- if (isTRUE(k0 >= 0)) (if (k0 < n - 1) trunc(k0) else n - 1) else 0
  lo <- -1; hi <- n
  pass <- passes(k)
  if (pass) hi <- k else lo <- k
  it <- 0
  while (it < 12 && hi - lo > 1) {
    nx <- newton(k)
    if (!isTRUE(if (pass) nx < k else nx > k)) break
    half <- halfway(k, if (pass) lo else hi)
    if (if (pass) nx < half else nx > half) nx <- half
    if (!(nx > lo && nx < hi) || nx == k) break
    k <- nx
    pass <- passes(k)
    if (pass) hi <- k else lo <- k
    it <- it + 1
  }
  if (hi - lo > 1) {
    step <- 1
    if (pass) {
      repeat {
        j <- hi - step
        if (!(j > lo)) break
        if (!passes(j)) { lo <- j; break }
        hi <- j; step <- step * 2
      }
    } else {
      repeat {
        j <- lo + step
        if (!(j < hi)) break
        if (passes(j)) { hi <- j; break }
        lo <- j; step <- step * 2
      }
    }
  }
  while (hi - lo > 1) {
    mid <- lo + trunc((hi - lo) / 2)
    if (passes(mid)) hi <- mid else lo <- mid
  }
  hi
}
