# Three-way iterative proportional scaling: checks and prepares what the
# compiled routine reads, which trusts its arguments entirely, and shapes its
# results.

gandrel <- function(start, margin_ij, margin_ik, margin_jk,
                    scale_ij = 1, scale_ik = 1, scale_jk = 1,
                    tol = 1e-6, maxiter = 100L, verbose = FALSE)
{
  d <- dim(start)
  if (!is.numeric(start) || length(d) != 3L)
    stop("'start' must be a three-way numeric array")
  I <- d[1L]; J <- d[2L]; K <- d[3L]
  # The routine indexes with 32-bit integers: the cell count and the length
  # of every margin must fit one.
  sizes <- c(as.double(I) * J * K, as.double(I) * J, as.double(I) * K,
             as.double(J) * K)
  if (any(sizes > .Machine$integer.max))
    stop(sprintf("'start' is too large: dim c(%s) gives more than %d cells or margin cells",
                 paste(d, collapse = ", "), .Machine$integer.max))

  margin_ij <- two_way(margin_ij, "margin_ij", "c(I, J)", I, J)
  margin_ik <- two_way(margin_ik, "margin_ik", "c(I, K)", I, K)
  margin_jk <- two_way(margin_jk, "margin_jk", "c(J, K)", J, K)
  scale_ij <- two_way(scale_ij, "scale_ij", "c(I, J)", I, J, recycle = TRUE)
  scale_ik <- two_way(scale_ik, "scale_ik", "c(I, K)", I, K, recycle = TRUE)
  scale_jk <- two_way(scale_jk, "scale_jk", "c(J, K)", J, K, recycle = TRUE)

  if (!is.numeric(tol) || length(tol) != 1L || is.na(tol))
    stop("'tol' must be a single number")
  if (!is.numeric(maxiter) || length(maxiter) != 1L || is.na(maxiter) ||
      maxiter < 0 || maxiter != floor(maxiter))
    stop("'maxiter' must be a single whole number >= 0")
  if (maxiter > .Machine$integer.max)
    stop(sprintf("'maxiter' must not exceed %d", .Machine$integer.max))
  if (!is.logical(verbose) || length(verbose) != 1L || is.na(verbose))
    stop("'verbose' must be TRUE or FALSE")

  r <- .C(C_gandrel,
          ni = as.integer(I), nj = as.integer(J), nk = as.integer(K),
          margin_ij = margin_ij, margin_ik = margin_ik, margin_jk = margin_jk,
          fit = as.double(start),
          scale_ij = scale_ij, scale_ik = scale_ik, scale_jk = scale_jk,
          tol = as.double(tol), maxiter = as.integer(maxiter),
          converged = 0L, niter = 0L, verbose = as.integer(verbose),
          NAOK = TRUE)

  dn <- dimnames(start)
  list(fit = array(r$fit, d, dn),
       scale_ij = matrix(r$scale_ij, I, J, dimnames = dn[c(1L, 2L)]),
       scale_ik = matrix(r$scale_ik, I, K, dimnames = dn[c(1L, 3L)]),
       scale_jk = matrix(r$scale_jk, J, K, dimnames = dn[c(2L, 3L)]),
       converged = r$converged != 0L,
       niter = r$niter)
}

# A two-way argument as the double vector of its m x n cells in column-major
# order: a numeric matrix with dim c(m, n), a vector of length m n without a
# dim, or, where recycle is set, a single number for every cell.
two_way <- function(x, name, label, m, n, recycle = FALSE)
{
  len <- m * n
  dx <- dim(x)
  ok <- is.numeric(x) &&
      if (is.null(dx)) length(x) == len || (recycle && length(x) == 1L)
      else length(dx) == 2L && dx[1L] == m && dx[2L] == n
  if (!ok)
    stop(simpleError(
      sprintf("'%s' must be a numeric matrix with dim %s = c(%d, %d), or a vector of length %d%s",
              name, label, m, n, len, if (recycle) " or 1" else ""),
      sys.call(-1L)))
  rep_len(as.double(x), len)
}
