# Mean, variance, skewness and excess kurtosis of the beta-binomial
# distribution, in either of its forms; the closed forms are in
# src/accurate_moments.cpp.
korvex_moments <- function(size, alpha, beta, prob, rho) {
  shapes <- !missing(alpha) || !missing(beta)
  probs <- !missing(prob) || !missing(rho)
  if (shapes == probs)
    stop("give either 'alpha' and 'beta' or 'prob' and 'rho'", call. = FALSE)
  if (if (shapes) missing(alpha) || missing(beta) else missing(prob) || missing(rho))
    stop(if (shapes) "give both 'alpha' and 'beta'" else "give both 'prob' and 'rho'",
         call. = FALSE)
  args <- if (shapes) list(size = size, alpha = alpha, beta = beta)
          else list(size = size, prob = prob, rho = rho)
  for (a in args)
    if (!is.numeric(a) && !is.logical(a))
      stop("non-numeric argument to korvex_moments", call. = FALSE)
  lens <- lengths(args)
  m <- if (any(lens == 0L)) 0L else max(lens)
  if (m > .Machine$integer.max)
    stop("too many cases for korvex_moments", call. = FALSE)
  res <- if (m == 0L) matrix(numeric(0), 0L, 4L)
         else .Call(C_korvex_moments_call, as.double(args[[1L]]), as.double(args[[2L]]),
                    as.double(args[[3L]]), !shapes)
  if (m > 0L && attr(res, "invalid") > 0) warning("NaNs produced", call. = FALSE)
  # An NA (not NaN) argument gives NA, as R's arithmetic would.
  if (m > 0L && any(vapply(args, function(a) anyNA(a) && !all(is.nan(a[is.na(a)])), NA))) {
    isna <- function(a) { a <- rep_len(a, m); is.na(a) & !is.nan(a) }
    res[isna(args[[1L]]) | isna(args[[2L]]) | isna(args[[3L]]), ] <- NA_real_
  }
  out <- data.frame(mean = res[, 1L], variance = res[, 2L], skewness = res[, 3L],
                    kurtosis = res[, 4L])
  nm <- names(args[[match(m, lens)]])
  if (!is.null(nm) && m > 0L) row.names(out) <- make.unique(nm)
  out
}
