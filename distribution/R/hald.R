# Shapes settled for the Hald method, whose beta distribution function and
# density come from R's pbeta and dbeta.  For a shape past about 1e155
# pbeta's series no longer converge (it warns, and its values go wrong),
# yet such a beta law is already a point mass to double precision: at
# mu = alpha / (alpha + beta) when both shapes are huge, at 1 (or 0) with
# the spread of the small shape when only one is.  So the shapes are
# brought down to at most 1e100, where pbeta is sound, keeping what the
# doubles can see of the law:
#   - both shapes within a factor 1e20 of each other: both scaled by one
#     power of 2 (mu is kept exactly, and the smaller stays above 1e80, a
#     point mass still);
#   - else the larger set to 1e100 and the smaller to at most 1e80, which
#     leaves the law at 1 (or 0) to within 1e-20, as it was.
korvex_hald_cap <- 1e100

korvex_hald_shapes <- function(alpha, beta) {
  if (max(alpha, beta) <= korvex_hald_cap) return(list(alpha = alpha, beta = beta))
  if (length(alpha) != length(beta)) {
    k <- max(length(alpha), length(beta))
    alpha <- rep_len(alpha, k); beta <- rep_len(beta, k)
  }
  hi <- pmax(alpha, beta); lo <- pmin(alpha, beta)
  big <- hi > korvex_hald_cap
  near <- big & lo >= hi * 1e-20
  if (any(near)) {
    f <- 2^floor(log2(korvex_hald_cap / hi[near]))
    alpha[near] <- alpha[near] * f
    beta[near] <- beta[near] * f
  }
  far <- big & !near
  if (any(far)) {
    a_big <- far & alpha >= beta
    b_big <- far & !a_big
    alpha[a_big] <- korvex_hald_cap; beta[a_big] <- pmin(beta[a_big], korvex_hald_cap * 1e-20)
    beta[b_big] <- korvex_hald_cap; alpha[b_big] <- pmin(alpha[b_big], korvex_hald_cap * 1e-20)
  }
  list(alpha = alpha, beta = beta)
}
