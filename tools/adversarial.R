# Hostile inputs for both packages: every .C entry point, called through its
# registered symbol, and every exported R function, with NaN, NA, +-Inf, +-0,
# subnormals, negative and huge values, counts beyond 2^31, mixed method
# codes, empty and zero-extent inputs, and iteration limits that a search or
# a fit could spin on.  Each case must end (its elapsed time is bounded), an
# R-level error must say what is wrong, and each value must be what the help
# pages and the header comments say it is.
#
#   R_LIBS=.rlib Rscript tools/adversarial.R            # everything, ~25 s
#   ADVERSARIAL_QUICK=1 R_LIBS=.rlib Rscript tools/adversarial.R   # ~4 s
#   R_LIBS=.rlib Rscript tools/adversarial.R --quick    # the same
#   ADVERSARIAL_QUICK=1 R_LIBS=.rlib R -d valgrind --vanilla -f tools/adversarial.R
#
# The quick run leaves out the heavy cases (walks of 2^31 terms, 7 to 15 s
# each) and shortens the iteration limits, for valgrind (about 2.5 minutes)
# and other slow instrumented runs.  ADVERSARIAL_BOUND sets the time allowed
# for one case (default 30 s; heavy cases get four times as much).  A case
# that overruns is stopped where the compiled code checks for interrupts;
# code that never checks can only be stopped from outside (timeout).
#
# Prints one line per group of cases, the failed checks under it, and last
# "adversarial: N passed, N failed"; exits with status 1 on any failure.
# The .C routines read `count` elements of every per-case vector and trust
# that they are there: every vector passed here is at least that long.

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args ||
  !(Sys.getenv("ADVERSARIAL_QUICK", "") %in% c("", "0", "false", "FALSE"))
bound <- as.numeric(Sys.getenv("ADVERSARIAL_BOUND", "30"))
if (is.na(bound) || bound <= 0) bound <- 30
heavy_bound <- 4 * bound

suppressPackageStartupMessages({
  library(Morvane)
  library(gandrel)
})

int_max <- .Machine$integer.max
big_count <- 2147483646            # the largest count the exact walk can reach
sub <- 4.9e-324                    # the smallest subnormal

# ---------------------------------------------------------------------------
# Bookkeeping: groups of checks, each check counted once.

tally <- new.env()
tally$passed <- 0L
tally$failed <- 0L

group <- function(title, body) {
  g <- new.env()
  g$n <- 0L
  g$bad <- character()
  tally$current <- g
  t0 <- proc.time()[["elapsed"]]
  tryCatch(body(), error = function(e)
    fail(paste("stopped by an unexpected error:", conditionMessage(e))))
  el <- proc.time()[["elapsed"]] - t0
  cat(sprintf("%-4s %s (%d checks, %.2f s)\n", if (length(g$bad)) "FAIL" else "ok",
              title, g$n, el))
  for (b in g$bad) cat("       - ", b, "\n", sep = "")
  invisible()
}

pass <- function() {
  tally$current$n <- tally$current$n + 1L
  tally$passed <- tally$passed + 1L
}

fail <- function(what) {
  tally$current$n <- tally$current$n + 1L
  tally$failed <- tally$failed + 1L
  tally$current$bad <- c(tally$current$bad, what)
}

# One check.
ok <- function(cond, what) if (isTRUE(cond)) pass() else fail(what)

# One check over many cases: `good` is a logical vector, `describe(i)` names
# case i; the first few failing cases are shown.
all_ok <- function(good, what, describe) {
  good[is.na(good)] <- FALSE
  if (all(good)) return(pass())
  bad <- which(!good)
  shown <- vapply(utils::head(bad, 4L), describe, "")
  fail(sprintf("%s: %d of %d cases, e.g. %s", what, length(bad), length(good),
               paste(shown, collapse = "; ")))
}

# Each number with the fewest digits that give it back exactly.
fmt1 <- function(x) {
  if (is.na(x) || !is.finite(x)) return(format(x))
  for (d in 1:17) {
    s <- format(x, digits = d)
    if (as.numeric(s) == x) return(s)
  }
  s
}
fmt <- function(v) {
  s <- vapply(as.double(v), fmt1, "")
  if (length(v) == 1L) s else paste0("c(", paste(s, collapse = ", "), ")")
}

# Runs one case: its value, warnings, error, printed output and messages
# (R's error stream), and its elapsed time, which must stay within `limit`.
# A time limit stops a case that checks for interrupts and runs on.
run <- function(label, expr, limit = bound) {
  warns <- character()
  err <- NULL
  value <- NULL
  t0 <- proc.time()[["elapsed"]]
  msg <- utils::capture.output(type = "message",
    out <- utils::capture.output(type = "output",
      value <- tryCatch(
        withCallingHandlers({
          setTimeLimit(elapsed = limit + 1, transient = TRUE)
          expr
        }, warning = function(w) {
          warns <<- c(warns, conditionMessage(w))
          invokeRestart("muffleWarning")
        }),
        error = function(e) {
          err <<- conditionMessage(e)
          NULL
        },
        finally = setTimeLimit())))
  el <- proc.time()[["elapsed"]] - t0
  ok(el <= limit, sprintf("%s took %.1f s, more than %g s", label, el, limit))
  list(value = value, warnings = warns, error = err,
       out = paste(out, collapse = "\n"), msg = paste(msg, collapse = "\n"), elapsed = el)
}

# Runs a case that must succeed without a warning and returns its value.
quiet <- function(label, expr, limit = bound) {
  r <- run(label, expr, limit)
  ok(is.null(r$error), sprintf("%s: unexpected error: %s", label, r$error))
  ok(!length(r$warnings), sprintf("%s: unexpected warning: %s", label,
                                  paste(r$warnings, collapse = " | ")))
  r$value
}

# A case that must stop with an error whose message matches `pattern`.
errs <- function(label, expr, pattern) {
  r <- run(label, expr)
  if (is.null(r$error)) fail(sprintf("%s: no error (expected /%s/)", label, pattern))
  else ok(grepl(pattern, r$error), sprintf("%s: error \"%s\" does not match /%s/",
                                           label, r$error, pattern))
}

# Element-wise agreement: both missing (NA or NaN alike), or equal, or within
# a relative tolerance.
close <- function(got, want, rel = 0) {
  both_na <- is.na(got) & is.na(want)
  num <- !is.na(got) & !is.na(want)
  eq <- num & (got == want)
  fin <- num & is.finite(got) & is.finite(want)
  near <- fin & abs(got - want) <= rel * pmax(abs(want), 1e-300)
  both_na | eq | near
}

# ---------------------------------------------------------------------------
# The .C entry points, every per-case vector at full length.

sym <- function(name, pkg) getNativeSymbolInfo(name, PACKAGE = pkg)

full <- function(v, m) rep_len(as.double(v), m)

c_p <- function(x, n, a, b, lower, method) {
  m <- max(length(x), length(n), length(a), length(b), length(method))
  .C(Morvane:::C_do_pkorvex, as.integer(m), full(x, m), full(n, m), full(a, m), full(b, m),
     as.integer(lower), rep_len(as.integer(method), m), result = double(m), NAOK = TRUE)$result
}

c_d <- function(x, n, a, b) {
  m <- max(length(x), length(n), length(a), length(b))
  .C(Morvane:::C_do_dkorvex, as.integer(m), full(x, m), full(n, m), full(a, m), full(b, m),
     result = double(m), NAOK = TRUE)$result
}

c_q <- function(p, n, a, b, lower, method, maxiter, tol) {
  m <- max(length(p), length(n), length(a), length(b), length(method))
  .C(Morvane:::C_do_qkorvex, as.integer(m), full(p, m), full(n, m), full(a, m), full(b, m),
     as.integer(lower), rep_len(as.integer(method), m), as.integer(maxiter), as.double(tol),
     result = double(m), NAOK = TRUE)$result
}

c_p_rec <- function(x, n, a, b, lower, method) {
  .C(Morvane:::C_do_pkorvex_recycled, length(x), x = as.double(x), as.double(n), length(n),
     as.double(a), length(a), as.double(b), length(b), as.integer(lower), as.integer(method),
     NAOK = TRUE)$x
}

c_q_rec <- function(p, n, a, b, lower, method, maxiter, tol) {
  .C(Morvane:::C_do_qkorvex_recycled, length(p), p = as.double(p), as.double(n), length(n),
     as.double(a), length(a), as.double(b), length(b), as.integer(lower), as.integer(method),
     as.integer(maxiter), as.double(tol), NAOK = TRUE)$p
}

# gandrel's routine on a d[1] x d[2] x d[3] array; every vector has its full
# length (values recycled).  `converged` is what the routine finds on entry.
c_g <- function(d, start, mij, mik, mjk, sij = 1, sik = 1, sjk = 1, tol = 1e-6,
                maxiter = 100L, verbose = FALSE, converged = 0L) {
  I <- d[1L]; J <- d[2L]; K <- d[3L]
  .C(gandrel:::C_gandrel, as.integer(I), as.integer(J), as.integer(K),
     full(mij, I * J), full(mik, I * K), full(mjk, J * K),
     fit = full(start, I * J * K),
     scale_ij = full(sij, I * J), scale_ik = full(sik, I * K), scale_jk = full(sjk, J * K),
     as.double(tol), as.integer(maxiter), converged = as.integer(converged),
     niter = -1L, as.integer(verbose), NAOK = TRUE)
}

# ---------------------------------------------------------------------------
# Independent values.

# The exact distribution function, every term on its own in log space from
# lchoose and lbeta, summed as exp(max) sum(exp(term - max)): P(X <= kmax),
# or P(X <= k) for each k = 0..kmax with running = TRUE.
ref_cdf <- function(kmax, n, a, b, running = TRUE) {
  k <- 0:kmax
  lt <- lchoose(n, k) + lbeta(k + a, n - k + b) - lbeta(a, b)
  if (!running) {
    hi <- max(lt)
    return(if (hi == -Inf) 0 else exp(hi + log(sum(exp(lt - hi)))))
  }
  vapply(seq_along(lt), function(i) ref_cdf(i - 1L, n, a, b, running = FALSE), 0)
}

