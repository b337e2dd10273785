# Proportional fitting of an array of any dimension to any list of margins
# (raking): the margins read and checked, the targets shaped as the compiled
# routine reads them, and its results named.

gandrel_rake <- function(start, margins, targets, tol = NULL, maxiter = 100L,
                         verbose = FALSE, threads = gandrel_threads())
{
  d <- dim(start)
  if (!is.numeric(start) || is.null(d) || any(d < 0L))
    stop("'start' must be a numeric array")
  start_cells(start, "start")
  sets <- margin_sets(margins, d, dimnames(start), "margins")
  if (!is.list(targets) || length(targets) != length(sets))
    stop(sprintf("'targets' must be a list of one array per margin (%d), not %s",
                 length(sets),
                 if (is.list(targets)) sprintf("a list of %d", length(targets))
                 else sprintf("a %s", class(targets)[1L])))
  target <- lapply(seq_along(sets), function(m)
    shape_target(targets[[m]], m, attr(sets, "given")[[m]], d, dimnames(start)))
  if (is.null(tol))
    tol <- default_tol(target)
  else if (!is.numeric(tol) || length(tol) != 1L || is.na(tol))
    stop("'tol' must be a single number or NULL")
  maxiter <- check_maxiter(maxiter)
  if (!is.logical(verbose) || length(verbose) != 1L || is.na(verbose))
    stop("'verbose' must be TRUE or FALSE")
  if (missing(threads)) threads <- threads_for_cells(threads, length(start))
  threads <- thread_request(threads)
  consistent <- consistent_margins(sets, target, d)
  r <- rake_fit(start, sets, target, tol, maxiter, verbose, threads, consistent)
  if (!r$converged && consistent && maxiter > 0)
    warning(simpleWarning(rake_not_converged(start, sets, target, r, tol, threads), sys.call()))
  r
}

# Why a fit is not converged: the first margin cell that no fit from this
# start can reach, a positive target over a group of start cells that are
# all 0; else the iteration limit, or iterations that settled short of the
# margins.
rake_not_converged <- function(start, sets, target, r, tol, threads)
{
  held <- margin_sums(start, sets, threads)
  for (m in seq_along(sets)) {
    at <- which(target[[m]] > 0 & held[[m]] == 0)
    if (length(at)) {
      s <- sets[[m]]
      cell <- arrayInd(at[1L], dim(start)[s])
      where <- rep("", length(dim(start)))
      where[s] <- cell
      return(sprintf("targets[[%d]] is %s at [%s], but the cells start[%s] that it sums are all 0: no fit reaches it, so the fit is not converged",
                     m, format(target[[m]][at[1L]]), paste(cell, collapse = ", "),
                     paste(where, collapse = ", ")))
    }
  }
  settled <- r$iterations > 0L && isTRUE(r$criterion[length(r$criterion)] < tol)
  if (!settled)
    sprintf("the margins were not reached in %d iteration%s (margin error %.3g)",
            r$iterations, if (r$iterations == 1L) "" else "s", r$margin_error)
  else
    sprintf("the iterations settled with the margins a relative %.3g from their targets, more than sqrt(tol / total) = %.3g: the fit is not converged",
            r$margin_error, rake_reached(tol, target))
}

# The largest margin error of a fit called converged: sqrt(tol / T), T the
# total of the first target; 0 when T is 0 or tol <= 0.
rake_reached <- function(tol, target)
{
  total <- sum(target[[1L]])
  if (total > 0 && tol > 0) sqrt(tol / total) else 0
}

