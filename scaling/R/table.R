# The model of no three-way interaction for a three-way table of counts:
# the table's own two-way margins fitted from a start of ones, with the
# likelihood-ratio and Pearson statistics of the fit.

gandrel_table <- function(x, tol = NULL, maxiter = 1000L,
                          threads = gandrel_threads(), verbose = FALSE)
{
  d <- dim(x)
  if (!is.numeric(x) || length(d) != 3L)
    stop("'x' must be a three-way table or array of counts")
  counts <- as.double(x)
  bad <- which(!is.finite(counts) | counts < 0)
  if (length(bad))
    stop(sprintf("'x' must hold finite counts >= 0, not %s", format(counts[bad[1L]])))
  counts <- array(counts, d, dimnames(x))
  if (missing(threads)) threads <- threads_for_cells(threads, length(counts))

  r <- gandrel(array(1, d, dimnames(x)), rowSums(counts, dims = 2L),
               rowSums(aperm(counts, c(1L, 3L, 2L)), dims = 2L), colSums(counts),
               tol = tol, maxiter = maxiter, verbose = verbose, threads = threads)
  if (!r$converged)
    warning(sprintf("the fit did not converge in %d iteration%s", length(r$criterion),
                    if (length(r$criterion) == 1L) "" else "s"))

  fit <- r$fit
  seen <- counts > 0  # 0 log 0 = 0
  held <- fit > 0
  structure(
    list(fit = fit,
         lrt = 2 * sum(counts[seen] * log(counts[seen] / fit[seen])),
         pearson = sum((counts[held] - fit[held])^2 / fit[held]),
         # The cells less one, less the free parameters of the one- and
         # two-way terms: IJK - 1 - (I-1) - (J-1) - (K-1) - (I-1)(J-1) -
         # (I-1)(K-1) - (J-1)(K-1) = (I-1)(J-1)(K-1), whatever the zeros.
         df = if (all(d >= 1L)) prod(d - 1) else 0,
         converged = r$converged,
         niter = r$niter,
         criterion = r$criterion,
         margin_error = r$margin_error),
    class = "gandrel_table")
}

print.gandrel_table <- function(x, digits = max(3L, getOption("digits") - 3L), ...)
{
  d <- dim(x$fit)
  dn <- names(dimnames(x$fit))
  cat(sprintf("No three-way interaction: %s table%s\n", paste(d, collapse = " x "),
              if (length(dn) && all(nzchar(dn))) sprintf(" (%s)", paste(dn, collapse = " x "))
              else ""))
  run <- length(x$criterion)
  cat(sprintf("%s after %d iteration%s; margins within a relative %s of the table's\n\n",
              if (x$converged) "Converged" else "Not converged", run,
              if (run == 1L) "" else "s", format(x$margin_error, digits = 2L)))
  stats <- data.frame(c(x$lrt, x$pearson), x$df,
                      stats::pchisq(c(x$lrt, x$pearson), x$df, lower.tail = FALSE),
                      row.names = c("Likelihood ratio", "Pearson"))
  names(stats) <- c("X^2", "df", "P(> X^2)")
  print(stats, digits = digits, ...)
  invisible(x)
}