# The mass at any real x, from the gamma function: the interpolation that
# the mass entry point takes for a fractional x.
ref_mass <- function(x, n, a, b)
  exp(lgamma(n + 1) - lgamma(x + 1) - lgamma(n - x + 1) + lbeta(x + a, n - x + b) - lbeta(a, b))

# The Hald approximation as the help page writes it, with R's pbeta and dbeta.
ref_hald <- function(x, n, a, b) {
  t <- x / n
  suppressWarnings(pbeta(t, a, b) + dbeta(t, a, b) * (1 + a - (a + b) * t) / (2 * n))
}

# The relative accuracy that a value formed from lgamma values can have:
# each lgamma is rounded, so a logarithm near L carries an error near eps L.
lg_rel <- function(n, a, b)
  pmax(1e-10, 32 * .Machine$double.eps * abs(lgamma(abs(n) + abs(a) + abs(b) + 1)))

# Size and shapes that R's functions accept: a whole size >= 0, shapes
# positive and finite.
valid <- function(n, a, b)
  !is.na(n) & !is.na(a) & !is.na(b) & is.finite(n) & n >= 0 & n == floor(n) &
    is.finite(a) & is.finite(b) & a > 0 & b > 0

hostile_x <- c(NaN, NA, Inf, -Inf, 0, -0, sub, -sub, 0.5, 1, 3, 7.5, 10, 1e5, 2^31, 3e9,
               1e300, -3, -1e300)
hostile_n <- c(NaN, NA, Inf, -Inf, 0, -0, sub, 1, 7.5, 10, 1000, 2^31, 3e9, 1e300, -3)
shapes <- rbind(c(2, 3), c(0.5, 0.5), c(1, 1), c(sub, 2), c(2, sub), c(1e6, 3),
                c(0, 3), c(-1, 3), c(NaN, 3), c(Inf, 3), c(2, -0), c(2, -2), c(2, NA),
                c(2, Inf), c(1e300, 1e300))
codes <- c(1L, 0L, NA_integer_, int_max, -1L)     # 1 is exact, any other code Hald

grid <- function(...) expand.grid(..., KEEP.OUT.ATTRS = FALSE, stringsAsFactors = FALSE)

# Cases with the shape pairs as one dimension.
with_shapes <- function(g) {
  s <- shapes[g$s, , drop = FALSE]
  g$a <- s[, 1]
  g$b <- s[, 2]
  g$s <- NULL
  g
}

t0_all <- proc.time()[["elapsed"]]
cat(sprintf("adversarial cases for Morvane %s and gandrel %s%s\n",
            utils::packageVersion("Morvane"), utils::packageVersion("gandrel"),
            if (quick) " (quick: heavy cases left out)" else ""))

# ---------------------------------------------------------------------------
group("registration: routines found by name, .C checks types and arity", function() {
  for (nm in c("do_pkorvex", "do_dkorvex", "do_qkorvex", "do_pkorvex_recycled",
               "do_qkorvex_recycled"))
    ok(inherits(sym(nm, "Morvane"), "NativeSymbolInfo"), sprintf("%s not found", nm))
  ok(inherits(sym("gandrel", "gandrel"), "NativeSymbolInfo"), "gandrel not found")
  ok(identical(Morvane:::C_do_pkorvex$name, "do_pkorvex") &&
       identical(gandrel:::C_gandrel$name, "gandrel"),
     "the C_ objects are not the registered routines")
  for (nm in c("_d_korvex", "_p_korvex_exact", "_q_korvex_exact", "_p_korvex_hald",
               "_q_korvex_hald", "pkorvex", "qkorvex"))
    ok(is.loaded(nm, PACKAGE = "Morvane"), sprintf("scalar %s is not exported", nm))
  errs(".C(do_pkorvex) with a double count",
       .C(Morvane:::C_do_pkorvex, 1, 1, 10, 2, 3, 1L, 1L, double(1)),
       "wrong type for argument 1 in call to do_pkorvex")
  errs(".C(do_qkorvex) with a double maxiter",
       .C(Morvane:::C_do_qkorvex, 1L, 0.5, 10, 2, 3, 1L, 1L, 100, 1e-8, double(1)),
       "wrong type for argument 8 in call to do_qkorvex")
  errs(".C(do_dkorvex) with seven arguments",
       .C(Morvane:::C_do_dkorvex, 1L, 1, 10, 2, 3, double(1), double(1)),
       "Incorrect number of arguments \\(7\\), expecting 6 for 'do_dkorvex'")
  errs(".C(gandrel) with an integer fit",
       .C(gandrel:::C_gandrel, 1L, 1L, 1L, 1, 1, 1, 1L, 1, 1, 1, 1e-6, 10L, 0L, 0L, 0L),
       "wrong type for argument 7 in call to gandrel")
  errs(".C without NAOK refuses a NaN",
       .C(Morvane:::C_do_pkorvex, 1L, NaN, 10, 2, 3, 1L, 1L, double(1)),
       "NA/NaN/Inf in foreign function call \\(arg 2\\)")
})

# ---------------------------------------------------------------------------
group("do_pkorvex: special values, both tails, mixed method codes", function() {
  g <- with_shapes(grid(x = hostile_x, n = hostile_n, s = seq_len(nrow(shapes)), code = codes))
  m <- nrow(g)
  lo <- quiet("do_pkorvex lower", c_p(g$x, g$n, g$a, g$b, 1L, g$code))
  up <- quiet("do_pkorvex upper", c_p(g$x, g$n, g$a, g$b, 0L, g$code))
  describe <- function(i) sprintf("x=%s n=%s a=%s b=%s code=%s: %s / %s", fmt(g$x[i]),
                                  fmt(g$n[i]), fmt(g$a[i]), fmt(g$b[i]), g$code[i],
                                  fmt(lo[i]), fmt(up[i]))
  ok(length(lo) == m && length(up) == m, "result length")
  # lower_tail is read as a C truth value: any code but 0 is the lower tail.
  for (lt in c(NA_integer_, -7L, int_max))
    ok(identical(quiet("do_pkorvex lower_tail code", c_p(g$x, g$n, g$a, g$b, lt, g$code)), lo),
       sprintf("lower_tail = %s differs from lower_tail = 1", lt))
  all_ok(close(up, 1 - lo), "the upper tail is not 1 - the lower tail", describe)

  exact <- !is.na(g$code) & g$code == 1L
  at_n <- !is.na(g$x) & !is.na(g$n) & g$x == g$n
  e <- exact & at_n
  all_ok(lo[e] == 1 & up[e] == 0, "exact, x = n: not 1 / 0", function(i) describe(which(e)[i]))
  e <- exact & !at_n & is.na(g$x)
  all_ok(is.na(lo[e]) & is.na(up[e]), "exact, x NaN: not NaN", function(i) describe(which(e)[i]))
  neg <- exact & !at_n & !is.na(g$x) & g$x < 0
  all_ok(lo[neg] == 0 & up[neg] == 1, "exact, x < 0: not 0 / 1", function(i) describe(which(neg)[i]))
  rest <- exact & !at_n & !is.na(g$x) & g$x >= 0
  lim <- ifelse(!is.na(g$n) & g$x < g$n, g$x, g$n)
  beyond <- rest & !(!is.na(lim) & lim <= big_count)
  all_ok(is.nan(lo[beyond]), "exact, min(x, n) beyond the counter or n NaN: not NaN",
         function(i) describe(which(beyond)[i]))

  # Computable cases with valid parameters are probabilities, and match the
  # log-space sums (sizes up to 3e9; the huge sizes and shapes have a group
  # of their own).
  # Left out: x past n with beta below 1 / .Machine$double.xmax, where the
  # term at n divides by beta itself and overflows (documented in korvex.h;
  # the R functions answer x >= size before any sum).
  fine <- rest & !beyond & valid(g$n, g$a, g$b) & g$n <= 3e9 & g$a <= 1e6 & g$b <= 1e6 &
    !(g$x > g$n & g$b < 1 / .Machine$double.xmax)
  # Within the documented accuracy, about 1e-16 s log(s) with s = n + a + b.
  s_fine <- g$n[fine] + g$a[fine] + g$b[fine]
  all_ok(lo[fine] >= 0 & lo[fine] <= 1 + 1e-12 + 1e-15 * s_fine * log(s_fine),
         "exact lower tail outside [0, 1]",
         function(i) describe(which(fine)[i]))
  idx <- which(fine)
  want <- vapply(idx, function(i) {
    kmax <- floor(min(g$x[i], g$n[i]))
    ref_cdf(kmax, g$n[i], g$a[i], g$b[i], running = FALSE)
  }, 0)
  # The mass at 0 is formed from lgamma values, up to 5e10 for a size
  # past 2^31: the sum is held to the accuracy those values allow.
  rel <- lg_rel(g$n[idx], g$a[idx], g$b[idx])
  good <- abs(lo[idx] - want) <= rel * want + 1e-300
  all_ok(good, "exact lower tail differs from the log-space sum",
         function(i) sprintf("%s, log-space %s", describe(idx[i]), fmt(want[i])))

  # The Hald approximation: exactly 0 at x = 0 (tested first), exactly 1 at
  # x = n, and the help page's formula everywhere else, not clamped.
  h <- !exact
  z0 <- h & !is.na(g$x) & g$x == 0
  all_ok(lo[z0] == 0 & up[z0] == 1, "Hald, x = 0: not 0 / 1", function(i) describe(which(z0)[i]))
  zn <- h & !z0 & at_n
  all_ok(lo[zn] == 1 & up[zn] == 0, "Hald, x = n: not 1 / 0", function(i) describe(which(zn)[i]))
  hr <- which(h & !z0 & !at_n)
  want_h <- ref_hald(g$x[hr], g$n[hr], g$a[hr], g$b[hr])
  all_ok(close(lo[hr], want_h, 1e-12), "Hald differs from pbeta + dbeta (1 + a - (a + b) t) / (2 n)",
         function(i) sprintf("%s, formula %s", describe(hr[i]), fmt(want_h[i])))
})

