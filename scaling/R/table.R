# The model of no three-way interaction for a three-way table of counts:
# the table's own two-way margins fitted from a start of ones, with the
# likelihood-ratio and Pearson statistics of the fit.

gandrel_table <- function(x, tol = NULL, maxiter = 1000L,
                          threads = gandrel_threads(), verbose = FALSE)
{
  d <- dim(x)
  if (!is.numeric(x) || length(d) != 3L)
    stop("'x' must be a three-way table or array of counts")
  if (prod(as.double(d)) > .Machine$integer.max)
    stop(sprintf("'x' is too large: dim c(%s) gives more than %d cells",
                 paste(d, collapse = ", "), .Machine$integer.max))
  if (missing(threads)) threads <- threads_for_cells(threads, prod(as.double(d)))
  threads <- thread_request(threads)
  # The table's cells checked, and its margins taken, in compiled code on the
  # team, as rowSums() and colSums() take them.
  m <- .Call(C_gandrel_call_table, x, threads)
  if (m$bad)
    stop(sprintf("'x' must hold finite counts >= 0, not %s", format(as.double(x[m$bad]))))
  target <- list(ij = m$margin_ij, ik = m$margin_ik, jk = m$margin_jk)
  if (is.null(tol))
    tol <- default_tol(target)
  else if (!is.numeric(tol) || length(tol) != 1L || is.na(tol))
    stop("'tol' must be a single number or NULL")
  if (!is.numeric(maxiter) || length(maxiter) != 1L || is.na(maxiter) ||
      maxiter < 0 || maxiter != floor(maxiter))
    stop("'maxiter' must be a single whole number >= 0")
  if (maxiter > .Machine$integer.max)
    stop(sprintf("'maxiter' must not exceed %d", .Machine$integer.max))
  if (!is.logical(verbose) || length(verbose) != 1L || is.na(verbose))
    stop("'verbose' must be TRUE or FALSE")
  consistent <- consistent_targets(.Call(C_gandrel_call_targets, target, d)$apart)

  dn <- dimnames(x)
  ones <- list(rep(1, d[1L] * d[2L]), rep(1, d[1L] * d[3L]), rep(1, d[2L] * d[3L]))
  r <- fit_in_place(NULL, d, target, ones, tol, maxiter, verbose, threads, dn)
  converged <- r$iterations > 0L && r$converged != 0L && consistent &&
    r$margin_error <= reached(tol, target)
  if (!converged)
    warning(sprintf("the fit did not converge in %d iteration%s", r$iterations,
                    if (r$iterations == 1L) "" else "s"))

  stats <- .Call(C_gandrel_call_statistics, x, r$fit, threads)
  structure(
    list(fit = r$fit,
         lrt = stats[1L],
         pearson = stats[2L],
         # The cells less one, less the free parameters of the one- and
         # two-way terms: IJK - 1 - (I-1) - (J-1) - (K-1) - (I-1)(J-1) -
         # (I-1)(K-1) - (J-1)(K-1) = (I-1)(J-1)(K-1), whatever the zeros.
         df = if (all(d >= 1L)) prod(d - 1) else 0,
         converged = converged,
         niter = r$niter,
         iterations = r$iterations,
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
  run <- x$iterations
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
