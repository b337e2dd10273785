# Every scalar function of Morvane, called element by element from this
# package's compiled code through Morvane's header.  q holds counts (for the
# mass and the distribution functions), p probabilities (for the quantile
# functions); all five vectors are recycled to the longest.  lower_tail,
# method, maxiter and tol are single values, passed on as they are.
korvex_scalars <- function(q, p, size, alpha, beta, lower_tail = TRUE, method = 1L,
                           maxiter = 1000L, tol = 1e-8) {
  m <- max(length(q), length(p), length(size), length(alpha), length(beta))
  v <- function(u) rep_len(as.double(u), m)
  .Call(C_korvexuser_scalars, v(q), v(p), v(size), v(alpha), v(beta),
        as.integer(lower_tail), as.integer(method), as.integer(maxiter), as.double(tol))
}