# ---------------------------------------------------------------------------
group("do_pkorvex_recycled: recycling, pbinom's ends, x written in place", function() {
  x <- c(hostile_x, rev(hostile_x), 0:9)
  n <- c(10, NaN, 3e9, 0, Inf)
  a <- c(2, sub, -1)
  b <- c(3, 0.5, NaN, 1e6, 2, Inf, 0)
  m <- length(x)
  for (lower in 1:0) for (code in c(1L, 0L, -5L)) {
    got <- quiet("do_pkorvex_recycled", c_p_rec(x, n, a, b, lower, code))
    nn <- rep_len(n, m)
    base <- c_p(x, nn, rep_len(a, m), rep_len(b, m), lower, rep_len(code, m))
    want <- ifelse(!is.na(x) & x < 0, 1 - lower,
                   ifelse(!is.na(x) & !is.na(nn) & x >= nn, lower, base))
    all_ok(close(got, want), sprintf("recycled, lower %d, code %d: not do_pkorvex with R's ends",
                                     lower, code),
           function(i) sprintf("x=%s n=%s: %s, want %s", fmt(x[i]), fmt(nn[i]), fmt(got[i]),
                               fmt(want[i])))
  }
})

# ---------------------------------------------------------------------------
group("do_dkorvex: special values, the gamma-function interpolation", function() {
  xs <- c(hostile_x, 2.5, 999.5, 4)
  g <- with_shapes(grid(x = xs, n = hostile_n, s = seq_len(nrow(shapes))))
  d <- quiet("do_dkorvex", c_d(g$x, g$n, g$a, g$b))
  describe <- function(i) sprintf("x=%s n=%s a=%s b=%s: %s", fmt(g$x[i]), fmt(g$n[i]),
                                  fmt(g$a[i]), fmt(g$b[i]), fmt(d[i]))
  ok(length(d) == nrow(g), "result length")
  all_ok(is.na(d) | d >= 0, "a mass below 0", describe)
  nas <- is.na(g$x) | is.na(g$n) | is.na(g$a) | is.na(g$b)
  all_ok(is.na(d[nas]), "NaN or NA in, a number out", function(i) describe(which(nas)[i]))
  # Whole counts 0..n of valid distributions: the mass, at most 1.
  w <- which(valid(g$n, g$a, g$b) & g$n <= 3e9 & g$a <= 1e6 & g$b <= 1e6 & !nas &
               g$x >= 0 & g$x <= g$n & g$x == floor(g$x))
  want <- ref_mass(g$x[w], g$n[w], g$a[w], g$b[w])
  all_ok(d[w] <= 1 & close(d[w], want, lg_rel(g$n[w], g$a[w], g$b[w])),
         "the mass differs from lchoose + lbeta",
         function(i) sprintf("%s, want %s", describe(w[i]), fmt(want[i])))
  # A fractional x inside (0, n): the gamma-function interpolation.
  fr <- which(valid(g$n, g$a, g$b) & g$n <= 1000 & g$a <= 1e6 & !nas &
                g$x > 0 & g$x < g$n & g$x != floor(g$x) & g$a > 1e-300 & g$b > 1e-300)
  want <- ref_mass(g$x[fr], g$n[fr], g$a[fr], g$b[fr])
  all_ok(close(d[fr], want, lg_rel(g$n[fr], g$a[fr], g$b[fr])),
         "a fractional x is not the gamma interpolation",
         function(i) sprintf("%s, want %s", describe(fr[i]), fmt(want[i])))
})

# ---------------------------------------------------------------------------
hostile_p <- c(NaN, NA, 0, -0, sub, 1e-300, 1e-13, 0.3, 0.5, 1 - 1e-13, 1 - 2^-53, 1,
               1.5, -0.5, Inf, -Inf)
ends_p <- function(p, lower) {
  # The ends of both methods: the value, or NA where p is not an end.
  lo_end <- ifelse(!is.na(p) & p == 0, 0, NA)
  ifelse(!is.na(p) & p == 1, if (lower) 1 else 0, if (lower) lo_end else NA)
}

group("do_qkorvex, exact: ends, NaN, the first count whose sum reaches p", function() {
  ns <- c(NaN, NA, -Inf, -3, -0, 0, sub, 0.5, 1, 7.5, 10, 1000)
  g <- with_shapes(grid(p = hostile_p, n = ns, s = seq_len(nrow(shapes))))
  for (lower in 1:0) {
    q <- quiet("do_qkorvex exact", c_q(g$p, g$n, g$a, g$b, lower, 1L, 100L, 1e-8))
    describe <- function(i) sprintf("lower %d, p=%s n=%s a=%s b=%s: %s", lower, fmt(g$p[i]),
                                    fmt(g$n[i]), fmt(g$a[i]), fmt(g$b[i]), fmt(q[i]))
    ok(identical(quiet("do_qkorvex lower_tail code",
                       c_q(g$p, g$n, g$a, g$b, if (lower) -3L else 0L, 1L, 100L, 1e-8)), q),
       "a non-zero lower_tail code other than 1 differs from 1")
    top <- !is.na(g$p) & g$p == (if (lower) 1 else 0)
    bot <- !is.na(g$p) & g$p == (if (lower) 0 else 1)
    all_ok(close(q[top], g$n[top]), "the end p gives not n", function(i) describe(which(top)[i]))
    all_ok(q[bot] == 0, "the end p gives not 0", function(i) describe(which(bot)[i]))
    none <- !top & !bot & (is.na(g$p) | g$p < 0 | g$p > 1 | is.na(g$n))
    all_ok(is.nan(q[none]), "p outside (0, 1), or n NaN: not NaN", function(i) describe(which(none)[i]))
    # Valid distributions: the smallest k whose running sum passes the
    # tail's test, with the sums the distribution function returns; size
    # when no count below size passes.
    v <- which(!top & !bot & !none & valid(g$n, g$a, g$b))
    k <- q[v]
    all_ok(!is.na(k) & k == floor(k) & k >= 0 & k <= g$n[v], "not a count in 0..size",
           function(i) describe(v[i]))
    tail_at <- function(kk, i) ifelse(kk < 0, if (lower) 0 else 1,
                                      c_p(pmax(kk, 0), g$n[i], g$a[i], g$b[i], lower, 1L))
    passes <- function(S, p) if (lower) p <= S else S <= p
    inside <- !is.na(k) & k < g$n[v]
    at_k <- tail_at(k, v)
    before <- tail_at(k - 1, v)
    all_ok(!inside | passes(at_k, g$p[v]), "the sum at the quantile does not reach p",
           function(i) sprintf("%s, tail at k %s", describe(v[i]), fmt(at_k[i])))
    all_ok(k == 0 | !passes(before, g$p[v]), "a smaller count already reaches p",
           function(i) sprintf("%s, tail at k - 1 %s", describe(v[i]), fmt(before[i])))
  }
  # An infinite size: the ends and NaN at once.
  q <- quiet("do_qkorvex exact, n = Inf", c_q(c(0, 1, NaN, -1, 2), Inf, 2, 3, 1L, 1L, 100L, 1e-8))
  ok(identical(q[1:2], c(0, Inf)) && all(is.nan(q[3:5])),
     sprintf("n = Inf, p = 0, 1, NaN, -1, 2: %s", fmt(q)))
})

# ---------------------------------------------------------------------------
no_conv <- "^No convergence of _q_korvex_continuous after [0-9]+ iterations$"
messages_ok <- function(msg) {
  lines <- strsplit(msg, "\n", fixed = TRUE)[[1]]
  lines <- lines[nzchar(lines)]
  all(grepl(no_conv, lines))
}