# The fit proper, on arguments already checked: `sets` the margins as sorted
# dimension numbers, `target` their targets over those dimensions in order.
rake_fit <- function(start, sets, target, tol, maxiter, verbose, threads, consistent,
                     d = dim(start), dn = dimnames(start))
{
  crit_len <- as.integer(min(maxiter, criterion_cap))
  r <- .Call(C_gandrel_nway, if (is.null(start) || is.double(start)) start else as.double(start),
             as.integer(d), lapply(sets, function(s) as.integer(s - 1L)),
             target, as.double(tol), as.integer(maxiter), as.integer(threads),
             as.integer(verbose), crit_len, dn)
  # The fit comes with its dim and dimnames: setting them here would copy it.
  fit <- r[[1L]]
  names(r[[2L]]) <- names(sets)
  scale <- lapply(seq_along(sets), function(m)
    array(r[[2L]][[m]], d[sets[[m]]], if (!is.null(dn)) dn[sets[[m]]]))
  names(scale) <- names(sets)
  settled <- r[[5L]] > 0L && r[[3L]]
  error <- margins_error(r[[7L]], target)
  list(fit = fit, scale = scale,
              converged = settled && consistent && error <= rake_reached(tol, target),
              niter = r[[4L]], iterations = r[[5L]],
              criterion = r[[6L]][seq_len(min(r[[5L]], crit_len))],
              margin_error = error)
}

check_maxiter <- function(maxiter)
{
  if (!is.numeric(maxiter) || length(maxiter) != 1L || is.na(maxiter) ||
      maxiter < 0 || maxiter != floor(maxiter))
    stop("'maxiter' must be a single whole number >= 0", call. = FALSE)
  if (maxiter > .Machine$integer.max)
    stop(sprintf("'maxiter' must not exceed %d", .Machine$integer.max), call. = FALSE)
  maxiter
}

# A start must hold finite numbers >= 0.
start_cells <- function(start, what, threads = 1L)
{
  bad <- .Call(C_gandrel_first_bad, if (is.double(start)) start else as.double(start),
               as.integer(threads))
  if (bad > 0)
    stop(sprintf("'%s' must hold finite numbers >= 0, not %s at cell %s", what,
                 format(start[bad]), paste(arrayInd(bad, dim(start)), collapse = ", ")),
         call. = FALSE)
}

# The margins as a list of dimension numbers in ascending order, from a list
# of dimension numbers or names (those of names(dimnames)), or a one-sided
# formula whose terms name dimensions (A*B + C, A:B + C; numbers stand for
# themselves).  Each margin must name existing dimensions once each; no
# margin may repeat another or lie inside another.  The result keeps, as
# attribute "given", each margin's dimensions in the order given, and is named
# as loglm names terms ("A:B").
margin_sets <- function(margins, d, dn, what)
{
  D <- length(d)
  dnames <- names(dn)
  if (inherits(margins, "formula")) margins <- formula_margins(margins, dnames, D, what)
  if (!is.list(margins) || !length(margins))
    stop(sprintf("'%s' must be a non-empty list of margins (dimension numbers or names) or a one-sided formula",
                 what), call. = FALSE)
  given <- vector("list", length(margins))
  for (m in seq_along(margins)) {
    s <- margins[[m]]
    label <- sprintf("%s[[%d]]", what, m)
    if (is.character(s)) {
      at <- match(s, dnames)
      if (anyNA(at))
        stop(sprintf("%s names a dimension that does not exist: \"%s\" (the dimensions are %s)",
                     label, s[is.na(at)][1L],
                     if (length(dnames) && all(nzchar(dnames))) paste0("\"", dnames, "\"", collapse = ", ")
                     else "not named"), call. = FALSE)
      s <- at
    } else if (is.numeric(s) && length(s) && all(!is.na(s) & s == floor(s))) {
      if (any(s < 1 | s > D))
        stop(sprintf("%s names dimension %s, which does not exist: the array has %d", label,
                     format(s[s < 1 | s > D][1L]), D), call. = FALSE)
      s <- as.integer(s)
    } else
      stop(sprintf("%s must be dimension numbers or names", label), call. = FALSE)
    if (!length(s))
      stop(sprintf("%s is empty", label), call. = FALSE)
    if (anyDuplicated(s))
      stop(sprintf("%s names dimension %s twice", label, s[duplicated(s)][1L]), call. = FALSE)
    given[[m]] <- s
  }
  sets <- lapply(given, sort)
  for (m in seq_along(sets)) for (n in seq_along(sets)) {
    if (m == n) next
    if (m < n && identical(sets[[m]], sets[[n]]))
      stop(sprintf("%s[[%d]] and %s[[%d]] are the same margin", what, m, what, n), call. = FALSE)
    if (length(sets[[m]]) < length(sets[[n]]) && all(sets[[m]] %in% sets[[n]]))
      stop(sprintf("%s[[%d]] lies inside %s[[%d]], which fixes it already: drop it",
                   what, m, what, n), call. = FALSE)
  }
  labels <- if (length(dnames) && all(nzchar(dnames))) dnames else as.character(seq_len(D))
  names(sets) <- vapply(sets, function(s) paste(labels[s], collapse = ":"), "")
  attr(sets, "given") <- given
  sets
}

