# Iterative proportional scaling written out from its definition in plain R,
# one double operation at a time, for identical() comparisons with the
# compiled routine.  It keeps the textbook layout that the routine gives up
# for speed: a copy of the array per iteration, three passes that each sum
# every group and then rescale it, and a separate sweep for the test.
#
# Every group is summed from 0 in ascending order of its summed index, with
# `+` (not sum(), which accumulates in extended precision).  The arguments
# mirror the routine's; `converged` is the value the result keeps when no
# iteration runs.  Returns the routine's results, the criterion of each
# iteration (N max |change|, NaN when some change is NaN) and the text that
# the routine prints.
reference_gandrel <- function(start, margin_ij, margin_ik, margin_jk,
                              scale_ij = 1, scale_ik = 1, scale_jk = 1,
                              tol = 1e-6, maxiter = 100L, verbose = FALSE,
                              converged = FALSE)
{
  d <- dim(start)
  I <- d[1L]; J <- d[2L]; K <- d[3L]
  N <- as.double(I) * J * K
  fit <- as.double(start)
  target <- list(ij = as.double(margin_ij), ik = as.double(margin_ik),
                 jk = as.double(margin_jk))
  scale <- list(ij = rep_len(as.double(scale_ij), I * J),
                ik = rep_len(as.double(scale_ik), I * K),
                jk = rep_len(as.double(scale_jk), J * K))
  cell <- function(i, j, k) 1 + i + I * j + I * J * k
  upto <- function(n) seq_len(n) - 1

  # The three passes as one procedure: margin cell m of `margin` has the
  # group group(r) for r = 0, ..., len - 1 along the summed index.
  rescale <- function(margin, m, group, len) {
    s <- 0
    for (r in upto(len)) s <- s + fit[group(r)]
    f <- if (isTRUE(s > 0)) target[[margin]][m] / s else 0
    scale[[margin]][m] <<- f * scale[[margin]][m]
    for (r in upto(len)) fit[group(r)] <<- fit[group(r)] * f
  }

  printed <- character()
  criteria <- double()
  iter <- 0L
  if (maxiter > 0) repeat {
    previous <- fit
    for (i in upto(I)) for (j in upto(J))
      rescale("ij", 1 + i + I * j, function(k) cell(i, j, k), K)
    for (i in upto(I)) for (k in upto(K))
      rescale("ik", 1 + i + I * k, function(j) cell(i, j, k), J)
    for (j in upto(J)) for (k in upto(K))
      rescale("jk", 1 + j + J * k, function(i) cell(i, j, k), I)

    pass <- TRUE
    criterion <- 0
    for (i in upto(I)) for (j in upto(J)) for (k in upto(K)) {
      change <- N * abs(fit[cell(i, j, k)] - previous[cell(i, j, k)])
      if (!isTRUE(change < tol)) pass <- FALSE
      criterion <- if (is.na(change) || is.na(criterion)) NaN
                   else max(criterion, change)
    }
    converged <- pass
    criteria <- c(criteria, criterion)
    if (verbose)
      printed <- c(printed, sprintf("\nIteration %d", iter),
                   sprintf("\tCriterion: %s ", c_format(criterion)))
    if (converged) {
      if (verbose) printed <- c(printed, "\nConverged.\n")
      break
    }
    iter <- iter + 1L
    if (iter >= maxiter) break
  }

  dn <- dimnames(start)
  list(fit = array(fit, d, dn),
       scale_ij = matrix(scale$ij, I, J, dimnames = dn[c(1L, 2L)]),
       scale_ik = matrix(scale$ik, I, K, dimnames = dn[c(1L, 3L)]),
       scale_jk = matrix(scale$jk, J, K, dimnames = dn[c(2L, 3L)]),
       converged = converged,
       niter = iter,
       criterion = criteria,
       printed = paste(printed, collapse = ""))
}

# A double as C's "%g" shows it: R's sprintf() spells the special values its
# own way.
c_format <- function(x)
{
  if (is.nan(x)) "nan" else if (x == Inf) "inf" else sprintf("%g", x)
}

# Everything that `expr` prints, byte for byte, as one string.
printed_by <- function(expr)
{
  file <- tempfile()
  on.exit(unlink(file))
  sink(file)
  tryCatch(force(expr), finally = sink())
  size <- file.size(file)
  if (size == 0) "" else readChar(file, size, useBytes = TRUE)
}

# gandrel() with its printout, in the shape of reference_gandrel()'s result.
gandrel_printed <- function(...)
{
  out <- NULL
  printed <- printed_by(out <- gandrel(...))
  c(out[c("fit", "scale_ij", "scale_ik", "scale_jk", "converged", "niter", "criterion")],
    list(printed = printed))
}

# The .C routine `gandrel` itself, with the arguments of reference_gandrel()
# (the routine's own defaults filled in), in the shape of its result without
# the criterion.  Every vector is recycled to the length that the routine
# reads.
routine_printed <- function(start, margin_ij, margin_ik, margin_jk,
                            scale_ij = 1, scale_ik = 1, scale_jk = 1,
                            tol = 1e-6, maxiter = 100L, verbose = FALSE,
                            converged = FALSE)
{
  d <- dim(start)
  I <- d[1L]; J <- d[2L]; K <- d[3L]
  r <- NULL
  printed <- printed_by(
    r <- .C(gandrel:::C_gandrel, as.integer(I), as.integer(J), as.integer(K),
            rep_len(as.double(margin_ij), I * J), rep_len(as.double(margin_ik), I * K),
            rep_len(as.double(margin_jk), J * K),
            fit = as.double(start),
            scale_ij = rep_len(as.double(scale_ij), I * J),
            scale_ik = rep_len(as.double(scale_ik), I * K),
            scale_jk = rep_len(as.double(scale_jk), J * K),
            as.double(tol), as.integer(maxiter), converged = as.integer(converged),
            niter = -1L, as.integer(verbose), NAOK = TRUE))
  dn <- dimnames(start)
  list(fit = array(r$fit, d, dn),
       scale_ij = matrix(r$scale_ij, I, J, dimnames = dn[c(1L, 2L)]),
       scale_ik = matrix(r$scale_ik, I, K, dimnames = dn[c(1L, 3L)]),
       scale_jk = matrix(r$scale_jk, J, K, dimnames = dn[c(2L, 3L)]),
       converged = r$converged != 0L,
       niter = r$niter,
       printed = printed)
}

# The three two-way margins of an array, as gandrel() takes them.
margins_of <- function(x)
  list(margin_ij = apply(x, c(1, 2), sum), margin_ik = apply(x, c(1, 3), sum),
       margin_jk = apply(x, c(2, 3), sum))

skip_if_quick <- function() testthat::skip_if(nzchar(Sys.getenv("TEST_QUICK")), "quick run")