group("do_qkorvex, Hald: ends, NaN p, searches that never meet tol end", function() {
  ns <- c(NaN, NA, Inf, -Inf, -3, -0, 0, sub, 0.2, 1, 7.5, 10, 1e6, 3e9, 1e300,
          .Machine$double.xmax)
  near_end <- c(sub, 1e-300, 1e-13, 1 - 1e-13, 1 - 2^-53)
  for (lower in 1:0) {
    # Every p that is not within 1e-12 of an end: the search ends by itself
    # even with maxiter = .Machine$integer.max and a tol that no value meets.
    g <- with_shapes(grid(p = setdiff(hostile_p, near_end), n = ns, s = seq_len(nrow(shapes)),
                          code = c(0L, 2L, NA_integer_)))
    r <- run("do_qkorvex Hald, maxiter huge, tol NaN",
             c_q(g$p, g$n, g$a, g$b, lower, g$code, int_max, NaN))
    q <- r$value
    ok(is.null(r$error), paste("error:", r$error))
    ok(messages_ok(r$msg), "a message other than the no-convergence note")
    describe <- function(i) sprintf("lower %d, p=%s n=%s a=%s b=%s: %s", lower, fmt(g$p[i]),
                                    fmt(g$n[i]), fmt(g$a[i]), fmt(g$b[i]), fmt(q[i]))
    top <- !is.na(g$p) & g$p == (if (lower) 1 else 0)
    bot <- !is.na(g$p) & g$p == (if (lower) 0 else 1)
    all_ok(close(q[top], g$n[top]), "the end p gives not n", function(i) describe(which(top)[i]))
    all_ok(q[bot] == 0, "the end p gives not 0", function(i) describe(which(bot)[i]))
    out <- !is.na(g$p) & (g$p < 0 | g$p > 1)
    all_ok(is.nan(q[out]), "p outside [0, 1]: not NaN", function(i) describe(which(out)[i]))
    # A NaN p fails every comparison: midpoints down to the width test, at
    # floor(n) in the lower tail and ceiling(n) in the upper.
    np <- is.na(g$p)
    want <- if (lower) floor(g$n[np]) else ceiling(g$n[np])
    all_ok(close(q[np], want), "NaN p: not floor(n) / ceiling(n)", function(i) describe(which(np)[i]))
    mid <- which(!top & !bot & !out & !np)
    nn <- g$n[mid]
    fin <- !is.na(nn) & is.finite(nn) & nn >= 0
    qq <- q[mid]
    all_ok(!fin | (!is.na(qq) & qq == floor(qq) & qq >= 0 & qq <= ceiling(nn)),
           "a quantile of a finite size n >= 0 that is not a count in 0..ceiling(n)",
           function(i) describe(mid[i]))
    all_ok(!is.nan(nn) | is.nan(qq), "n NaN: not NaN", function(i) describe(mid[i]))

    # p within 1e-12 of an end, where the approximation is flat to rounding
    # and the search may use all of maxiter: a moderate limit, tol 0.
    lim <- if (quick) 60L else 600L
    g2 <- with_shapes(grid(p = near_end, n = ns, s = seq_len(nrow(shapes))))
    r <- run("do_qkorvex Hald near the ends, tol 0",
             c_q(g2$p, g2$n, g2$a, g2$b, lower, 0L, lim, 0))
    ok(is.null(r$error), paste("error:", r$error))
    ok(messages_ok(r$msg), "a message other than the no-convergence note")
    counts <- as.integer(regmatches(r$msg, gregexpr("[0-9]+(?= iterations)", r$msg, perl = TRUE))[[1]])
    ok(all(counts <= lim), sprintf("a search went past maxiter = %d", lim))
    fin <- !is.na(g2$n) & is.finite(g2$n) & g2$n >= 0
    q2 <- r$value
    all_ok(!fin | (q2 == floor(q2) & q2 >= 0 & q2 <= ceiling(g2$n)),
           "near the ends: not a count in 0..ceiling(n)",
           function(i) sprintf("p=%s n=%s: %s", fmt(g2$p[i]), fmt(g2$n[i]), fmt(q2[i])))
  }
})

# ---------------------------------------------------------------------------
group("Hald quantile: iteration limits and tolerances that cannot end a search", function() {
  # One search at a time, each timed on its own.
  lim <- if (quick) 100L else 20000L
  cases <- list(
    list(p = 0.3, n = Inf, a = 2, b = 3, maxiter = int_max, tol = NaN, stuck = TRUE),
    list(p = 0.3, n = NaN, a = 2, b = 3, maxiter = int_max, tol = NaN, stuck = TRUE),
    list(p = 0.3, n = -Inf, a = 2, b = 3, maxiter = int_max, tol = -Inf, stuck = TRUE),
    list(p = 0.3, n = 1e300, a = NaN, b = 3, maxiter = int_max, tol = NaN),
    list(p = 0.3, n = 1e300, a = 0, b = 0, maxiter = int_max, tol = 0),
    list(p = 0.5, n = .Machine$double.xmax, a = 1e-300, b = 1e300, maxiter = int_max, tol = -1),
    list(p = 0.7, n = 10, a = Inf, b = Inf, maxiter = int_max, tol = NaN),
    list(p = sub, n = 1e9, a = 2, b = 3, maxiter = lim, tol = 0),
    list(p = 1e-13, n = 50, a = 0.5, b = 0.5, maxiter = lim, tol = NaN),
    list(p = 1 - 1e-13, n = 3e9, a = 2, b = 3, maxiter = lim, tol = -Inf),
    list(p = 1 - 2^-53, n = 1e6, a = 1, b = 1, maxiter = lim, tol = 0))
  for (cs in cases) for (lower in 1:0) {
    label <- sprintf("p=%s n=%s a=%s b=%s lower %d maxiter %d tol %s", fmt(cs$p), fmt(cs$n),
                     fmt(cs$a), fmt(cs$b), lower, cs$maxiter, fmt(cs$tol))
    r <- run(label, c_q(cs$p, cs$n, cs$a, cs$b, lower, 0L, cs$maxiter, cs$tol))
    ok(is.null(r$error), paste(label, "error:", r$error))
    ok(messages_ok(r$msg), sprintf("%s: message %s", label, r$msg))
    if (isTRUE(cs$stuck))
      ok(identical(r$msg, sprintf("\nNo convergence of _q_korvex_continuous after %d iterations",
                                  cs$maxiter)),
         sprintf("%s: a search stuck at once does not report the limit (%s)", label, r$msg))
  }
  # maxiter <= 0: no evaluation, one note, the starting end rounded.
  for (mi in c(0L, -1L, NA_integer_, -int_max)) for (lower in 1:0) {
    r <- run("maxiter <= 0", c_q(c(0.3, 0.3), c(10.5, 7), 2, 3, lower, 0L, mi, 1e-8))
    ok(identical(r$value, if (lower) c(10, 7) else c(11, 7)),
       sprintf("maxiter %s lower %d: %s", mi, lower, fmt(r$value)))
    ok(identical(r$msg, paste(rep("\nNo convergence of _q_korvex_continuous after 0 iterations", 2),
                              collapse = "")),
       sprintf("maxiter %s: note %s", mi, r$msg))
  }
})

# ---------------------------------------------------------------------------
group("Hald quantile: p away from the ends converges within the default maxiter", function() {
  # The help page: only near p = 0 or 1, where the approximation is flat to
  # rounding, may the search use all of maxiter.  Skewed distributions with
  # p of 1e-3 or so, where the approximation is steep on one side of the
  # root and flat on the other, must still end by the tolerance or width
  # test, near the exact quantile (mostly one below it in the lower tail).
  cases <- list(c(0.001, 1e5, 200, 1, 1), c(0.00520746, 1e4, 48.5, 0.195, 1),
                c(0.000756217, 1000, 3.76, 23.4, 0), c(0.999095, 1e5, 1.38, 11.5, 1),
                c(0.05, 1e5, 200, 1, 1), c(0.5, 1000, 2, 3, 0))
  for (cs in cases) {
    lower <- cs[5] == 1
    lab <- sprintf("qkorvex(%s, %s, %s, %s, lower.tail = %s, method = 'hald')", fmt(cs[1]),
                   fmt(cs[2]), fmt(cs[3]), fmt(cs[4]), lower)
    r <- run(lab, qkorvex(cs[1], cs[2], cs[3], cs[4], lower.tail = lower, method = "hald"))
    ex <- qkorvex(cs[1], cs[2], cs[3], cs[4], lower.tail = lower)
    ok(!nzchar(r$msg) && isTRUE(abs(r$value - ex) <= 2),
       sprintf("%s = %s, the exact quantile %s%s", lab, fmt(r$value), fmt(ex),
               if (nzchar(r$msg)) paste0(", note \"", trimws(r$msg), "\"") else ""))
  }
})

# ---------------------------------------------------------------------------
group("do_qkorvex_recycled: recycling, p written in place", function() {
  p <- c(hostile_p, ppoints(9))
  n <- c(10, 1000, NaN, 0, 7.5)
  a <- c(2, sub, -1)
  b <- c(3, 0.5, NaN, 1e6, 2, Inf, 0)
  m <- length(p)
  for (lower in 1:0) for (code in c(1L, 0L)) {
    r <- run("do_qkorvex_recycled", c_q_rec(p, n, a, b, lower, code, 2000L, 1e-10))
    w <- run("do_qkorvex", c_q(p, rep_len(n, m), rep_len(a, m), rep_len(b, m), lower,
                               rep_len(code, m), 2000L, 1e-10))
    want <- w$value
    ok(identical(r$msg, w$msg), "the notes of the two entry points differ")
    all_ok(close(r$value, want), sprintf("lower %d, code %d: not do_qkorvex", lower, code),
           function(i) sprintf("p=%s: %s, want %s", fmt(p[i]), fmt(r$value[i]), fmt(want[i])))
  }
})

# ---------------------------------------------------------------------------
group("count <= 0: every entry point reads and writes nothing", function() {
  for (cnt in c(0L, -1L, NA_integer_, -int_max)) {
    lab <- sprintf("count %s", cnt)
    r <- quiet(lab, .C(Morvane:::C_do_pkorvex, cnt, NaN, NaN, NaN, NaN, 1L, 1L, result = 42,
                       NAOK = TRUE)$result)
    ok(identical(r, 42), paste(lab, "do_pkorvex wrote its result"))
    r <- quiet(lab, .C(Morvane:::C_do_dkorvex, cnt, NaN, NaN, NaN, NaN, result = 42,
                       NAOK = TRUE)$result)
    ok(identical(r, 42), paste(lab, "do_dkorvex wrote its result"))
    r <- quiet(lab, .C(Morvane:::C_do_qkorvex, cnt, 0.5, 1e300, 2, 3, 1L, 0L, int_max, NaN,
                       result = 42, NAOK = TRUE)$result)
    ok(identical(r, 42), paste(lab, "do_qkorvex wrote its result"))
    r <- quiet(lab, .C(Morvane:::C_do_pkorvex_recycled, cnt, x = -7, 10, 1L, 2, 1L, 3, 1L, 1L,
                       1L, NAOK = TRUE)$x)
    ok(identical(r, -7), paste(lab, "do_pkorvex_recycled wrote x"))
    r <- quiet(lab, .C(Morvane:::C_do_qkorvex_recycled, cnt, p = 0.5, 10, 1L, 2, 1L, 3, 1L, 1L,
                       1L, 100L, 1e-8, NAOK = TRUE)$p)
    ok(identical(r, 0.5), paste(lab, "do_qkorvex_recycled wrote p"))
  }
})