# The maximal terms of a one-sided formula, in the order written, as a list
# of dimension names (or numbers where a term is a number), each term's in
# the order they first appear in the formula.
formula_margins <- function(f, dnames, D, what)
{
  if (length(f) != 2L)
    stop(sprintf("'%s' as a formula must be one-sided, as ~ A*B + C", what), call. = FALSE)
  tt <- stats::terms(f, keep.order = TRUE)
  fac <- attr(tt, "factors")
  if (!length(fac))
    stop(sprintf("'%s' has no terms", what), call. = FALSE)
  vars <- gsub("^`|`$", "", rownames(fac))
  # A variable is a dimension's name, else a dimension's number.
  as_dim <- function(v) {
    if (v %in% dnames) return(v)
    n <- suppressWarnings(as.numeric(v))
    if (!is.na(n)) return(n)
    stop(sprintf("'%s' names a dimension that does not exist: \"%s\" (the dimensions are %s)",
                 what, v, if (length(dnames) && all(nzchar(dnames))) paste0("\"", dnames, "\"", collapse = ", ")
                          else "not named"), call. = FALSE)
  }
  terms <- lapply(seq_len(ncol(fac)), function(k) vars[fac[, k] > 0])
  keep <- vapply(seq_along(terms), function(k)
    !any(vapply(seq_along(terms), function(l)
      l != k && length(terms[[l]]) > length(terms[[k]]) && all(terms[[k]] %in% terms[[l]]), NA)), NA)
  lapply(terms[keep], function(t) {
    v <- lapply(t, as_dim)
    if (all(vapply(v, is.character, NA))) unlist(v)
    else if (all(vapply(v, is.numeric, NA))) unlist(v)
    else as.numeric(vapply(v, function(u) if (is.numeric(u)) u else match(u, dnames), 0))
  })
}

