# Three-way iterative proportional scaling: checks and prepares what the
# compiled routine reads, which trusts its arguments entirely, and shapes its
# results.

gandrel <- function(start, margin_ij, margin_ik, margin_jk,
                    scale_ij = 1, scale_ik = 1, scale_jk = 1,
                    tol = NULL, maxiter = 100L, verbose = FALSE,
                    threads = gandrel_threads())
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

  target <- list(ij = two_way(margin_ij, "margin_ij", "IJ", I, J),
                 ik = two_way(margin_ik, "margin_ik", "IK", I, K),
                 jk = two_way(margin_jk, "margin_jk", "JK", J, K))
  dn <- fit_dimnames(start, list(margin_ij = margin_ij, margin_ik = margin_ik,
                                 margin_jk = margin_jk), d)
  for (m in names(target)) {
    bad <- which(!is.finite(target[[m]]) | target[[m]] < 0)
    if (length(bad))
      stop(sprintf("'margin_%s' must hold finite numbers >= 0, not %s", m,
                   format(target[[m]][bad[1L]])))
  }
  scale_ij <- two_way(scale_ij, "scale_ij", "IJ", I, J, recycle = TRUE)
  scale_ik <- two_way(scale_ik, "scale_ik", "IK", I, K, recycle = TRUE)
  scale_jk <- two_way(scale_jk, "scale_jk", "JK", J, K, recycle = TRUE)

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
  if (missing(threads)) threads <- threads_for_cells(threads, sizes[1L])
  threads <- thread_request(threads)

  consistent <- consistent_targets(target, I, J, K)

  # The routine records the criterion of iteration t only for t < crit_len;
  # the record is capped so that a huge limit does not allocate a huge vector.
  crit_len <- as.integer(min(maxiter, criterion_cap))
  r <- .C(C_gandrel_fit,
          ni = as.integer(I), nj = as.integer(J), nk = as.integer(K),
          margin_ij = target$ij, margin_ik = target$ik, margin_jk = target$jk,
          fit = if (is.double(start)) start else as.double(start),  # .C copies it
          scale_ij = scale_ij, scale_ik = scale_ik, scale_jk = scale_jk,
          tol = as.double(tol), maxiter = as.integer(maxiter),
          converged = 0L, niter = 0L, verbose = as.integer(verbose),
          threads = threads, criterion = double(crit_len), crit_len = crit_len,
          iterations = 0L, NAOK = TRUE)

  fit <- array(r$fit, d, dn)
  list(fit = fit,
       scale_ij = matrix(r$scale_ij, I, J, dimnames = dn[c(1L, 2L)]),
       scale_ik = matrix(r$scale_ik, I, K, dimnames = dn[c(1L, 3L)]),
       scale_jk = matrix(r$scale_jk, J, K, dimnames = dn[c(2L, 3L)]),
       converged = r$iterations > 0L && r$converged != 0L && consistent,
       niter = r$niter,
       criterion = r$criterion[seq_len(min(r$iterations, crit_len))],
       margin_error = margin_error(fit, target))
}

# The number of iterations whose criterion is kept.
criterion_cap <- 1e6

# The default tolerance: a fixed fraction of the table's total.  The test
# N max |change| < tol then asks every cell to move by less than 1e-10 of the
# average cell, whatever the size and scale of the table; the rounding of a
# cell is some 1e-16 of its value, so the test is met unless a cell holds
# more than about 1e5 times the average.  When the targets are all 0, any
# positive tol is met once the fit has fallen to 0.
default_tol <- function(target)
{
  tol <- 1e-10 * max(vapply(target, sum, 0))
  if (!(tol > 0)) .Machine$double.xmin
  else if (!is.finite(tol)) .Machine$double.xmax  # a total past the double range
  else tol
}

# A two-way argument as the double vector of its m x n cells in column-major
# order: a numeric matrix with dim c(m, n), a vector of length m n without a
# dim, or, where recycle is set, a single number for every cell.  `ab` names
# its two indices, as "IJ".
two_way <- function(x, name, ab, m, n, recycle = FALSE)
{
  len <- m * n
  dx <- dim(x)
  idx <- strsplit(ab, "")[[1L]]
  if (is.numeric(x) && length(dx) == 2L && m != n && dx[1L] == n && dx[2L] == m)
    stop(simpleError(
      sprintf("'%s' has dim c(%d, %d), that of c(%s, %s): it is transposed; give t(%s), with dim c(%s, %s) = c(%d, %d)",
              name, n, m, idx[2L], idx[1L], name, idx[1L], idx[2L], m, n),
      sys.call(-1L)))
  ok <- is.numeric(x) &&
      if (is.null(dx)) length(x) == len || (recycle && length(x) == 1L)
      else length(dx) == 2L && dx[1L] == m && dx[2L] == n
  if (!ok)
    stop(simpleError(
      sprintf("'%s' must be a numeric matrix with dim c(%s, %s) = c(%d, %d), or a vector of length %d%s",
              name, idx[1L], idx[2L], m, n, len, if (recycle) " or 1" else ""),
      sys.call(-1L)))
  rep_len(as.double(x), len)
}

