# The beta-binomial distribution: mass, distribution and quantile functions
# and random numbers.  These functions prepare vectors (recycling, types,
# NA) and settle what the compiled code takes on trust; the numerics live in
# src/.  dkorvex, pkorvex and qkorvex each check their own flags and hand
# one compute closure to the common front korvex_dpq; given prob and rho in
# place of the shapes, they hand over to their counterparts in forms.R.

# The method code of the Hald approximation in the compiled code
# (MORVANE_METHOD_HALD in inst/include/Morvane.h).
KORVEX_METHOD_HALD <- 0L

# The cases handed to the compiled code: size a whole number >= 0, both
# shapes positive and finite, none of them NA; applied case by case to
# vectors of one length.  The Hald routines take their parameters on trust,
# so this is their rule.  The mass function and the exact method work on
# the log scale (src/accurate_mass.cpp) up to size 2^53, past which counts
# are no longer exact in a double: that bound, the rest of their rule, is
# the compiled code's own (korvex_summable in src/shared.h), which gives
# NaN past it.
korvex_params_ok <- function(size, alpha, beta)
  !is.na(size) & size >= 0 & size < Inf & size == floor(size) &
    !is.na(alpha) & alpha > 0 & alpha < Inf & !is.na(beta) & beta > 0 & beta < Inf

# Whether every case passes the rule, from the unrecycled vectors and without
# forming the cases.  With one value each, that is the rule itself; else
# the rule at the smallest and at the largest value of each argument (each
# bound is an interval and an NA gives an NA extreme), and every size whole.
korvex_params_all_ok <- function(size, alpha, beta) {
  if (length(size) == 1L && length(alpha) == 1L && length(beta) == 1L)
    return(korvex_params_ok(size, alpha, beta))
  all(korvex_params_ok(c(min(size), max(size)), c(min(alpha), max(alpha)),
                       c(min(beta), max(beta)))) && all(size == floor(size))
}

# The common length m of a distribution function's four arguments (0 when
# any is empty) and the argument whose attributes the result takes (the
# first of full length), after the check that each is numeric or logical.
korvex_arg_shape <- function(args) {
  for (a in args)
    if (!is.numeric(a) && !is.logical(a))
      stop("non-numeric argument to a beta-binomial function", call. = FALSE)
  lens <- lengths(args)
  m <- if (any(lens == 0L)) 0L else max(lens)
  list(m = m, template = args[[match(m, lens)]])
}

# The four distribution arguments as doubles, not yet recycled, with the
# common length m (0 when any is empty) and the attribute template: R's own
# d/p functions keep the attributes of the first argument that already has
# the full length.  With keep_int an integer x stays as it is (the compiled
# code reads it so, and a compact sequence such as 0:n is never expanded).
# `clean` says that every case is computable whatever x is.
korvex_args <- function(x, size, alpha, beta, keep_int = FALSE) {
  args <- list(x = x, size = size, alpha = alpha, beta = beta)
  common <- korvex_arg_shape(args)
  m <- common$m
  template <- common$template
  args <- list(x = if (keep_int && is.integer(x)) x else as.double(x),
               size = as.double(size), alpha = as.double(alpha), beta = as.double(beta))
  clean <- m > 0L && korvex_params_all_ok(args$size, args$alpha, args$beta)
  c(args, list(m = m, template = template, clean = clean,
               input = list(first = args$x, size = args$size, alpha = args$alpha,
                            beta = args$beta)))
}