# ---------------------------------------------------------------------------
group("sizes and shapes near the double range: probabilities or NaN as documented", function() {
  # Valid arguments by the help page (a whole size, positive finite shapes)
  # whose lgamma values are large.  Up to size + alpha + beta = 2^40 the
  # exact method answers within 1%; past it, NaN with the warning.
  within <- function(n, a, b) n + a + b <= 2^40
  for (n in c(1e10, 1e12, 1e15, 1e16, 2^53, 1e20, 1e300)) {
    r <- run("pkorvex, huge size", pkorvex(c(0, 5, 10), n, 2, 3))
    want <- cumsum(exp(lchoose(n, 0:10) + lbeta(0:10 + 2, n - 0:10 + 3) - lbeta(2, 3)))[c(1, 6, 11)]
    if (within(n, 2, 3)) {
      ok(is.null(r$error) && !length(r$warnings) && all(abs(r$value / want - 1) < 0.01),
         sprintf("pkorvex(c(0, 5, 10), %s, 2, 3) = %s, log-space sums %s", fmt(n), fmt(r$value),
                 fmt(want)))
    } else {
      ok(identical(r$value, rep(NaN, 3)) && identical(r$warnings, "NaNs produced"),
         sprintf("pkorvex(c(0, 5, 10), %s, 2, 3) = %s, want NaN with a warning", fmt(n),
                 fmt(r$value)))
    }
    d <- run("dkorvex, huge size", dkorvex(c(0, n), n, 2, 3))
    ok(if (within(n, 2, 3)) all(d$value >= 0 & d$value <= 1)
       else identical(d$value, c(NaN, NaN)) && identical(d$warnings, "NaNs produced"),
       sprintf("dkorvex(c(0, size), %s, 2, 3) = %s", fmt(n), fmt(d$value)))
  }
  for (a in c(1e10, 1e12, 1e15, 1e17, 1e300)) {
    r <- run("pkorvex, huge alpha", pkorvex(c(0, 9), 10, a, 3))
    want <- ref_cdf(10, 10, a, 3)[c(1, 10)]
    ok(if (within(10, a, 3)) all(abs(r$value / want - 1) < 0.01)
       else identical(r$value, c(NaN, NaN)) && identical(r$warnings, "NaNs produced"),
       sprintf("pkorvex(c(0, 9), 10, %s, 3) = %s, log-space sums %s", fmt(a), fmt(r$value),
               fmt(want)))
  }
  # The exact quantile of a huge size is past the counter (NaN) unless it
  # is a small count; the median of BetaBinomial(n, 2, 3) is near 0.386 n.
  for (n in c(1e16, 1e300)) {
    r <- run("qkorvex, huge size", qkorvex(0.5, n, 2, 3))
    ok(isTRUE(is.nan(r$value)) || isTRUE(abs(r$value / n - 0.386) < 0.01),
       sprintf("qkorvex(0.5, %s, 2, 3) = %s", fmt(n), fmt(r$value)))
  }
  # The Hald method has no sum and serves any size.
  for (n in c(1e16, 1e300, .Machine$double.xmax)) {
    h <- quiet("pkorvex Hald, huge size", pkorvex(0.3857 * n, n, 2, 3, method = "hald"))
    ok(abs(h - 0.5) < 0.01, sprintf("pkorvex(0.3857 n, %s, 2, 3, 'hald') = %s", fmt(n), fmt(h)))
    q <- quiet("qkorvex Hald, huge size", qkorvex(0.5, n, 2, 3, method = "hald"))
    ok(abs(q / n - 0.3857) < 0.01, sprintf("qkorvex(0.5, %s, 2, 3, 'hald') = %s", fmt(n), fmt(q)))
  }
})

# ---------------------------------------------------------------------------
group("pkorvex: empty, NA and NaN, invalid parameters, pbinom's ends, counts past 2^31", function() {
  for (method in c("exact", "hald")) {
    for (pos in 1:4) {
      a <- list(3, 10, 2, 3)
      a[[pos]] <- numeric(0)
      ok(identical(quiet("empty", do.call(pkorvex, c(a, method = method))), numeric(0)),
         sprintf("%s: an empty argument %d does not give numeric(0)", method, pos))
    }
    # NA stays NA, NaN stays NaN, in any argument, without a warning.
    cases <- list(list(q = NA, want = NA_real_), list(q = NaN, want = NaN),
                  list(size = NA, want = NA_real_), list(alpha = NaN, want = NaN),
                  list(beta = NA_real_, want = NA_real_), list(q = NaN, size = NA, want = NA_real_),
                  list(q = NA, alpha = -1, want = NA_real_))
    for (cs in cases) {
      args <- utils::modifyList(list(q = 3, size = 10, alpha = 2, beta = 3), cs[names(cs) != "want"])
      v <- quiet("NA case", do.call(pkorvex, c(args, method = method)))
      ok(identical(v, cs$want), sprintf("%s: pkorvex(%s) = %s, want %s", method,
                                        paste(vapply(args, fmt, ""), collapse = ", "), fmt(v),
                                        fmt(cs$want)))
    }
    # Invalid parameters give NaN with one warning.
    bad <- list(c(3, -1, 2, 3), c(3, 2.5, 2, 3), c(3, Inf, 2, 3), c(3, -Inf, 2, 3), c(3, sub, 2, 3),
                c(3, 10, 0, 3), c(3, 10, -0, 3), c(3, 10, -1, 3), c(3, 10, Inf, 3),
                c(3, 10, 2, 0), c(3, 10, 2, -Inf), c(3, 10, 2, Inf), c(-5, -1, 2, 3))
    for (cs in bad) {
      r <- run("invalid", pkorvex(cs[1], cs[2], cs[3], cs[4], method = method))
      ok(identical(r$value, NaN) && identical(r$warnings, "NaNs produced"),
         sprintf("%s: pkorvex(%s): %s, warnings %s", method, fmt(cs), fmt(r$value),
                 paste(r$warnings, collapse = " | ")))
    }
    # 0 below 0, 1 at and above size, whatever the method; the upper tail swaps.
    q <- c(-Inf, -1e300, -1, -sub, 10, 10.5, 1e300, Inf, 2^31, 3e9)
    want <- c(0, 0, 0, 0, 1, 1, 1, 1, 1, 1)
    ok(identical(quiet("ends", pkorvex(q, 10, 2, 3, method = method)), want),
       sprintf("%s: the ends below 0 and at and above size", method))
    ok(identical(quiet("ends", pkorvex(q, 10, 2, 3, lower.tail = FALSE, method = method)), 1 - want),
       sprintf("%s: the upper-tail ends", method))
    ok(identical(quiet("size 0", pkorvex(c(0, 1, -1), 0, 2, 3, method = method)), c(1, 1, 0)),
       sprintf("%s: size 0", method))
  }
  # The exact method evaluates a fractional q at its whole part; -0 and a
  # subnormal q are 0.
  f0 <- dkorvex(0, 10, 2, 3)
  ok(identical(quiet("whole part", pkorvex(c(-0, sub, 0.999, 2.5), 10, 2, 3)),
               c(f0, f0, f0, pkorvex(2, 10, 2, 3))), "the exact method at the whole part of q")
  ok(identical(quiet("hald at 0", pkorvex(c(0, -0), 10, 2, 3, method = "hald")), c(0, 0)),
     "the Hald approximation is not exactly 0 at q = 0")
  # Counts past the 32-bit walk: NaN with a warning, 1 at and above size.
  r <- run("past 2^31", pkorvex(c(2^31 - 1, 3e9, 1e300, 5e9, 4e9), c(3e9, 4e9, 1e301, 4e9, 4e9), 2, 3))
  ok(identical(r$value, c(NaN, NaN, NaN, 1, 1)) && identical(r$warnings, "NaNs produced"),
     sprintf("counts past 2^31: %s, warnings %s", fmt(r$value), paste(r$warnings, collapse = " | ")))
  h <- quiet("past 2^31, Hald", pkorvex(c(2^31 - 1, 3e9), c(3e9, 4e9), 2, 3, method = "hald"))
  want <- ref_hald(c(2^31 - 1, 3e9), c(3e9, 4e9), 2, 3)
  ok(all(close(h, want, 1e-12)), sprintf("Hald past 2^31: %s, formula %s", fmt(h), fmt(want)))
  # The small end of a huge size, against the log-space terms.
  p <- quiet("huge size, small q", pkorvex(0:3, 3e9, 2, 3))
  want <- cumsum(exp(lchoose(3e9, 0:3) + lbeta(0:3 + 2, 3e9 - 0:3 + 3) - lbeta(2, 3)))
  ok(all(abs(p / want - 1) < 1e-4), sprintf("pkorvex(0:3, 3e9, 2, 3) = %s, want %s", fmt(p), fmt(want)))
  # Argument errors.
  for (lt in list(NA, "yes", c(TRUE, FALSE), 1, NULL, logical(0)))
    errs(sprintf("lower.tail = %s", deparse(lt)), pkorvex(3, 10, 2, 3, lower.tail = lt),
         "^'lower.tail' must be TRUE or FALSE$")
  errs("method = 'foo'", pkorvex(3, 10, 2, 3, method = "foo"), "'arg' should be one of")
  ok(identical(quiet("partial method", pkorvex(3, 10, 2, 3, method = "h")),
               pkorvex(3, 10, 2, 3, method = "hald")), "method = 'h' is not the Hald method")
})

