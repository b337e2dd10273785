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

  given <- list(margin_ij = margin_ij, margin_ik = margin_ik, margin_jk = margin_jk)
  out_of_order(given, d)
  target <- list(ij = two_way(margin_ij, "margin_ij", "IJ", I, J),
                 ik = two_way(margin_ik, "margin_ik", "IK", I, K),
                 jk = two_way(margin_jk, "margin_jk", "JK", J, K))
  dn <- fit_dimnames(start, given, d)
  if (missing(threads)) threads <- threads_for_cells(threads, sizes[1L])
  threads <- thread_request(threads)
  checked <- .Call(C_gandrel_call_targets, target, d, threads)
  if (length(checked$bad)) {
    m <- names(target)[checked$bad[1L]]
    stop(sprintf("'margin_%s' must hold finite numbers >= 0, not %s", m,
                 format(target[[m]][checked$bad[2L]])))
  }
  scales <- list(two_way(scale_ij, "scale_ij", "IJ", I, J, recycle = TRUE),
                 two_way(scale_ik, "scale_ik", "IK", I, K, recycle = TRUE),
                 two_way(scale_jk, "scale_jk", "JK", J, K, recycle = TRUE))

  if (is.null(tol))
    tol <- tol_of_totals(checked$totals)
  else if (!is.numeric(tol) || length(tol) != 1L || is.na(tol))
    stop("'tol' must be a single number or NULL")
  if (!is.numeric(maxiter) || length(maxiter) != 1L || is.na(maxiter) ||
      maxiter < 0 || maxiter != floor(maxiter))
    stop("'maxiter' must be a single whole number >= 0")
  if (maxiter > .Machine$integer.max)
    stop(sprintf("'maxiter' must not exceed %d", .Machine$integer.max))
  if (!is.logical(verbose) || length(verbose) != 1L || is.na(verbose))
    stop("'verbose' must be TRUE or FALSE")

  r <- fit_in_place(start, d, target, scales, tol, maxiter, verbose, threads, dn)
  if (!is.null(r$bad_start))
    stop(sprintf("'start' must hold finite numbers >= 0, not %s at [%s]",
                 format(start[r$bad_start]),
                 paste(arrayInd(r$bad_start, d), collapse = ", ")))
  consistent <- consistent_targets(checked$apart)
  settled <- r$iterations > 0L && r$converged != 0L
  r$converged <- settled && consistent &&
    r$margin_error <= reached_total(tol, checked$totals[1L])
  if (!r$converged && consistent && maxiter > 0)
    warning(simpleWarning(not_converged(start, d, target, r, settled, tol), sys.call()))
  r
}

# The .Call routine: the fit of `start` (NULL for a start of ones) in place
# in a result allocated once, with its margin error, as gandrel() returns
# them (converged as the routine's test left it) and bad_start, the index of
# a start cell that is not a finite number >= 0 (0 for none).
fit_in_place <- function(start, d, target, scales, tol, maxiter, verbose, threads, dn)
{
  # The routine records the criterion of iteration t only for t < crit_len;
  # the record is capped so that a huge limit does not allocate a huge vector.
  crit_len <- as.integer(min(maxiter, criterion_cap))
  controls <- list(as.double(tol), as.integer(maxiter), as.integer(verbose),
                   as.integer(threads), crit_len, 0L, 1L)
  r <- .Call(C_gandrel_call_fit, start, d, unname(target), scales, controls,
             list(dn, dn[c(1L, 2L)], dn[c(1L, 3L)], dn[c(2L, 3L)]))
  if (r$bad_start) return(r)
  list(fit = r$fit, scale_ij = r$scale_ij, scale_ik = r$scale_ik, scale_jk = r$scale_jk,
       converged = r$converged, niter = r$niter, iterations = r$iterations,
       criterion = r$criterion, margin_error = r$margin_error)
}

# The largest margin error of a fit called converged: sqrt(tol / T), T the
# total of margin_ij (1e-5 with the default tol); 0 when T is 0 or tol <= 0.
reached <- function(tol, target) reached_total(tol, sum(target$ij))
reached_total <- function(tol, total)
  if (total > 0 && tol > 0) sqrt(tol / total) else 0

# Why a fit is not converged: the first margin cell that no fit from this
# start can reach, a positive target over a group of start cells that are
# all 0; else the iteration limit, or iterations that settled short of the
# margins.
not_converged <- function(start, d, target, r, settled, tol)
{
  at <- .Call(C_gandrel_call_unreachable, start, d, unname(target))
  if (length(at)) {
    m <- c("ij", "ik", "jk")[at[1L]]
    over <- list(ij = c(1L, 2L), ik = c(1L, 3L), jk = c(2L, 3L))[[m]]
    cell <- arrayInd(at[2L], d[over])
    where <- rep("", 3L)
    where[over] <- cell
    return(sprintf("margin_%s[%s] = %s, but the cells start[%s] that it sums are all 0: no fit reaches it, so the fit is not converged",
                   m, paste(cell, collapse = ", "), format(target[[m]][at[2L]]),
                   paste(where, collapse = ", ")))
  }
  if (!settled)
    sprintf("the margins were not reached in %d iteration%s (margin error %.3g)",
            r$iterations, if (r$iterations == 1L) "" else "s", r$margin_error)
  else
    sprintf("the iterations settled with the margins a relative %.3g from their targets, more than sqrt(tol / total) = %.3g: the fit is not converged",
            r$margin_error, reached(tol, target))
}

# The number of iterations whose criterion is kept.
criterion_cap <- 1e6