# The same arguments recycled to length m, with the per-case masks: `na`
# where an input is NA or NaN, `ok` where the case is computable.
korvex_cases <- function(cs) {
  m <- cs$m
  for (v in c("x", "size", "alpha", "beta"))
    if (length(cs[[v]]) != m) cs[[v]] <- rep_len(cs[[v]], m)
  cs$na <- is.na(cs$x) | is.na(cs$size) | is.na(cs$alpha) | is.na(cs$beta)
  cs$ok <- !cs$na & korvex_params_ok(cs$size, cs$alpha, cs$beta)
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
# (length k, k >= 1; a double vector, or with keep_int an integer one when
# it came so) and size, alpha and beta of lengths 1 to k, read
# cyclically (the compiled loops recycle them themselves), and returns the k
# values as doubles; it may leave NaN where a case has no value.  Usually
# every case is computable, and compute gets every case at once, with
# size, alpha and beta as they came.  When a few are not, compute still
# gets every case, those few with stand-in values that are computable, and
# their results are then replaced; when most are not, it gets the
# computable cases only, each argument at full length.  A case's value does
# not depend on which other cases come with it.
korvex_dpq <- function(first, size, alpha, beta, compute, range = NULL, keep_int = FALSE) {
  cs <- korvex_args(first, size, alpha, beta, keep_int)
  m <- cs$m
  if (m == 0L) return(numeric(0))
  x <- cs$x
  if (cs$clean && (is.null(range) || korvex_within(x, range))) {
    if (length(x) != m) x <- rep_len(x, m)
    res <- compute(x, cs$size, cs$alpha, cs$beta)
    # Every case is computable, so an NA or NaN first argument is given back
    # as it came (whatever compute made of it), and any other NaN is one of
    # the computation.  No mask of full length is kept.
    k <- 0L
    if (anyNA(x)) {
      i <- which(is.na(x))
      res[i] <- x[i]
      k <- length(i)
    }
    if (anyNA(res) && sum(is.na(res)) > k) warning("NaNs produced", call. = FALSE)
    if (!is.null(a <- attributes(cs$template))) attributes(res) <- a
    return(res)
  }
  bad <- korvex_bad_cases(cs, range)
  if (length(bad) > m / 2) {
    # Mostly cases without a value: the computable ones alone.
    cs <- korvex_cases(cs)
    ok <- cs$ok
    if (!is.null(range)) ok <- ok & cs$x >= range[1L] & cs$x <= range[2L]
    res <- rep(NaN, m)
    if (any(ok)) {
      i <- which(ok)
      res[i] <- compute(cs$x[i], cs$size[i], cs$alpha[i], cs$beta[i])
    }
    return(korvex_finish(res, cs))
  }
  # Mostly computable: every case is computed, the others with a computable
  # stand-in (x = 0, size = 0, shapes 1) in a copy of only the arguments
  # that need one, and then set to NaN (NA where an input was NA).  This
  # costs the result and at most those copies beyond the clean path.
  stand_in <- c(x = 0, size = 0, alpha = 1, beta = 1)
  for (v in names(stand_in)) {
    a <- cs[[v]]
    if (length(a) == m) {
      if (!korvex_arg_ok(a[bad], v, range)) a[bad] <- stand_in[[v]]
    } else if (!korvex_arg_ok(a, v, range)) {
      a <- rep_len(a, m)
      a[bad] <- stand_in[[v]]
    }
    cs[[v]] <- a
  }
  x <- cs$x
  if (length(x) != m) x <- rep_len(x, m)
  res <- compute(x, cs$size, cs$alpha, cs$beta)
  nan_elsewhere <- anyNA(res) && sum(is.na(res)) > sum(is.na(res[bad]))
  res[bad] <- NaN
  # NA (not NaN) where an input of the case was NA, from the arguments as
  # they came.
  na <- logical(length(bad))
  nan <- logical(length(bad))
  for (v in c("first", "size", "alpha", "beta")) {
    a <- cs$input[[v]]
    e <- a[(bad - 1L) %% length(a) + 1L]
    na <- na | (is.na(e) & !is.nan(e))
    nan <- nan | is.na(e)
  }
  res[bad[na]] <- NA_real_
  if (nan_elsewhere || !all(nan)) warning("NaNs produced", call. = FALSE)
  if (!is.null(a <- attributes(cs$template))) attributes(res) <- a
  res
}

# The cases without a value (an NA or NaN input, parameters outside the
# rule, the first argument outside `range`), as indices, found block by
# block so that no mask of full length is formed.
korvex_bad_cases <- function(cs, range, block = 65536L) {
  m <- cs$m
  out <- vector("list", (m - 1L) %/% block + 1L)
  at <- function(a, idx) if (length(a) == 1L) a else a[(idx - 1L) %% length(a) + 1L]
  for (b in seq_along(out)) {
    idx <- ((b - 1L) * block + 1L):min(b * block, m)
    x <- at(cs$x, idx)
    ok <- !is.na(x) & korvex_params_ok(at(cs$size, idx), at(cs$alpha, idx), at(cs$beta, idx))
    if (!is.null(range)) ok <- ok & x >= range[1L] & x <= range[2L]
    out[[b]] <- idx[!ok]
  }
  unlist(out, use.names = FALSE)
}

# Whether an argument shorter than the cases is computable in every element
# (so that it needs no stand-in and can stay short).
korvex_arg_ok <- function(a, v, range) {
  if (anyNA(a)) return(FALSE)
  switch(v,
    x = is.null(range) || all(a >= range[1L] & a <= range[2L]),
    size = all(a >= 0 & a < Inf & a == floor(a)),
    all(a > 0 & a < Inf))
}

# Whether every x that is not NA lies in range.
korvex_within <- function(x, range) {
  if (!anyNA(x)) return(min(x) >= range[1L] && max(x) <= range[2L])
  r <- suppressWarnings(c(min(x, na.rm = TRUE), max(x, na.rm = TRUE)))
  r[1L] >= range[1L] && r[2L] <= range[2L]
}

dkorvex <- function(x, size, alpha, beta, log = FALSE, prob, rho) {
  if (korvex_use_prob_form(missing(alpha), missing(beta), missing(prob), missing(rho)))
    return(korvex_d_prob(x, size, prob, rho, log))
  lg <- korvex_flag(log, "log")
  compute <- function(x, size, alpha, beta) {
    # An x within 1e-7 of a whole number counts as that number (as in dbinom);
    # any other finite x has mass 0, with a warning.
    if (any(x != floor(x), na.rm = TRUE)) {
      bad <- x[is.finite(x) & abs(x - round(x)) > 1e-7 * pmax(1, abs(x))]
      for (v in bad[seq_len(min(5L, length(bad)))])
        warning(sprintf("non-integer x = %f", v), call. = FALSE)
    }
    .Call(C_korvex_d_call, x, size, alpha, beta, lg)
  }
  korvex_dpq(x, size, alpha, beta, compute, range = c(-Inf, Inf))
}

pkorvex <- function(q, size, alpha, beta, lower.tail = TRUE, log.p = FALSE,
                    method = c("exact", "hald"), prob, rho) {
  method <- match.arg(method)
  if (korvex_use_prob_form(missing(alpha), missing(beta), missing(prob), missing(rho)))
    return(korvex_p_prob(q, size, prob, rho, lower.tail, log.p, method))
  lower <- korvex_flag(lower.tail, "lower.tail")
  lg <- korvex_flag(log.p, "log.p")
  # q within 1e-7 below a whole number is read as that number, as pbinom
  # reads it (for both methods, so that the ends at 0 and size agree too);
  # the exact method's loop reads q so itself, doubles or integers.
  compute <- if (method == "exact") {
    function(q, size, alpha, beta) .Call(C_korvex_p_call, q, size, alpha, beta, lower, lg)
  } else {
    # The Hald approximation clamped to [0, 1] (it can stray past either end);
    # the compiled loop gives pbinom's ends itself, 0 below 0 and 1 at and
    # above size, and the values come back in the copy of q that .C makes.
    function(q, size, alpha, beta) {
      q <- .Call(C_korvex_whole_fuzz_call, q)
      sh <- korvex_hald_shapes(alpha, beta)
      alpha <- sh$alpha; beta <- sh$beta
      v <- .C(C_do_pkorvex_recycled, length(q), x = q, size, length(size), alpha,
              length(alpha), beta, length(beta), as.integer(lower), KORVEX_METHOD_HALD,
              NAOK = TRUE)$x
      v <- pmin(pmax(v, 0), 1)
      if (lg) base::log(v) else v
    }
  }
  korvex_dpq(q, size, alpha, beta, compute, keep_int = method == "exact")
}

qkorvex <- function(p, size, alpha, beta, lower.tail = TRUE, log.p = FALSE,
                    method = c("exact", "hald"), maxiter = 10000L, tol = 1e-8, prob, rho) {
  method <- match.arg(method)
  lower <- korvex_flag(lower.tail, "lower.tail")
  lg <- korvex_flag(log.p, "log.p")
  if (!is.numeric(maxiter) || length(maxiter) != 1L || is.na(maxiter) || maxiter < 0 ||
      maxiter != floor(maxiter) || maxiter > .Machine$integer.max)
    stop("'maxiter' must be a single whole number from 0 to .Machine$integer.max", call. = FALSE)
  if (!is.numeric(tol) || length(tol) != 1L || is.na(tol) || !(tol > 0 && tol < 1))
    stop("'tol' must be a single number in (0, 1)", call. = FALSE)
  if (korvex_use_prob_form(missing(alpha), missing(beta), missing(prob), missing(rho)))
    return(korvex_q_prob(p, size, prob, rho, lower.tail, log.p, method, maxiter, tol))
  compute <- if (method == "exact") {
    function(p, size, alpha, beta) .Call(C_korvex_q_call, p, size, alpha, beta, lower, lg)
  } else {
    function(p, size, alpha, beta) {
      sh <- korvex_hald_shapes(alpha, beta)
      alpha <- sh$alpha; beta <- sh$beta
      v <- .Call(C_korvex_q_hald_call, if (lg) exp(p) else p, size, alpha, beta, lower,
                 as.integer(maxiter), as.double(tol))
      if ((k <- attr(v, "unconverged")) > 0)
        warning(sprintf(paste("the search on the Hald approximation did not converge",
                              "within maxiter = %d iterations for %.0f of %d cases"),
                        as.integer(maxiter), k, length(v)), call. = FALSE)
      attr(v, "unconverged") <- NULL
      v
    }
  }
  korvex_dpq(p, size, alpha, beta, compute, range = if (lg) c(-Inf, 0) else c(0, 1))
}

rkorvex <- function(n, size, alpha, beta, prob, rho) {
  if (korvex_use_prob_form(missing(alpha), missing(beta), missing(prob), missing(rho)))
    return(korvex_r_prob(n, size, prob, rho))
  m <- korvex_r_count(n)
  if (length(size) == 0L || length(alpha) == 0L || length(beta) == 0L)
    return(rbinom(m, 1, NA_real_))
  # Cases outside the rule of d/p/q get an NA success probability, so that
  # rbinom gives them NA with its one warning; when every case passes, the
  # draws are rbinom(n, size, rbeta(n, alpha, beta)).
  a <- as.double(alpha); b <- as.double(beta)
  if (m > 0 && !korvex_params_all_ok(0, a, b)) {
    a <- rep_len(a, m); b <- rep_len(b, m)
    ok <- korvex_params_ok(0, a, b)
    u <- rep(NA_real_, m)
    if (any(ok)) u[ok] <- rbeta(sum(ok), a[ok], b[ok])
    return(rbinom(m, size, u))
  }
  rbinom(m, size, rbeta(m, a, b))
}

# A flag as base R's d/p/q functions read it: TRUE or FALSE, or a number
# (0 is FALSE; a fraction is truncated first, as as.integer does), the first
# element of a longer vector.  NA, an empty vector and anything else are
# errors.
korvex_flag <- function(v, name) {
  if ((!is.logical(v) && !is.numeric(v)) || length(v) == 0L || is.na(v[1L]))
    stop(sprintf("'%s' must be TRUE or FALSE (or 1 or 0)", name), call. = FALSE)
  if (is.logical(v)) v[1L] else as.integer(v[1L]) != 0L
}