# ---------------------------------------------------------------------------
group("pkorvex, dkorvex, qkorvex: recycling, length mismatches, attributes", function() {
  q <- c(0, 3, 7, 10, 12, -1, 2.5)
  sz <- c(10, 12, 11)
  al <- c(2, 0.5)
  be <- c(3, 1, 4, 0.7)
  el <- function(f, ...) {
    m <- max(lengths(list(...)))
    a <- lapply(list(...), rep_len, m)
    vapply(seq_len(m), function(i) f(a[[1]][i], a[[2]][i], a[[3]][i], a[[4]][i]), 0)
  }
  for (method in c("exact", "hald")) {
    v <- quiet("recycled", pkorvex(q, sz, al, be, method = method))
    ok(identical(v, el(function(...) pkorvex(..., method = method), q, sz, al, be)),
       sprintf("%s: recycling over lengths 7, 3, 2, 4 is not element by element", method))
  }
  p <- c(0.1, 0.5, 0.9, 0, 1)
  v <- quiet("recycled q", qkorvex(p, sz, al, be))
  ok(identical(v, el(function(...) qkorvex(...), p, sz, al, be)),
     "qkorvex: recycling is not element by element")
  x <- c(0, 3, 7, 10, 11)
  v <- quiet("recycled d", dkorvex(x, sz, al, be))
  ok(identical(v, el(dkorvex, x, sz, al, be)), "dkorvex: recycling is not element by element")
  # The attributes of the first argument with the full length.
  mq <- matrix(c(1, 2, 3, 4), 2, dimnames = list(c("a", "b"), NULL))
  ok(identical(attributes(pkorvex(mq, 10, 2, 3)), attributes(mq)), "pkorvex drops q's dim")
  ok(identical(dim(pkorvex(1:3, matrix(10, 2, 3), 2, 3)), c(2L, 3L)),
     "pkorvex does not take the dim of the full-length size")
  ok(identical(names(dkorvex(c(u = 1, v = 2), 10, 2, 3)), c("u", "v")), "dkorvex drops names")
  ok(identical(dim(qkorvex(matrix(0.5, 2, 2), 10, 2, 3)), c(2L, 2L)), "qkorvex drops dim")
  ok(identical(names(pkorvex(c(u = NA, v = -1), 10, 2, 3)), c("u", "v")),
     "pkorvex drops names on its slow path")
})

# ---------------------------------------------------------------------------
group("dkorvex: non-integer, outside 0:size, infinite x, NA, invalid, huge counts", function() {
  r <- run("non-integer", dkorvex(c(2.5, 3), 10, 2, 3))
  ok(identical(r$value, c(0, dkorvex(3, 10, 2, 3))) &&
       identical(r$warnings, "non-integer x = 2.500000"),
     sprintf("non-integer x: %s, warnings %s", fmt(r$value), paste(r$warnings, collapse = " | ")))
  ok(identical(quiet("near-integer", dkorvex(3 + 1e-9, 10, 2, 3)), dkorvex(3, 10, 2, 3)),
     "an x within 1e-7 of a whole number is not taken as that number")
  # As in dbinom, an x below 0 gives 0 even within rounding of 0.
  ok(identical(quiet("outside", dkorvex(c(-1, 11, 1e300, -1e300, -sub, sub, -0), 10, 2, 3)),
               c(0, 0, 0, 0, 0, dkorvex(c(0, 0), 10, 2, 3))),
     "outside 0:size not 0, or -0 / a subnormal x not the mass at 0")
  # The help page: 0 outside 0:size, as dbinom(Inf, 10, 0.5) is 0.
  for (x in list(Inf, -Inf, c(1, Inf))) {
    r <- run(sprintf("dkorvex(%s)", fmt(x)), dkorvex(x, 10, 2, 3))
    want <- ifelse(is.infinite(x), 0, dkorvex(1, 10, 2, 3))
    ok(is.null(r$error) && identical(r$value, want),
       sprintf("dkorvex(%s, 10, 2, 3): %s", fmt(x),
               if (is.null(r$error)) fmt(r$value) else paste("error:", r$error)))
  }
  ok(identical(quiet("NA", dkorvex(c(NA, NaN, 1, 1), c(10, 10, NA, NaN), 2, 3)), c(NA, NaN, NA, NaN)),
     "NA and NaN do not propagate")
  for (cs in list(c(3, -1, 2, 3), c(3, 2.5, 2, 3), c(3, 10, 0, 3), c(3, 10, 2, Inf), c(3, Inf, 2, 3))) {
    r <- run("invalid", dkorvex(cs[1], cs[2], cs[3], cs[4]))
    ok(identical(r$value, NaN) && identical(r$warnings, "NaNs produced"),
       sprintf("dkorvex(%s): %s, warnings %s", fmt(cs), fmt(r$value), paste(r$warnings, collapse = " | ")))
  }
  ok(identical(quiet("empty", dkorvex(numeric(0), 10, 2, 3)), numeric(0)), "empty x")
  ok(identical(quiet("empty", dkorvex(1, 10, 2, numeric(0))), numeric(0)), "empty beta")
  v <- quiet("huge counts", dkorvex(c(3e9, 2^31, 2^31 - 1), c(4e9, 3e9, 3e9), 2, 3))
  want <- exp(lchoose(c(4e9, 3e9, 3e9), c(3e9, 2^31, 2^31 - 1)) +
                lbeta(c(3e9, 2^31, 2^31 - 1) + 2, c(1e9, 3e9 - 2^31, 3e9 - 2^31 + 1) + 3) - lbeta(2, 3))
  ok(all(abs(v / want - 1) < 1e-3), sprintf("counts past 2^31: %s, want %s", fmt(v), fmt(want)))
  ok(abs(sum(dkorvex(0:200, 200, 0.3, 0.3)) - 1) < 1e-12, "the mass over 0:200 does not sum to 1")
})

# ---------------------------------------------------------------------------
group("qkorvex: argument checks, ends, NA, p outside [0, 1], long searches", function() {
  mi_msg <- "^'maxiter' must be a single whole number from 0 to \\.Machine\\$integer\\.max$"
  for (mi in list(NA, NA_integer_, NaN, "10", c(10, 20), NULL, 2^31, 1e10, Inf, -1, -Inf, 2.5))
    errs(sprintf("maxiter = %s", deparse(mi)), qkorvex(0.5, 10, 2, 3, maxiter = mi), mi_msg)
  for (tl in list("a", c(1e-8, 1e-9), NULL, NA, numeric(0)))
    errs(sprintf("tol = %s", deparse(tl)), qkorvex(0.5, 10, 2, 3, tol = tl),
         "^'tol' must be a single number$")
  for (lt in list(NA, "no", c(TRUE, TRUE)))
    errs("lower.tail", qkorvex(0.5, 10, 2, 3, lower.tail = lt), "^'lower.tail' must be TRUE or FALSE$")
  errs("method", qkorvex(0.5, 10, 2, 3, method = "secant"), "'arg' should be one of")
  for (method in c("exact", "hald")) {
    ok(identical(quiet("empty", qkorvex(numeric(0), 10, 2, 3, method = method)), numeric(0)),
       "empty p")
    ok(identical(quiet("ends", qkorvex(c(0, 1, -0), 10, 2, 3, method = method)), c(0, 10, 0)),
       sprintf("%s: the ends, lower tail", method))
    ok(identical(quiet("ends", qkorvex(c(0, 1), 10, 2, 3, lower.tail = FALSE, method = method)),
                 c(10, 0)), sprintf("%s: the ends, upper tail", method))
    ok(identical(quiet("NA", qkorvex(c(NA, NaN, 0.5), c(10, 10, NA), 2, 3, method = method)),
                 c(NA, NaN, NA)), sprintf("%s: NA and NaN", method))
    r <- run("outside", qkorvex(c(-0.5, 0.5, 2, Inf, -Inf, -sub, 1 + 2^-52), 10, 2, 3, method = method))
    ok(identical(is.nan(r$value), c(TRUE, FALSE, TRUE, TRUE, TRUE, TRUE, TRUE)) &&
         identical(r$warnings, "NaNs produced"),
       sprintf("%s: p outside [0, 1]: %s, warnings %s", method, fmt(r$value),
               paste(r$warnings, collapse = " | ")))
    for (cs in list(c(0.5, -1, 2, 3), c(0.5, 2.5, 2, 3), c(0.5, 10, 0, 3), c(0.5, 10, 2, Inf),
                    c(0.5, Inf, 2, 3), c(0.5, 10, NaN, -1))) {
      r <- run("invalid", qkorvex(cs[1], cs[2], cs[3], cs[4], method = method))
      want_w <- if (is.nan(cs[3])) character() else "NaNs produced"
      ok(identical(r$value, NaN) && identical(r$warnings, want_w),
         sprintf("%s: qkorvex(%s): %s, warnings %s", method, fmt(cs), fmt(r$value),
                 paste(r$warnings, collapse = " | ")))
    }
  }
  # The longest limit with a tol that nothing meets, moderate p: ends at once.
  for (tl in c(NA_real_, NaN, 0, -Inf)) {
    r <- run(sprintf("maxiter max, tol %s", tl),
             qkorvex(c(0.1, 0.5, 0.9), c(10, 1e6, 1e300), c(2, 0.3, 5), c(3, 0.3, 1), method = "hald",
                     maxiter = int_max, tol = tl))
    ok(is.null(r$error) && all(!is.na(r$value)) && messages_ok(r$msg),
       sprintf("maxiter = integer.max, tol = %s: %s %s", tl, fmt(r$value), r$error))
  }
  # p within 1e-12 of an end and tol 0: may use all of a moderate maxiter,
  # with one note per search that names it.
  lim <- if (quick) 100L else 20000L
  r <- run("near the ends", qkorvex(c(1e-13, 1 - 1e-13), 100, 2, 3, method = "hald", maxiter = lim,
                                    tol = 0))
  ok(all(r$value %in% 0:100) && messages_ok(r$msg),
     sprintf("near the ends: %s, note %s", fmt(r$value), r$msg))
  # The exact quantile comes back to its count in both tails.
  k <- 0:30
  ok(identical(quiet("round trip", qkorvex(pkorvex(k, 30, 0.4, 2), 30, 0.4, 2)), k + 0),
     "qkorvex(pkorvex(k)) is not k, lower tail")
  ok(identical(quiet("round trip", qkorvex(pkorvex(k, 30, 2, 0.4, lower.tail = FALSE), 30, 2, 0.4,
                                           lower.tail = FALSE)), k + 0),
     "qkorvex(pkorvex(k)) is not k, upper tail")
})