# The default tolerance: a fixed fraction of the table's total.  The test
# N max |change| < tol then asks every cell to move by less than 1e-10 of the
# average cell, whatever the size and scale of the table; the rounding of a
# cell is some 1e-16 of its value, so the test is met unless a cell holds
# more than about 1e5 times the average.  When the targets are all 0, any
# positive tol is met once the fit has fallen to 0.
default_tol <- function(target) tol_of_totals(vapply(target, sum, 0))
tol_of_totals <- function(totals)
{
  tol <- 1e-10 * max(totals)
  if (!(tol > 0)) .Machine$double.xmin
  else if (!is.finite(tol)) .Machine$double.xmax  # a total past the double range
  else tol
}

# A two-way argument as the double vector of its m x n cells in column-major
# order: a numeric matrix with dim c(m, n), a vector of length m n without a
# dim, or, where recycle is set, a single number for every cell, which is
# left single (the compiled routines fill the cells with it).  A double vector
# or matrix is returned as it is, its attributes kept, not copied.  `ab` names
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
  if (recycle && length(x) == 1L && len != 1L) as.double(x)
  else if (is.double(x)) x
  else as.double(x)
}

# Margins given in the wrong slots: a matrix whose dim is not that of its
# own slot (nor its transpose) but that of another slot.
out_of_order <- function(given, d)
{
  over <- list(margin_ij = c(1L, 2L), margin_ik = c(1L, 3L), margin_jk = c(2L, 3L))
  idx <- c("i", "j", "k")
  for (s in names(over)) {
    dx <- dim(given[[s]])
    if (!is.numeric(given[[s]]) || length(dx) != 2L) next
    own <- d[over[[s]]]
    if (all(dx == own) || all(dx == rev(own))) next
    for (o in setdiff(names(over), s))
      if (all(dx == d[over[[o]]]))
        stop(simpleError(
          sprintf("'%s' has dim c(%d, %d), that of %s over (%s): give the margins over (i, j), (i, k) and (j, k) in that order",
                  s, dx[1L], dx[2L], o, paste(idx[over[[o]]], collapse = ", ")),
          sys.call(-1L)))
  }
}

# The dimnames of the fit, index by index: the labels (and the name) that
# `start` gives the index, or where it gives none those of the margins over
# it.  Two sources that label an index differently are an error, and a square
# margin that agrees with the others only the other way round is said to be
# transposed.
fit_dimnames <- function(start, margins, d)
{
  if (is.null(dimnames(start)) && is.null(dimnames(margins[[1L]])) &&
      is.null(dimnames(margins[[2L]])) && is.null(dimnames(margins[[3L]])))
    return(NULL)
  over <- list(start = 1:3, margin_ij = c(1L, 2L), margin_ik = c(1L, 3L),
               margin_jk = c(2L, 3L))
  # One entry per source and index it labels: labels (or NULL), name (or "").
  entries_of <- function(over) {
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
    entries
  }
  entries <- entries_of(over)
  differ <- function(e, f)
    (!is.null(e$labels) && !is.null(f$labels) && !identical(e$labels, f$labels)) ||
      (nzchar(e$name) && nzchar(f$name) && e$name != f$name)
  # Whether no two entries of one index differ.
  agree <- function(entries) {
    for (a in seq_along(entries)) for (b in seq_len(a - 1L))
      if (entries[[a]]$index == entries[[b]]$index && differ(entries[[a]], entries[[b]]))
        return(FALSE)
    TRUE
  }
  # Two margins whose labels agree with the rest once they trade places.
  traded <- function() {
    pairs <- list(c("margin_ij", "margin_ik"), c("margin_ij", "margin_jk"),
                  c("margin_ik", "margin_jk"))
    for (pr in pairs) {
      if (!identical(d[over[[pr[1L]]]], d[over[[pr[2L]]]])) next
      swapped <- over
      swapped[pr] <- over[rev(pr)]
      if (agree(entries_of(swapped))) return(pr)
    }
    NULL
  }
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
      # Two margins in each other's places, or one the other way round; with
      # a start without labels on a square table the two can look alike.
      pr <- traded()
      tr <- Filter(fits_swapped, c(f$source, e$source))
      transposed <- if (length(tr)) {
        ab <- toupper(c("i", "j", "k")[over[[tr[1L]]]])
        sprintf("'%s' is labelled as c(%s, %s): it is transposed; give t(%s)",
                tr[1L], ab[2L], ab[1L], tr[1L])
      }
      if (!is.null(pr)) {
        ab <- function(s) paste(c("i", "j", "k")[over[[s]]], collapse = ", ")
        traded_msg <- sprintf("'%s' is labelled as the margin over (%s) and '%s' as the one over (%s): give the margins over (i, j), (i, k) and (j, k) in that order",
                              pr[1L], ab(pr[2L]), pr[2L], ab(pr[1L]))
        stop(simpleError(if (is.null(transposed)) traded_msg
                         else paste0(traded_msg, "; or else ", transposed),
                         sys.call(-1L)))
      }
      if (!is.null(transposed)) stop(simpleError(transposed, sys.call(-1L)))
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
consistent_targets <- function(apart, call = sys.call(-1L))
{
  names(apart) <- c("the i totals of margin_ij and margin_ik",
                    "the j totals of margin_ij and margin_jk",
                    "the k totals of margin_ik and margin_jk",
                    "the grand totals")
  bad <- apart > 1e-8
  if (!any(bad)) return(TRUE)
  what <- names(apart)[bad]
  what <- if (length(what) == 1L) what
          else paste(paste(what[-length(what)], collapse = ", "), "and", what[length(what)])
  warning(simpleWarning(
    sprintf("the margins disagree, so no table has all three: %s differ by up to a relative %.3g; the fit is not converged",
            what, max(apart)),
    call))
  FALSE
}