# Target m as the double vector over its dimensions in ascending order.  It
# may be an array whose dim is that of the margin in the order given (then
# permuted), or a vector of that many cells without dim.  Its dimnames, where
# both it and `dn` have them, must agree with those of the start.
shape_target <- function(t, m, given, d, dn)
{
  label <- sprintf("targets[[%d]]", m)
  want <- d[given]
  dt <- dim(t)
  if (!is.numeric(t))
    stop(sprintf("%s must be numeric", label), call. = FALSE)
  if (is.null(dt)) {
    if (length(t) != prod(want))
      stop(sprintf("%s has %d cells; margin %d over dimension%s %s needs dim c(%s)", label,
                   length(t), m, if (length(given) > 1L) "s" else "",
                   paste(given, collapse = ", "), paste(want, collapse = ", ")), call. = FALSE)
    t <- array(t, want)
  } else if (length(dt) != length(want) || any(dt != want)) {
    hint <- if (length(dt) == length(want) && setequal(dt, want) && length(dt) > 1L)
      "; are two of its dimensions swapped?" else ""
    stop(sprintf("%s has dim c(%s), but margin %d over dimension%s %s needs dim c(%s)%s",
                 label, paste(dt, collapse = ", "), m, if (length(given) > 1L) "s" else "",
                 paste(given, collapse = ", "), paste(want, collapse = ", "), hint), call. = FALSE)
  } else if (!is.null(dn) && !is.null(dimnames(t))) {
    tn <- dimnames(t)
    for (q in seq_along(given)) {
      a <- dn[[given[q]]]; b <- tn[[q]]
      if (!is.null(a) && !is.null(b) && !identical(as.character(a), as.character(b)))
        stop(sprintf("the labels of dimension %d differ between 'start' and %s", given[q], label),
             call. = FALSE)
      na <- names(dn)[given[q]]; nb <- names(tn)[q]
      if (length(na) && length(nb) && nzchar(na) && nzchar(nb) && !is.na(nb) && na != nb)
        stop(sprintf("dimension %d is \"%s\" in 'start' but \"%s\" in %s: are two of its dimensions swapped?",
                     given[q], na, nb, label), call. = FALSE)
    }
  }
  bad <- which(!is.finite(t) | t < 0)
  if (length(bad))
    stop(sprintf("%s must hold finite numbers >= 0, not %s", label, format(t[bad[1L]])),
         call. = FALSE)
  o <- order(given)
  as.double(if (length(given) > 1L && is.unsorted(given)) aperm(t, o) else t)
}

# Whether every two targets agree on the totals they share (over the
# dimensions common to both margins; the grand totals where none are) to a
# relative 1e-8.  Where they do not, no array has all the margins: one
# warning names the first pair that disagrees and the largest difference.
consistent_margins <- function(sets, target, d)
{
  worst <- 0
  first <- NULL
  for (m in seq_along(sets)) for (n in seq_len(m - 1L)) {
    common <- intersect(sets[[n]], sets[[m]])
    a <- sub_margin(target[[n]], sets[[n]], common, d)
    b <- sub_margin(target[[m]], sets[[m]], common, d)
    rel <- ifelse(a == b, 0, abs(a - b) / pmax(a, b))
    apart <- if (length(rel)) max(rel) else 0
    if (apart > 1e-8 && is.null(first))
      first <- sprintf("the %s of margins %d and %d", if (length(common))
        sprintf("totals over dimension%s %s", if (length(common) > 1L) "s" else "",
                paste(common, collapse = ", ")) else "grand totals", n, m)
    worst <- max(worst, apart)
  }
  if (is.null(first)) return(TRUE)
  warning(sprintf("the margins disagree, so no array has them all: %s differ by up to a relative %.3g; the fit is not converged",
                  first, worst), call. = FALSE)
  FALSE
}

# The sums of a target over set s onto its dimensions `common`.
sub_margin <- function(t, s, common, d)
{
  if (!length(common)) return(sum(t))
  if (length(common) == length(s)) return(t)
  as.double(apply(array(t, d[s]), match(common, s), sum))
}

# The margins of x over each set, summed in compiled code as the fit sums its
# groups (in ascending cell order), on `threads` threads.
margin_sums <- function(x, sets, threads = 1L)
  .Call(C_gandrel_sums, if (is.double(x)) x else as.double(x), as.integer(dim(x)),
        lapply(sets, function(s) as.integer(s - 1L)), as.integer(threads))

# The largest relative deviation |fitted - target| / target over the cells
# of every margin, from the fitted margins s; a cell whose fitted sum equals
# its target counts 0.
margins_error <- function(s, target)
{
  worst <- 0
  for (m in seq_along(target)) {
    a <- s[[m]]; t <- target[[m]]
    dev <- abs(a - t)
    rel <- dev / t
    rel[!is.na(dev) & dev == 0] <- 0
    if (length(rel)) worst <- max(worst, rel)
  }
  worst
}