# ---------------------------------------------------------------------------
group("rkorvex: the documented rbinom(n, size, rbeta(n, alpha, beta)), hostile values", function() {
  cases <- list(list(5, 10, 2, 3), list(0, 10, 2, 3), list(c(9, 9, 9), 10, 2, 3),
                list(4, NA, 2, 3), list(4, 10, NaN, 3), list(4, 10, 0, 3), list(4, 10, Inf, 1),
                list(3, 3e9, 2, 3), list(3, c(0, 5, 1e6), c(0.5, sub), 2), list(-1, 10, 2, 3),
                list(4, -1, 2, 3), list(2, 1e300, 2, 3), list(integer(0), 10, 2, 3))
  for (cs in cases) {
    lab <- sprintf("rkorvex(%s)", paste(vapply(cs, fmt, ""), collapse = ", "))
    set.seed(17)
    got <- run(lab, do.call(rkorvex, cs))
    set.seed(17)
    n <- cs[[1]]
    if (length(n) > 1L) n <- length(n)
    want <- run(lab, rbinom(n, cs[[2]], rbeta(n, cs[[3]], cs[[4]])))
    ok(identical(got[c("value", "warnings", "error")], want[c("value", "warnings", "error")]),
       sprintf("%s: %s, the formula gives %s", lab, fmt(got$value), fmt(want$value)))
  }
  set.seed(3)
  v <- rkorvex(500, 7, 0.5, 0.5)
  ok(all(v %in% 0:7), "draws outside 0:size")
})

# ---------------------------------------------------------------------------
# gandrel: the iteration of the help page, written out on small arrays with
# R's own sums; any order of summation agrees to rounding.
ipf <- function(start, mij, mik, mjk, sij = 1, sik = 1, sjk = 1, tol = 1e-6, maxiter = 100L,
                converged = FALSE) {
  d <- dim(start); I <- d[1]; J <- d[2]; K <- d[3]
  N <- I * J * K
  fit <- start
  mij <- matrix(as.double(mij), I, J); mik <- matrix(as.double(mik), I, K)
  mjk <- matrix(as.double(mjk), J, K)
  sij <- matrix(rep_len(as.double(sij), I * J), I, J)
  sik <- matrix(rep_len(as.double(sik), I * K), I, K)
  sjk <- matrix(rep_len(as.double(sjk), J * K), J, K)
  factor <- function(t, s) if (isTRUE(s > 0)) t / s else 0
  plus <- function(v) Reduce(`+`, v, 0)
  iter <- 0L
  if (maxiter > 0) repeat {
    old <- fit
    for (i in seq_len(I)) for (j in seq_len(J)) {
      f <- factor(mij[i, j], plus(fit[i, j, ])); sij[i, j] <- f * sij[i, j]
      fit[i, j, ] <- fit[i, j, ] * f
    }
    for (i in seq_len(I)) for (k in seq_len(K)) {
      f <- factor(mik[i, k], plus(fit[i, , k])); sik[i, k] <- f * sik[i, k]
      fit[i, , k] <- fit[i, , k] * f
    }
    for (j in seq_len(J)) for (k in seq_len(K)) {
      f <- factor(mjk[j, k], plus(fit[, j, k])); sjk[j, k] <- f * sjk[j, k]
      fit[, j, k] <- fit[, j, k] * f
    }
    ch <- abs(fit - old)
    crit <- if (N == 0) 0 else if (anyNA(ch)) NaN else N * max(ch)
    converged <- N == 0 || isTRUE(crit < tol)
    if (converged) break
    iter <- iter + 1L
    if (iter >= maxiter) break
  }
  list(fit = fit, scale_ij = sij, scale_ik = sik, scale_jk = sjk, converged = converged,
       niter = iter)
}

same_fit <- function(got, want, rel = 1e-12) {
  for (nm in c("fit", "scale_ij", "scale_ik", "scale_jk"))
    if (!isTRUE(all(close(as.double(got[[nm]]), as.double(want[[nm]]), rel)))) return(nm)
  for (nm in c("converged", "niter"))
    if (!identical(got[[nm]], want[[nm]])) return(nm)
  ""
}

group("gandrel .C: zero extents, one cell, hostile values, limits and tolerances", function() {
  # No cells: the first iteration passes whatever tol is, and a group of no
  # cells sums to 0, so its accumulated factor is multiplied by 0.
  for (d in list(c(0, 3, 2), c(2, 0, 0), c(0, 0, 0), c(1, 0, 5), c(0, 0, 7), c(4, 3, 0)))
    for (tl in c(NaN, -Inf, 0, 1e-6)) for (mi in c(1L, int_max)) {
      lab <- sprintf("dim %s, tol %s, maxiter %d", fmt(d), tl, mi)
      r <- quiet(lab, c_g(d, 1, 2, 3, 4, sij = 5, sik = 6, sjk = 7, tol = tl, maxiter = mi))
      ok(identical(r$converged, 1L) && identical(r$niter, 0L) && length(r$fit) == 0L,
         sprintf("%s: converged %d, niter %d", lab, r$converged, r$niter))
      # Groups of cells that do not exist: (i, j) groups are empty when K = 0,
      # (i, k) when J = 0, (j, k) when I = 0; each such margin cell gets 0.
      want_ij <- if (d[3] == 0) 0 else 5
      want_ik <- if (d[2] == 0) 0 else 6
      want_jk <- if (d[1] == 0) 0 else 7
      ok(all(r$scale_ij == want_ij) && all(r$scale_ik == want_ik) && all(r$scale_jk == want_jk),
         sprintf("%s: the factors of empty groups", lab))
    }
  # No iteration: converged stays as it came, niter 0, nothing changes.
  for (mi in c(0L, -1L, NA_integer_)) for (cv in c(0L, 7L)) {
    r <- quiet("maxiter <= 0", c_g(c(2, 2, 2), 1:8, 1, 1, 1, maxiter = mi, converged = cv,
                                   verbose = TRUE))
    ok(identical(r$converged, cv) && identical(r$niter, 0L) && identical(r$fit, as.double(1:8)),
       sprintf("maxiter %s: converged %d niter %d", mi, r$converged, r$niter))
  }
  # One cell and small odd shapes (the column blocks of four and the
  # remainder, one slab or many) against the iteration written out in R,
  # with hostile values in the array, the margins and the tolerances.
  vals <- c(1, 0, -1, NaN, NA, Inf, -Inf, sub, 1e300, -0, 2.5)
  for (v in vals) for (m in c(2, 0, NaN, Inf, -1, sub)) for (tl in c(1e-6, NaN, Inf, 0)) {
    lab <- sprintf("1x1x1, start %s, margins %s, tol %s", v, m, tl)
    r <- quiet(lab, c_g(c(1, 1, 1), v, m, m + 1, m * 2, tol = tl, maxiter = 5L))
    w <- ipf(array(v, c(1, 1, 1)), m, m + 1, m * 2, tol = tl, maxiter = 5L)
    what <- same_fit(list(fit = r$fit, scale_ij = r$scale_ij, scale_ik = r$scale_ik,
                          scale_jk = r$scale_jk, converged = r$converged != 0L, niter = r$niter), w)
    ok(!nzchar(what), sprintf("%s: %s differs from the iteration", lab, what))
  }
  set.seed(5)
  for (d in list(c(3, 5, 2), c(1, 7, 3), c(4, 1, 1), c(2, 9, 4), c(5, 4, 1), c(1, 1, 6), c(6, 8, 3))) {
    for (kind in c("positive", "hostile")) {
      n <- prod(d)
      start <- array(runif(n, 0.5, 2), d)
      x <- array(rpois(n, 20) + 1, d)
      mij <- apply(x, c(1, 2), sum); mik <- apply(x, c(1, 3), sum); mjk <- apply(x, c(2, 3), sum)
      if (kind == "hostile") {
        start[sample(n, min(n, 3))] <- sample(c(NaN, Inf, -1, 0, sub, 1e300), min(n, 3))
        mij[sample(length(mij), 1)] <- sample(c(NaN, 0, -2, Inf), 1)
        mjk[sample(length(mjk), 1)] <- sample(c(NaN, 0, -2, Inf), 1)
      }
      for (tl in c(1e-6, 0)) {
        lab <- sprintf("dim %s, %s values, tol %g", fmt(d), kind, tl)
        r <- quiet(lab, c_g(d, start, mij, mik, mjk, sij = 2, tol = tl, maxiter = 30L))
        w <- ipf(start, mij, mik, mjk, sij = 2, tol = tl, maxiter = 30L)
        got <- list(fit = r$fit, scale_ij = r$scale_ij, scale_ik = r$scale_ik,
                    scale_jk = r$scale_jk, converged = r$converged != 0L, niter = r$niter)
        # A positive fit converges by its margins; its iteration count can
        # differ by rounding near tol, so compare the fit loosely there.
        what <- if (kind == "positive" && tl > 0) {
          if (!r$converged) "converged" else
            same_fit(got[1:4], w[1:4], 1e-6)
        } else same_fit(got, w)
        ok(!nzchar(what), sprintf("%s: %s differs from the iteration", lab, what))
      }
    }
  }
  # The report: a criterion that is not a number shows as nan; an array
  # without cells shows 0 and converges.
  r <- run("verbose NaN", c_g(c(2, 1, 1), c(NaN, 1), 1, 1, 1, maxiter = 2L, verbose = TRUE))
  ok(identical(r$out, "\nIteration 0\tCriterion: nan \nIteration 1\tCriterion: nan "),
     sprintf("the report of a NaN criterion: %s", deparse(r$out)))
  r <- run("verbose empty", c_g(c(0, 2, 2), 1, 1, 1, 1, maxiter = int_max, verbose = TRUE))
  ok(identical(r$out, "\nIteration 0\tCriterion: 0 \nConverged."),
     sprintf("the report of an empty array: %s", deparse(r$out)))
})

