# Log-linear models of a table of counts, any hierarchical model that loglin
# fits: the table's own margins fitted from a start (of ones by default),
# with the likelihood-ratio and Pearson statistics of the fit.

gandrel_table <- function(x, margins = NULL, start = NULL, tol = NULL, maxiter = 1000L,
                          threads = gandrel_threads(), param = FALSE, verbose = FALSE)
{
  d <- dim(x)
  if (!is.numeric(x) || !length(d))
    stop("'x' must be a table or array of counts")
  # The counts as a plain double array: x itself where it is one.
  counts <- x
  if (!is.double(x) || !all(names(attributes(x)) %in% c("dim", "dimnames"))) {
    counts <- as.double(x)
    dim(counts) <- d
    dimnames(counts) <- dimnames(x)
  }
  if (missing(threads)) threads <- threads_for_cells(threads, length(counts))
  threads <- thread_request(threads)
  if (is.null(margins)) {
    if (length(d) < 2L)
      stop("'margins' must be given for a one-way table")
    margins <- lapply(rev(seq_along(d)), function(q) seq_along(d)[-q])
  }
  sets <- margin_sets(margins, d, dimnames(x), "margins")
  if (!is.null(start)) {
    if (!is.numeric(start) || !identical(as.integer(dim(start)), as.integer(d)))
      stop(sprintf("'start' must be an array with the dim of 'x', c(%s), not %s",
                   paste(d, collapse = ", "),
                   if (is.null(dim(start))) sprintf("a vector of length %d", length(start))
                   else sprintf("dim c(%s)", paste(dim(start), collapse = ", "))))
    start_cells(start, "start", threads)
    start <- as.double(start)
    dim(start) <- d
    dimnames(start) <- dimnames(x)
  }
  if (!is.logical(param) || length(param) != 1L || is.na(param))
    stop("'param' must be TRUE or FALSE")

  # The model of no three-way interaction of a three-way table, its margins
  # in the order (1, 2), (1, 3), (2, 3), runs the three-way routine's fused
  # passes in place, on the margins that rowSums and colSums give; every
  # other model the general passes, on margins summed as they sum groups.
  # Either checks the counts where it takes their margins.
  three_way <- length(d) == 3L &&
    identical(unname(lapply(sets, as.integer)), list(1:2, c(1L, 3L), 2:3)) &&
    prod(as.double(d)) <= .Machine$integer.max
  m <- if (three_way) .Call(C_gandrel_call_table, counts, threads)
       else .Call(C_gandrel_table_sums, counts, as.integer(d),
                  lapply(sets, function(s) as.integer(s - 1L)), as.integer(threads))
  bad <- m$bad
  if (bad > 0)
    stop(sprintf("'x' must hold finite counts >= 0, not %s", format(counts[bad])))
  if (three_way) {
    target <- list(ij = m$margin_ij, ik = m$margin_ik, jk = m$margin_jk)
    tol <- table_tol(tol, target)
    maxiter <- check_maxiter(maxiter)
    check_verbose(verbose)
    ones <- list(rep(1, d[1L] * d[2L]), rep(1, d[1L] * d[3L]), rep(1, d[2L] * d[3L]))
    r <- fit_in_place(start, d, target, ones, tol, maxiter, verbose, threads, dimnames(x))
    r$converged <- r$iterations > 0L && r$converged != 0L &&
      r$margin_error <= reached(tol, target)
    stats <- .Call(C_gandrel_call_statistics, counts, r$fit, threads)
  } else {
    target <- m$sums
    tol <- table_tol(tol, target)
    check_verbose(verbose)
    r <- rake_fit(start, sets, target, tol, check_maxiter(maxiter), verbose, threads, TRUE,
                  d, dimnames(x))
    stats <- .Call(C_gandrel_statistics, counts, r$fit, threads)
  }
  if (!r$converged)
    warning(sprintf("the fit did not converge in %d iteration%s", r$iterations,
                    if (r$iterations == 1L) "" else "s"))
  table_model(counts, r, sets, stats, param, match.call())
}

table_tol <- function(tol, target)
{
  if (is.null(tol)) return(default_tol(target))
  if (!is.numeric(tol) || length(tol) != 1L || is.na(tol))
    stop("'tol' must be a single number or NULL", call. = FALSE)
  tol
}

check_verbose <- function(verbose)
  if (!is.logical(verbose) || length(verbose) != 1L || is.na(verbose))
    stop("'verbose' must be TRUE or FALSE", call. = FALSE)
