# The beta-binomial distribution: mass, distribution and quantile functions
# and random numbers.  These functions prepare vectors (recycling, types, NA) and settle
# what the compiled code takes on trust; the numerics live in src/.

# The exact method and the mass function form their logarithms as
# differences of lgamma values of order (size + alpha + beta) log(size +
# alpha + beta), which lose about that many times 1e-16 in the result: past
# 2^40 (about 1.1e12) more than 1%, past 1e15 every digit.  There they give
# NaN; the Hald method has no such limit.
korvex_exact_limit <- 2^40

# The method codes of the compiled code (MORVANE_METHOD_EXACT and
# MORVANE_METHOD_HALD in inst/include/Morvane.h).
KORVEX_METHOD_EXACT <- 1L
KORVEX_METHOD_HALD <- 0L

# The rule that makes a case computable: size a whole number >= 0, both
# shapes positive and finite, none of them NA, and size + alpha + beta within
# `limit`.  With each = TRUE it is applied case by case to vectors of one
# length; with each = FALSE it says, from the unrecycled vectors and without
# forming the cases, that every case passes (the sum taken at the largest
# size and shapes, which bounds every case's sum).
korvex_size_ok <- function(size) !is.na(size) & size >= 0 & size == floor(size) & size < Inf
korvex_shape_ok <- function(v) !is.na(v) & v > 0 & v < Inf
korvex_params_ok <- function(size, alpha, beta, limit, each = TRUE) {
  if (each)
    return(korvex_size_ok(size) & korvex_shape_ok(alpha) & korvex_shape_ok(beta) &
             size + alpha + beta <= limit)
  all(korvex_size_ok(size)) && all(korvex_shape_ok(alpha)) && all(korvex_shape_ok(beta)) &&
    max(size) + max(alpha) + max(beta) <= limit
}

# The four distribution arguments as doubles, not yet recycled, with the
# common length m (0 when any is empty) and the attribute template: R's own
# d/p functions keep the attributes of the first argument that already has
# the full length.  `clean` says that every case is computable whatever x is.
korvex_args <- function(x, size, alpha, beta, limit = korvex_exact_limit) {
  args <- list(x = x, size = size, alpha = alpha, beta = beta)
  for (a in args)
    if (!is.numeric(a) && !is.logical(a))
      stop("non-numeric argument to a beta-binomial function", call. = FALSE)
  lens <- lengths(args)
  m <- if (any(lens == 0L)) 0L else max(lens)
  template <- args[[match(m, lens)]]
  args <- lapply(args, as.double)
  clean <- m > 0L && korvex_params_ok(args$size, args$alpha, args$beta, limit, each = FALSE)
  c(args, list(m = m, template = template, clean = clean, limit = limit))
}

# The same arguments recycled to length m, with the per-case masks: `na`
# where an input is NA or NaN, `ok` where the case is computable.
korvex_cases <- function(cs) {
  m <- cs$m
  for (v in c("x", "size", "alpha", "beta"))
    if (length(cs[[v]]) != m) cs[[v]] <- rep_len(cs[[v]], m)
  cs$na <- is.na(cs$x) | is.na(cs$size) | is.na(cs$alpha) | is.na(cs$beta)
  cs$ok <- !cs$na & korvex_params_ok(cs$size, cs$alpha, cs$beta, cs$limit)
  cs
}

# NA where an input was NA (NaN where it was NaN), NaN for the other cases
# that could not be computed, with one warning for those and for any NaN the
# computation itself produced; then the template's attributes.
korvex_finish <- function(res, cs) {
  if (!is.null(cs$na) && any(cs$na)) {
    isna <- function(v) is.na(v) & !is.nan(v)
    res[cs$na] <- NaN
    res[isna(cs$x) | isna(cs$size) | isna(cs$alpha) | isna(cs$beta)] <- NA_real_
  }
  if (anyNA(res) && any(is.nan(res) & if (is.null(cs$na)) TRUE else !cs$na))
    warning("NaNs produced", call. = FALSE)
  if (!is.null(a <- attributes(cs$template))) attributes(res) <- a
  res
}

