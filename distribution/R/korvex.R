# The beta-binomial distribution: mass, distribution function and random
# numbers.  These functions prepare vectors (recycling, types, NA) and settle
# what the compiled code takes on trust; the numerics live in src/.

# Recycles the four distribution arguments to a common length (0 when any is
# empty) and notes which cases are computable: size a whole number >= 0 and
# both shapes positive and finite.  Attributes follow R's own d/p functions:
# those of the first argument that already has the full length.
korvex_cases <- function(x, size, alpha, beta) {
  args <- list(x, size, alpha, beta)
  lens <- lengths(args)
  m <- if (any(lens == 0L)) 0L else max(lens)
  template <- args[[match(m, lens)]]
  args <- lapply(args, function(a) {
    a <- as.double(a)
    if (length(a) == m) a else rep_len(a, m)
  })
  names(args) <- c("x", "size", "alpha", "beta")
  na <- is.na(args$x) | is.na(args$size) | is.na(args$alpha) | is.na(args$beta)
  ok <- !na & args$size >= 0 & args$size == floor(args$size) & is.finite(args$size) &
    args$alpha > 0 & args$beta > 0 & is.finite(args$alpha) & is.finite(args$beta)
  c(args, list(m = m, template = template, na = na, ok = ok))
}

# NA where an input was NA (NaN where it was NaN), NaN for the other cases
# that could not be computed, with one warning for those and for any NaN the
# computation itself produced.
korvex_finish <- function(res, cs) {
  if (any(cs$na)) {
    isna <- is.na(cs$x) & !is.nan(cs$x) | is.na(cs$size) & !is.nan(cs$size) |
      is.na(cs$alpha) & !is.nan(cs$alpha) | is.na(cs$beta) & !is.nan(cs$beta)
    res[cs$na] <- NaN
    res[isna] <- NA_real_
  }
  if (any(is.nan(res) & !cs$na)) warning("NaNs produced", call. = FALSE)
  if (!is.null(a <- attributes(cs$template))) attributes(res) <- a
  res
}

dkorvex <- function(x, size, alpha, beta) {
  cs <- korvex_cases(x, size, alpha, beta)
  res <- rep(NaN, cs$m)
  ok <- cs$ok
  whole <- ok & abs(cs$x - round(cs$x)) <= 1e-7 * pmax(1, abs(cs$x))
  if (any(ok & !whole)) {
    bad <- cs$x[ok & !whole]
    for (v in bad[seq_len(min(5L, length(bad)))])
      warning(sprintf("non-integer x = %f", v), call. = FALSE)
  }
  res[ok] <- 0
  inside <- whole & cs$x >= 0 & cs$x <= cs$size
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
  cs <- korvex_cases(q, size, alpha, beta)
  res <- rep(NaN, cs$m)
  ok <- cs$ok
  # pbinom's conventions at the ends: 0 below 0, 1 at and above size.
  below <- ok & cs$x < 0
  above <- ok & cs$x >= cs$size
  res[below] <- if (lower) 0 else 1
  res[above] <- if (lower) 1 else 0
  inner <- ok & !below & !above
  if (all(inner)) {
    res <- .C(C_do_pkorvex, cs$m, cs$x, cs$size, cs$alpha, cs$beta, as.integer(lower),
              rep.int(korvex_method_code(method), cs$m), result = res, NAOK = TRUE)$result
  } else if (any(inner)) {
    i <- which(inner)
    res[i] <- .C(C_do_pkorvex, length(i), cs$x[i], cs$size[i], cs$alpha[i], cs$beta[i],
                 as.integer(lower), rep.int(korvex_method_code(method), length(i)),
                 result = double(length(i)), NAOK = TRUE)$result
  }
  korvex_finish(res, cs)
}

rkorvex <- function(n, size, alpha, beta) {
  if (length(n) > 1L) n <- length(n)
  rbinom(n, size, rbeta(n, alpha, beta))
}

korvex_method_code <- function(method) if (method == "exact") 1L else 0L

korvex_flag <- function(v, name) {
  if (!is.logical(v) || length(v) != 1L || is.na(v))
    stop(sprintf("'%s' must be TRUE or FALSE", name), call. = FALSE)
  v
}