# The dimnames of the fit, index by index: the labels (and the name) that
# `start` gives the index, or where it gives none those of the margins over
# it.  Two sources that label an index differently are an error, and a square
# margin that agrees with the others only the other way round is said to be
# transposed.
fit_dimnames <- function(start, margins, d)
{
  over <- list(start = 1:3, margin_ij = c(1L, 2L), margin_ik = c(1L, 3L),
               margin_jk = c(2L, 3L))
  # One entry per source and index it labels: labels (or NULL), name (or "").
  entries <- list()
  for (s in names(over)) {
    dn <- dimnames(if (s == "start") start else margins[[s]])
    if (is.null(dn) || length(dn) != length(over[[s]])) next
    nm <- names(dn)
    for (q in seq_along(dn))
      entries[[length(entries) + 1L]] <-
        list(source = s, index = over[[s]][q],
             labels = if (!is.null(dn[[q]])) as.character(dn[[q]]),
             name = if (is.null(nm) || is.na(nm[q])) "" else nm[q])
  }
  differ <- function(e, f)
    (!is.null(e$labels) && !is.null(f$labels) && !identical(e$labels, f$labels)) ||
      (nzchar(e$name) && nzchar(f$name) && e$name != f$name)
  # Whether margin s, its two sides swapped, agrees with every other source.
  fits_swapped <- function(s) {
    at <- over[[s]]
    if (s == "start" || d[at[1L]] != d[at[2L]]) return(FALSE)
    mine <- Filter(function(e) e$source == s, entries)
    others <- Filter(function(e) e$source != s, entries)
    for (e in mine) {
      e$index <- at[at != e$index]
      for (f in others)
        if (f$index == e$index && differ(e, f)) return(FALSE)
    }
    TRUE
  }
  labels <- vector("list", 3L)
  named <- character(3L)
  for (p in 1:3) {
    here <- Filter(function(e) e$index == p, entries)
    for (a in seq_along(here)) for (b in seq_len(a - 1L)) {
      e <- here[[b]]; f <- here[[a]]
      if (!differ(e, f)) next
      for (s in c(f$source, e$source))
        if (fits_swapped(s)) {
          ab <- toupper(c("i", "j", "k")[over[[s]]])
          stop(simpleError(sprintf("'%s' is labelled as c(%s, %s): it is transposed; give t(%s)",
                                   s, ab[2L], ab[1L], s), sys.call(-1L)))
        }
      what <- if (!is.null(e$labels) && !is.null(f$labels) && !identical(e$labels, f$labels))
        "labels" else "names"
      stop(simpleError(sprintf("the %s of index %s differ between '%s' and '%s'",
                               what, c("i", "j", "k")[p], e$source, f$source),
                       sys.call(-1L)))
    }
    # Entries come in the order start, margin_ij, margin_ik, margin_jk.
    for (e in here) {
      if (is.null(labels[[p]]) && !is.null(e$labels)) labels[p] <- list(e$labels)
      if (!nzchar(named[p])) named[p] <- e$name
    }
  }
  # Where the margins add nothing, the dimnames of start, as they are.
  own <- dimnames(start)
  if (!is.null(own) &&
      identical(lapply(own, function(v) if (!is.null(v)) as.character(v)), unname(labels)) &&
      identical(if (is.null(names(own))) character(3L) else names(own), named))
    return(own)
  if (all(vapply(labels, is.null, NA)) && !any(nzchar(named)))
    return(NULL)
  if (any(nzchar(named))) names(labels) <- named
  labels
}

# Whether the one-way totals that two margins share, and the grand totals,
# agree to a relative 1e-8.  Where they do not, no table has all three
# margins: one warning names the totals that disagree and the largest
# relative difference, |a - b| / max(a, b).
consistent_targets <- function(target, I, J, K)
{
  ij <- matrix(target$ij, I, J); ik <- matrix(target$ik, I, K)
  jk <- matrix(target$jk, J, K)
  shared <- list(
    "the i totals of margin_ij and margin_ik" = list(rowSums(ij), rowSums(ik)),
    "the j totals of margin_ij and margin_jk" = list(colSums(ij), rowSums(jk)),
    "the k totals of margin_ik and margin_jk" = list(colSums(ik), colSums(jk)),
    "the grand totals" = list(c(sum(ij), sum(ij), sum(ik)), c(sum(ik), sum(jk), sum(jk))))
  apart <- vapply(shared, function(ab) {
    a <- ab[[1L]]; b <- ab[[2L]]
    rel <- ifelse(a == b, 0, abs(a - b) / pmax(a, b))
    if (length(rel)) max(rel) else 0
  }, 0)
  bad <- apart > 1e-8
  if (!any(bad)) return(TRUE)
  what <- names(shared)[bad]
  what <- if (length(what) == 1L) what
          else paste(paste(what[-length(what)], collapse = ", "), "and", what[length(what)])
  warning(simpleWarning(
    sprintf("the margins disagree, so no table has all three: %s differ by up to a relative %.3g; the fit is not converged",
            what, max(apart)),
    sys.call(-1L)))
  FALSE
}

# The largest relative deviation |fitted - target| / target of the fit's
# three margins from the targets; a cell whose fitted sum equals its target
# (0 included) counts 0.
margin_error <- function(fit, target)
{
  d <- dim(fit)
  s <- list(ij = .rowSums(fit, d[1L] * d[2L], d[3L]),
            ik = .rowSums(aperm(fit, c(1L, 3L, 2L)), d[1L] * d[3L], d[2L]),
            jk = .colSums(fit, d[1L], d[2L] * d[3L]))
  worst <- 0
  for (m in names(s)) {
    a <- as.double(s[[m]]); t <- target[[m]]
    dev <- abs(a - t)
    rel <- dev / t
    rel[!is.na(dev) & dev == 0] <- 0
    if (length(rel)) worst <- max(worst, rel)
  }
  worst
}