# The front that every d/p/q function goes through.  It checks and recycles
# the arguments, finds the computable cases (the parameter rule, and `first`
# within `range` when a range is given), hands them to
#
#   compute(first, size, alpha, beta)
#
# and restores NA and NaN, the one warning and the attributes around what
# compute returns.  compute gets the first argument of the cases to compute
# (length k, k >= 1) and size, alpha and beta of lengths 1 to k, read
# cyclically (the compiled loops recycle them themselves), and returns the k
# values as doubles; it may leave NaN where a case has no value.  Usually
# every case is computable, and compute gets every case at once, with
# size, alpha and beta as they came; otherwise it gets the computable
# cases only, each argument at full length.  A case's value does not
# depend on which other cases come with it.
korvex_dpq <- function(first, size, alpha, beta, compute, limit = korvex_exact_limit,
                       range = NULL) {
  cs <- korvex_args(first, size, alpha, beta, limit)
  m <- cs$m
  if (m == 0L) return(numeric(0))
  x <- cs$x
  if (cs$clean &&
      (is.null(range) || (!anyNA(x) && min(x) >= range[1L] && max(x) <= range[2L]))) {
    if (length(x) != m) x <- rep_len(x, m)
    res <- compute(x, cs$size, cs$alpha, cs$beta)
    # An NA here can only come from an NA or NaN first argument, which
    # korvex_finish restores from the masks.
    return(korvex_finish(res, if (anyNA(res)) korvex_cases(cs) else cs))
  }
  cs <- korvex_cases(cs)
  ok <- cs$ok
  if (!is.null(range)) ok <- ok & cs$x >= range[1L] & cs$x <= range[2L]
  res <- rep(NaN, m)
  if (any(ok)) {
    i <- which(ok)
    res[i] <- compute(cs$x[i], cs$size[i], cs$alpha[i], cs$beta[i])
  }
  korvex_finish(res, cs)
}

dkorvex <- function(x, size, alpha, beta) {
  compute <- function(x, size, alpha, beta) {
    k <- length(x)
    if (length(size) != k) size <- rep_len(size, k)
    if (length(alpha) != k) alpha <- rep_len(alpha, k)
    if (length(beta) != k) beta <- rep_len(beta, k)
    # An infinite x is a count outside 0:size, like any other.
    whole <- is.infinite(x) | abs(x - round(x)) <= 1e-7 * pmax(1, abs(x))
    if (!all(whole)) {
      bad <- x[!whole]
      for (v in bad[seq_len(min(5L, length(bad)))])
        warning(sprintf("non-integer x = %f", v), call. = FALSE)
    }
    res <- double(k)
    inside <- whole & is.finite(x) & x >= 0 & x <= size
    if (any(inside)) {
      i <- which(inside)
      res[i] <- .C(C_do_dkorvex, length(i), round(x[i]), size[i], alpha[i], beta[i],
                   result = double(length(i)), NAOK = TRUE)$result
    }
    res
  }
  korvex_dpq(x, size, alpha, beta, compute, range = c(-Inf, Inf))
}

pkorvex <- function(q, size, alpha, beta, lower.tail = TRUE, method = c("exact", "hald")) {
  method <- match.arg(method)
  lower <- korvex_flag(lower.tail, "lower.tail")
  code <- korvex_method_code(method)
  # The compiled loop gives pbinom's ends itself: 0 below 0, 1 at and above
  # size; the values come back in the copy of q that .C makes.
  compute <- function(q, size, alpha, beta)
    .C(C_do_pkorvex_recycled, length(q), x = q, size, length(size), alpha, length(alpha),
       beta, length(beta), as.integer(lower), code, NAOK = TRUE)$x
  korvex_dpq(q, size, alpha, beta, compute, korvex_limit(method))
}

qkorvex <- function(p, size, alpha, beta, lower.tail = TRUE, method = c("exact", "hald"),
                    maxiter = 10000L, tol = 1e-8) {
  method <- match.arg(method)
  lower <- korvex_flag(lower.tail, "lower.tail")
  if (!is.numeric(maxiter) || length(maxiter) != 1L || is.na(maxiter) || maxiter < 0 ||
      maxiter != floor(maxiter) || maxiter > .Machine$integer.max)
    stop("'maxiter' must be a single whole number from 0 to .Machine$integer.max", call. = FALSE)
  if (!is.numeric(tol) || length(tol) != 1L)
    stop("'tol' must be a single number", call. = FALSE)
  code <- korvex_method_code(method)
  compute <- function(p, size, alpha, beta)
    .C(C_do_qkorvex_recycled, length(p), p = p, size, length(size), alpha, length(alpha), beta,
       length(beta), as.integer(lower), code, as.integer(maxiter), as.double(tol),
       NAOK = TRUE)$p
  korvex_dpq(p, size, alpha, beta, compute, korvex_limit(method), range = c(0, 1))
}

rkorvex <- function(n, size, alpha, beta) {
  if (length(n) > 1L) n <- length(n)
  rbinom(n, size, rbeta(n, alpha, beta))
}

korvex_method_code <- function(method)
  if (method == "exact") KORVEX_METHOD_EXACT else KORVEX_METHOD_HALD
korvex_limit <- function(method) if (method == "exact") korvex_exact_limit else Inf

korvex_flag <- function(v, name) {
  if (!is.logical(v) || length(v) != 1L || is.na(v))
    stop(sprintf("'%s' must be TRUE or FALSE", name), call. = FALSE)
  v
}