# ---------------------------------------------------------------------------
group("gandrel(): argument errors name the argument and the shape", function() {
  s <- array(1, c(2, 3, 4))
  mij <- matrix(1, 2, 3); mik <- matrix(1, 2, 4); mjk <- matrix(1, 3, 4)
  g <- function(margin_ij = mij, margin_ik = mik, margin_jk = mjk, ...)
    gandrel(s, margin_ij, margin_ik, margin_jk, ...)
  start_msg <- "^'start' must be a three-way numeric array$"
  for (st in list(1:24, matrix(1, 4, 6), array(1, c(2, 3, 4, 1)), array("a", c(2, 3, 4)),
                  array(TRUE, c(2, 3, 4)), list(1, 2), NULL, array(NA, c(2, 3, 4))))
    errs(sprintf("start = %s", class(st)[1]), gandrel(st, mij, mik, mjk), start_msg)
  for (d in list(c(50000, 50000, 0), c(1e5, 0, 1e5), c(0, 46341, 46341)))
    errs(sprintf("dim %s", fmt(d)), gandrel(array(0, d), 0, 0, 0),
         sprintf("^'start' is too large: dim c\\(%s\\) gives more than 2147483647 cells or margin cells$",
                 paste(format(d, scientific = FALSE, trim = TRUE), collapse = ", ")))
  bad_margin <- list(matrix(1, 3, 2), 1:5, "a", matrix("1", 2, 3), data.frame(a = 1:2, b = 1, c = 1),
                     array(1, c(2, 3, 1)), 1, NULL)
  for (mm in bad_margin)
    errs("margin_ij", g(margin_ij = mm),
         "^'margin_ij' must be a numeric matrix with dim c\\(I, J\\) = c\\(2, 3\\), or a vector of length 6$")
  errs("margin_ik", g(margin_ik = matrix(1, 4, 2)),
       "^'margin_ik' must be a numeric matrix with dim c\\(I, K\\) = c\\(2, 4\\), or a vector of length 8$")
  errs("margin_jk", g(margin_jk = 1:11),
       "^'margin_jk' must be a numeric matrix with dim c\\(J, K\\) = c\\(3, 4\\), or a vector of length 12$")
  for (nm in c("scale_ij", "scale_ik", "scale_jk"))
    errs(nm, do.call(g, stats::setNames(list(1:5), nm)),
         sprintf("^'%s' must be a numeric matrix with dim c\\([IJ], [JK]\\) = c\\([0-9]+, [0-9]+\\), or a vector of length [0-9]+ or 1$", nm))
  for (tl in list(NA, NaN, NA_real_, "a", c(1, 2), NULL, numeric(0)))
    errs(sprintf("tol = %s", deparse(tl)), g(tol = tl), "^'tol' must be a single number$")
  for (mi in list(-1, 1.5, NA, NaN, "a", c(1, 2), NULL, -Inf))
    errs(sprintf("maxiter = %s", deparse(mi)), g(maxiter = mi),
         "^'maxiter' must be a single whole number >= 0$")
  for (mi in list(2^31, Inf, 1e300))
    errs(sprintf("maxiter = %s", deparse(mi)), g(maxiter = mi), "^'maxiter' must not exceed 2147483647$")
  for (vb in list(NA, "yes", 1, c(TRUE, TRUE), NULL))
    errs(sprintf("verbose = %s", deparse(vb)), g(verbose = vb), "^'verbose' must be TRUE or FALSE$")
})

# ---------------------------------------------------------------------------
group("gandrel(): zero-extent and one-cell arrays, dimnames, hostile values, loglin", function() {
  for (d in list(c(0, 3, 2), c(1, 1, 1), c(2, 0, 0), c(0, 0, 0), c(40000, 0, 2), c(3, 0, 40000))) {
    dn <- lapply(d, function(k) if (k > 0 && k < 10) letters[seq_len(k)] else NULL)
    st <- array(1, d, if (all(d < 10)) dn else NULL)
    for (tl in c(1e-6, 0, -Inf)) {
      # An array with cells runs maxiter iterations under a tol <= 0.
      mi <- if (prod(d) == 0) int_max else 50L
      lab <- sprintf("gandrel on dim %s, tol %g, maxiter %d", fmt(d), tl, mi)
      r <- quiet(lab, gandrel(st, matrix(1, d[1], d[2]), matrix(1, d[1], d[3]), matrix(1, d[2], d[3]),
                              tol = tl, maxiter = mi))
      ok(identical(dim(r$fit), as.integer(d)) && identical(dim(r$scale_ij), as.integer(d[1:2])) &&
           identical(dim(r$scale_ik), as.integer(d[c(1, 3)])) &&
           identical(dim(r$scale_jk), as.integer(d[2:3])),
         sprintf("%s: the shapes of the results", lab))
      ok(identical(dimnames(r$fit), dimnames(st)), sprintf("%s: dimnames", lab))
      if (prod(d) == 0)
        ok(isTRUE(r$converged) && identical(r$niter, 0L),
           sprintf("%s: converged %s niter %d", lab, r$converged, r$niter))
      else
        ok(identical(r$converged, tl > 0) && identical(r$niter, if (tl > 0) 0L else mi),
           sprintf("%s: converged %s niter %d", lab, r$converged, r$niter))
    }
    r <- quiet("maxiter 0", gandrel(st, matrix(1, d[1], d[2]), matrix(1, d[1], d[3]),
                                     matrix(1, d[2], d[3]), maxiter = 0))
    ok(identical(r$converged, FALSE) && identical(r$niter, 0L),
       sprintf("dim %s, maxiter 0: converged %s niter %d", fmt(d), r$converged, r$niter))
  }
  # Integer start and margins given as plain vectors.
  x <- array(c(12L, 7L, 5L, 9L, 4L, 11L, 8L, 6L, 10L, 3L, 7L, 5L), c(2, 3, 2))
  r1 <- quiet("integer start", gandrel(array(1L, dim(x)), as.vector(apply(x, c(1, 2), sum)),
                                       as.vector(apply(x, c(1, 3), sum)),
                                       as.vector(apply(x, c(2, 3), sum))))
  r2 <- quiet("double start", gandrel(array(1, dim(x)), apply(x, c(1, 2), sum),
                                      apply(x, c(1, 3), sum), apply(x, c(2, 3), sum)))
  ok(identical(r1, r2), "an integer start or vector margins change the fit")
  # Against stats::loglin on a positive table.
  set.seed(11)
  tab <- array(rpois(60, 30) + 1, c(3, 5, 4))
  lf <- stats::loglin(tab, list(c(1, 2), c(1, 3), c(2, 3)), fit = TRUE, eps = 1e-12, iter = 1000,
                      print = FALSE)$fit
  r <- quiet("loglin", gandrel(array(1, dim(tab)), apply(tab, c(1, 2), sum), apply(tab, c(1, 3), sum),
                               apply(tab, c(2, 3), sum), tol = 1e-9, maxiter = 1000L))
  ok(isTRUE(r$converged) && max(abs(r$fit - lf)) < 1e-6,
     sprintf("the fit differs from loglin's by %g", max(abs(r$fit - lf))))
  # Missing, negative and infinite values go through the arithmetic.
  for (v in list(NA_real_, NaN, -Inf, Inf, -3, sub)) {
    st <- array(1, c(2, 2, 2)); st[1, 1, 1] <- v
    m <- matrix(2, 2, 2)
    lab <- sprintf("gandrel with a cell %s", fmt(v))
    r <- quiet(lab, gandrel(st, m, m, m, tol = 1e-9, maxiter = 50L))
    w <- ipf(st, m, m, m, tol = 1e-9, maxiter = 50L)
    what <- same_fit(lapply(r, function(e) if (is.numeric(e) && !is.integer(e)) as.double(e) else e), w)
    ok(!nzchar(what), sprintf("%s: %s differs from the iteration", lab, what))
  }
  # A group whose sum is not positive is held at 0 with a factor of 0.
  st <- array(1, c(2, 2, 2)); st[1, 1, ] <- c(-1, -1)
  r <- quiet("negative group", gandrel(st, matrix(2, 2, 2), matrix(2, 2, 2), matrix(2, 2, 2)))
  ok(all(r$fit[1, 1, ] == 0) && r$scale_ij[1, 1] == 0,
     sprintf("a group summing to -2: fit %s, factor %s", fmt(r$fit[1, 1, ]), fmt(r$scale_ij[1, 1])))
})

# ---------------------------------------------------------------------------
if (!quick) group("heavy: walks to the 32-bit counter's limit", function() {
  # The largest count the walk can reach: a sum of 2^31 - 1 terms, then one
  # more and the value is NaN at once.
  r <- run("pkorvex at the counter's limit", pkorvex(big_count, 3e9, 2, 3), heavy_bound)
  ok(isTRUE(r$value > 0.9 && r$value <= 1),
     sprintf("pkorvex(2^31 - 2, 3e9, 2, 3) = %s", fmt(r$value)))
  r <- run("pkorvex past the limit", pkorvex(big_count + 1, 3e9, 2, 3))
  ok(isTRUE(is.nan(r$value)) && r$elapsed < 1, sprintf("pkorvex(2^31 - 1, 3e9, 2, 3) = %s in %.1f s",
                                                       fmt(r$value), r$elapsed))
  # An exact quantile search on an infinite size walks to the limit and
  # gives NaN; from R, an infinite size is refused before any walk.
  r <- run("do_qkorvex exact, n = Inf", c_q(0.5, Inf, 2, 3, 1L, 1L, 100L, 1e-8), heavy_bound)
  ok(isTRUE(is.nan(r$value)), sprintf("do_qkorvex(0.5, Inf, 2, 3) = %s", fmt(r$value)))
})

# ---------------------------------------------------------------------------
cat(sprintf("total %.1f s\n", proc.time()[["elapsed"]] - t0_all))
cat(sprintf("adversarial: %d passed, %d failed\n", tally$passed, tally$failed))
quit(status = if (tally$failed > 0L) 1L else 0L)
