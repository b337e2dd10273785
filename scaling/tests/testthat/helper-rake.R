# Proportional fitting to any list of margins written out from its
# definition in plain R, for identical() comparisons with the compiled
# engine.  The margins are taken in the order given; for each, every group
# (the cells that share their indices on the margin's dimensions) is summed
# from 0 one addition at a time in ascending order of its cells' positions,
# its factor is target / sum (0 where the sum is not above 0), and its cells
# are multiplied by it.  An iteration has converged when N max |change| <
# tol, the change taken over the whole iteration.
reference_rake <- function(start, sets, targets, tol, maxiter)
{
  d <- dim(start)
  N <- length(start)
  cells <- arrayInd(seq_len(N), d)
  # For each margin: the group of every cell, and the cells of each group in
  # ascending order, as the columns of a matrix (one row per group).
  layout <- lapply(sets, function(s) {
    s <- sort(s)
    stride <- cumprod(c(1, d[s]))[seq_along(s)]
    group <- 1 + (cells[, s, drop = FALSE] - 1) %*% stride
    members <- matrix(order(group), nrow = prod(d[s]), byrow = TRUE)
    list(group = as.vector(group), members = members)
  })
  target <- lapply(seq_along(sets), function(m) {
    t <- targets[[m]]; s <- sets[[m]]
    as.double(if (length(s) > 1L && is.unsorted(s)) aperm(array(t, d[s]), order(s)) else t)
  })
  scale <- lapply(sets, function(s) rep(1, prod(d[s])))
  fit <- as.double(start)
  criterion <- double()
  iter <- 0L
  converged <- FALSE
  if (maxiter > 0) repeat {
    previous <- fit
    for (m in seq_along(sets)) {
      mem <- layout[[m]]$members
      s <- rep(0, nrow(mem))
      for (k in seq_len(ncol(mem))) s <- s + fit[mem[, k]]
      f <- ifelse(s > 0, target[[m]] / s, 0)
      f[is.na(s)] <- 0
      scale[[m]] <- f * scale[[m]]
      fit <- fit * f[layout[[m]]$group]
    }
    change <- abs(fit - previous)
    crit <- if (anyNA(change)) NaN else N * max(change, 0)
    criterion <- c(criterion, crit)
    converged <- N == 0 || isTRUE(crit < tol)
    if (converged) break
    iter <- iter + 1L
    if (iter >= maxiter) break
  }
  list(fit = array(fit, d), scale = lapply(seq_along(sets), function(m) array(scale[[m]], d[sort(sets[[m]])])),
       converged = converged, niter = iter, criterion = criterion)
}

# The margins of x over dimensions s, in the order given.
margin_of <- function(x, s) apply(x, s, sum)

# Team sizes for the thread tests: one and two everywhere, and three and
# five as well where the suites run outside R CMD check (which allows two),
# so that a thread's range lies between two others'.
team_sizes <- function()
  if (nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_"))) 1:2 else c(1L, 2L, 3L, 5L)
