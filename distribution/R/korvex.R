# The beta-binomial distribution: mass, distribution and quantile functions
# and random numbers.  These functions prepare vectors (recycling, types, NA) and settle
# what the compiled code takes on trust; the numerics live in src/.

# The four distribution arguments as doubles, not yet recycled, with the
# common length m (0 when any is empty) and the attribute template: R's own
# d/p functions keep the attributes of the first argument that already has
# the full length.  `clean` says, without touching m elements of x, that
# every case is computable whatever x is: size a whole number >= 0, both
# shapes positive and finite, none of them NA, and size + alpha + beta
# within `limit`.
#
# The exact method and the mass function form their logarithms as
# differences of lgamma values of order (size + alpha + beta) log(size +
# alpha + beta), which lose about that many times 1e-16 in the result: past
# 2^40 (about 1.1e12) more than 1%, past 1e15 every digit.  There they give
# NaN; the Hald method has no such limit.
korvex_exact_limit <- 2^40
korvex_args <- function(x, size, alpha, beta, limit = korvex_exact_limit) {
  args <- list(x = x, size = size, alpha = alpha, beta = beta)
  for (a in args)
    if (!is.numeric(a) && !is.logical(a))
      stop("non-numeric argument to a beta-binomial function", call. = FALSE)
  lens <- lengths(args)
  m <- if (any(lens == 0L)) 0L else max(lens)
  template <- args[[match(m, lens)]]
  args <- lapply(args, as.double)
  shape_ok <- function(v) min(v) > 0 && max(v) < Inf
  clean <- m > 0L && !anyNA(args$size) && !anyNA(args$alpha) &&
    !anyNA(args$beta) && min(args$size) >= 0 && max(args$size) < Inf &&
    all(args$size == floor(args$size)) && shape_ok(args$alpha) && shape_ok(args$beta) &&
    max(args$size) + max(args$alpha) + max(args$beta) <= limit
  c(args, list(m = m, template = template, clean = clean, limit = limit))
}

# The same arguments recycled to length m, with the per-case masks: `na`
# where an input is NA or NaN, `ok` where the case is computable.
korvex_cases <- function(cs) {
  m <- cs$m
  for (v in c("x", "size", "alpha", "beta"))
    if (length(cs[[v]]) != m) cs[[v]] <- rep_len(cs[[v]], m)
  cs$na <- is.na(cs$x) | is.na(cs$size) | is.na(cs$alpha) | is.na(cs$beta)
  cs$ok <- !cs$na & cs$size >= 0 & cs$size == floor(cs$size) & is.finite(cs$size) &
    cs$alpha > 0 & cs$beta > 0 & is.finite(cs$alpha) & is.finite(cs$beta) &
    cs$size + cs$alpha + cs$beta <= cs$limit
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

# The distribution function over x (recycled to length m here, if shorter),
# with size, alpha and beta read cyclically by the compiled loop.  The
# values come back in the copy of x that .C makes.
korvex_p_call <- function(x, size, alpha, beta, lower, code, m) {
  if (length(x) != m) x <- rep_len(x, m)
  .C(C_do_pkorvex_recycled, m, x = x, size, length(size), alpha, length(alpha),
     beta, length(beta), as.integer(lower), code, NAOK = TRUE)$x
}

dkorvex <- function(x, size, alpha, beta) {
  cs <- korvex_cases(korvex_args(x, size, alpha, beta))
  res <- rep(NaN, cs$m)
  ok <- cs$ok
  # An infinite x is a count outside 0:size, like any other.
  whole <- ok & (is.infinite(cs$x) | abs(cs$x - round(cs$x)) <= 1e-7 * pmax(1, abs(cs$x)))
  if (any(ok & !whole)) {
    bad <- cs$x[ok & !whole]
    for (v in bad[seq_len(min(5L, length(bad)))])
      warning(sprintf("non-integer x = %f", v), call. = FALSE)
  }
  res[ok] <- 0
  inside <- whole & is.finite(cs$x) & cs$x >= 0 & cs$x <= cs$size
  if (any(inside)) {
    i <- which(inside)
    res[i] <- .C(C_do_dkorvex, length(i), round(cs$x[i]), cs$size[i], cs$alpha[i],
                 cs$beta[i], result = double(length(i)), NAOK = TRUE)$result
  }
  korvex_finish(res, cs)
}

pkorvex <- function(q, size, alpha, beta, lower.tail = TRUE, method = c("exact", "hald")) {
  method <- match.arg(method)
  lower <- korvex_flag(lower.tail, "lower.tail")
  code <- korvex_method_code(method)
  cs <- korvex_args(q, size, alpha, beta, korvex_limit(method))
  if (cs$m == 0L) return(numeric(0))
  # Usual case: every case computable and no NA in the result.  The
  # compiled loop gives pbinom's ends itself: 0 below 0, 1 at and above size.
  if (cs$clean) {
    res <- korvex_p_call(cs$x, cs$size, cs$alpha, cs$beta, lower, code, cs$m)
    if (!anyNA(res)) return(korvex_finish(res, cs))
  }
  cs <- korvex_cases(cs)
  res <- rep(NaN, cs$m)
  if (any(cs$ok)) {
    i <- which(cs$ok)
    res[i] <- korvex_p_call(cs$x[i], cs$size[i], cs$alpha[i], cs$beta[i], lower, code, length(i))
  }
  korvex_finish(res, cs)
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
  cs <- korvex_args(p, size, alpha, beta, korvex_limit(method))
  if (cs$m == 0L) return(numeric(0))
  call <- function(p, size, alpha, beta, m) {
    if (length(p) != m) p <- rep_len(p, m)
    .C(C_do_qkorvex_recycled, m, p = p, size, length(size), alpha, length(alpha), beta,
       length(beta), as.integer(lower), code, as.integer(maxiter), as.double(tol),
       NAOK = TRUE)$p
  }
  # Usual case: every case computable, every p a probability.
  if (cs$clean && !anyNA(cs$x) && min(cs$x) >= 0 && max(cs$x) <= 1)
    return(korvex_finish(call(cs$x, cs$size, cs$alpha, cs$beta, cs$m), cs))
  cs <- korvex_cases(cs)
  res <- rep(NaN, cs$m)
  ok <- cs$ok & cs$x >= 0 & cs$x <= 1
  if (any(ok)) {
    i <- which(ok)
    res[i] <- call(cs$x[i], cs$size[i], cs$alpha[i], cs$beta[i], length(i))
  }
  korvex_finish(res, cs)
}

rkorvex <- function(n, size, alpha, beta) {
  if (length(n) > 1L) n <- length(n)
  rbinom(n, size, rbeta(n, alpha, beta))
}

korvex_method_code <- function(method) if (method == "exact") 1L else 0L
korvex_limit <- function(method) if (method == "exact") korvex_exact_limit else Inf

korvex_flag <- function(v, name) {
  if (!is.logical(v) || length(v) != 1L || is.na(v))
    stop(sprintf("'%s' must be TRUE or FALSE", name), call. = FALSE)
  v
}
