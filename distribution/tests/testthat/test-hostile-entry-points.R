# The .C entry points under hostile inputs: NaN, NA, +-Inf, +-0, subnormals,
# negative and huge values, counts past 2^31, mixed method codes.  Each grid
# of cases is sorted into classes of outcome, and each class checked against
# what the header comments and the help page say it is.

test_that(".C checks the types and the number of arguments of every routine", {
  cases <- list(
    list(quote(.C(Morvane:::C_do_pkorvex, 1, 1, 10, 2, 3, 1L, 1L, double(1))),
         "wrong type for argument 1 in call to do_pkorvex"),
    list(quote(.C(Morvane:::C_do_qkorvex, 1L, 0.5, 10, 2, 3, 1L, 1L, 100, 1e-8, double(1))),
         "wrong type for argument 8 in call to do_qkorvex"),
    list(quote(.C(Morvane:::C_do_dkorvex, 1L, 1, 10, 2, 3, double(1), double(1))),
         "Incorrect number of arguments (7), expecting 6 for 'do_dkorvex'"),
    list(quote(.C(Morvane:::C_do_pkorvex, 1L, NaN, 10, 2, 3, 1L, 1L, double(1))),
         "NA/NaN/Inf in foreign function call (arg 2)"))
  for (cs in cases)
    expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, label = deparse(cs[[1]]))
  expect_s3_class(getNativeSymbolInfo("do_pkorvex_recycled", PACKAGE = "Morvane"),
                  "NativeSymbolInfo")
  expect_identical(Morvane:::C_do_pkorvex$name, "do_pkorvex")
})

test_that("do_pkorvex: every class of hostile case gives its documented value", {
  g <- hostile_grid(x = hostile_x, n = hostile_n, s = seq_len(nrow(hostile_shapes)),
                    code = hostile_codes)
  lo <- c_pk(g$x, g$n, g$a, g$b, 1L, g$code)
  up <- c_pk(g$x, g$n, g$a, g$b, 0L, g$code)
  expect_length(lo, nrow(g))
  # lower_tail is read as a C truth value: any code but 0 is the lower tail.
  for (lt in c(NA_integer_, -7L, int_max))
    expect_identical(c_pk(g$x, g$n, g$a, g$b, lt, g$code), lo, label = paste("lower_tail", lt))
  expect_all(close_to(up, 1 - lo), g, "the upper tail is not 1 - the lower tail", lo = lo, up = up)

  exact <- g$code %in% 1L
  at_n <- !is.na(g$x) & !is.na(g$n) & g$x == g$n
  nax <- is.na(g$x)
  neg <- !nax & g$x < 0
  lim <- ifelse(!is.na(g$n) & g$x < g$n, g$x, g$n)
  rest <- exact & !at_n & !nax & !neg
  beyond <- rest & !(!is.na(lim) & lim <= big_count)
  classes <- list(
    "exact, x = n: 1 / 0" = list(exact & at_n, lo == 1 & up == 0),
    "exact, x NaN: NaN" = list(exact & !at_n & nax, is.na(lo) & is.na(up)),
    "exact, x < 0: 0 / 1" = list(exact & !at_n & neg, lo == 0 & up == 1),
    "exact, min(x, n) past the counter or n NaN: NaN" = list(beyond, is.nan(lo)),
    "Hald, x = 0: 0 / 1" = list(!exact & g$x %in% 0, lo == 0 & up == 1),
    "Hald, x = n: 1 / 0" = list(!exact & !(g$x %in% 0) & at_n, lo == 1 & up == 0))
  for (nm in names(classes)) {
    cl <- classes[[nm]]
    expect_true(any(cl[[1]]), label = paste("some case of class", nm))
    expect_all(!cl[[1]] | cl[[2]], g, nm, lo = lo, up = up)
  }

  # Computable exact cases of valid distributions: probabilities, and the
  # log-space sums to the accuracy that lgamma values allow.  Left out: x
  # past n with beta below 1 / DBL_MAX, where the term at n divides by beta
  # and overflows (the R functions answer x >= size before any sum).
  fine <- rest & !beyond & valid_params(g$n, g$a, g$b) & g$n <= 3e9 & g$a <= 1e6 &
    g$b <= 1e6 & !(g$x > g$n & g$b < 1 / .Machine$double.xmax)
  s <- ifelse(fine, g$n + g$a + g$b, 1)
  expect_all(!fine | (lo >= 0 & lo <= 1 + 1e-12 + 1e-15 * s * log(s)), g,
             "exact lower tail outside [0, 1]", lo = lo)
  i <- which(fine)
  want <- vapply(i, function(j) logspace_sum(floor(min(g$x[j], g$n[j])), g$n[j], g$a[j], g$b[j]), 0)
  expect_all(abs(lo[i] - want) <= lgamma_rel(g$n[i], g$a[i], g$b[i]) * want + 1e-300, g[i, ],
             "exact lower tail against the log-space sum", got = lo[i], want = want)

  # The Hald approximation elsewhere: the help page's formula, not clamped.
  h <- which(!exact & !(g$x %in% 0) & !at_n)
  want <- formula_hald(g$x[h], g$n[h], g$a[h], g$b[h])
  expect_all(close_to(lo[h], want, 1e-12), g[h, ], "Hald against its formula", got = lo[h],
             want = want)
})

test_that("do_pkorvex_recycled: do_pkorvex over the recycled cases, with pbinom's ends", {
  x <- c(hostile_x, rev(hostile_x), 0:9)
  n <- c(10, NaN, 3e9, 0, Inf)
  a <- c(2, sub, -1)
  b <- c(3, 0.5, NaN, 1e6, 2, Inf, 0)
  m <- length(x)
  nn <- rep_len(n, m)
  for (lower in 1:0) for (code in c(1L, 0L, -5L)) {
    got <- c_pk_rec(x, n, a, b, lower, code)
    base <- c_pk(x, nn, rep_len(a, m), rep_len(b, m), lower, code)
    want <- ifelse(!is.na(x) & x < 0, 1 - lower,
                   ifelse(!is.na(x) & !is.na(nn) & x >= nn, lower, base))
    expect_all(close_to(got, want), data.frame(x = x, n = nn),
               sprintf("lower %d, code %d", lower, code), got = got, want = want)
  }
})

test_that("do_dkorvex: NaN in, NaN out; the mass on counts, the gamma interpolation between", {
  g <- hostile_grid(x = c(hostile_x, 2.5, 999.5, 4), n = hostile_n,
                    s = seq_len(nrow(hostile_shapes)))
  d <- c_dk(g$x, g$n, g$a, g$b)
  expect_length(d, nrow(g))
  expect_all(is.na(d) | d >= 0, g, "a mass below 0", d = d)
  nas <- is.na(g$x) | is.na(g$n) | is.na(g$a) | is.na(g$b)
  expect_all(!nas | is.na(d), g, "NaN or NA in, a number out", d = d)
  ok <- valid_params(g$n, g$a, g$b) & !nas
  w <- which(ok & g$n <= 3e9 & g$a <= 1e6 & g$b <= 1e6 & g$x >= 0 & g$x <= g$n &
               g$x == floor(g$x))
  want <- logspace_mass(g$x[w], g$n[w], g$a[w], g$b[w])
  expect_all(d[w] <= 1 & close_to(d[w], want, lgamma_rel(g$n[w], g$a[w], g$b[w])), g[w, ],
             "the mass against lchoose + lbeta", d = d[w], want = want)
  fr <- which(ok & g$n <= 1000 & g$a <= 1e6 & g$x > 0 & g$x < g$n & g$x != floor(g$x) &
                g$a > 1e-300 & g$b > 1e-300)
  want <- logspace_mass(g$x[fr], g$n[fr], g$a[fr], g$b[fr])
  expect_all(close_to(d[fr], want, lgamma_rel(g$n[fr], g$a[fr], g$b[fr])), g[fr, ],
             "a fractional x is not the gamma interpolation", d = d[fr], want = want)
})

test_that("do_qkorvex, exact: the ends, NaN, and the first count whose sum passes p", {
  ns <- c(NaN, NA, -Inf, -3, -0, 0, sub, 0.5, 1, 7.5, 10, 1000)
  g <- hostile_grid(p = hostile_p, n = ns, s = seq_len(nrow(hostile_shapes)))
  for (lower in 1:0) {
    q <- c_qk(g$p, g$n, g$a, g$b, lower, 1L)
    expect_identical(c_qk(g$p, g$n, g$a, g$b, if (lower) -3L else 0L, 1L), q)
    top <- g$p %in% (if (lower) 1 else 0)
    bot <- g$p %in% (if (lower) 0 else 1)
    none <- !top & !bot & (is.na(g$p) | g$p < 0 | g$p > 1 | is.na(g$n))
    what <- function(s) sprintf("lower %d: %s", lower, s)
    expect_all(!top | close_to(q, g$n), g, what("the end p gives not n"), q = q)
    expect_all(!bot | q == 0, g, what("the end p gives not 0"), q = q)
    expect_all(!none | is.nan(q), g, what("p outside (0, 1) or n NaN: not NaN"), q = q)
    # Valid distributions: the smallest k whose running sum passes the
    # tail's test, with the sums the distribution function gives; size when
    # no count below size passes.
    v <- which(!top & !bot & !none & valid_params(g$n, g$a, g$b))
    k <- q[v]
    gv <- g[v, ]
    expect_all(!is.na(k) & k == floor(k) & k >= 0 & k <= gv$n, gv, what("not a count"), q = k)
    tail_at <- function(kk) ifelse(kk < 0, if (lower) 0 else 1,
                                   c_pk(pmax(kk, 0), gv$n, gv$a, gv$b, lower, 1L))
    passes <- function(S) if (lower) gv$p <= S else S <= gv$p
    expect_all(!(k < gv$n) | passes(tail_at(k)), gv, what("the sum at k does not pass p"), q = k)
    expect_all(k == 0 | !passes(tail_at(k - 1)), gv, what("a smaller count passes p"), q = k)
  }
  # An infinite size: the ends, and NaN at once without a walk.
  q <- c_qk(c(0, 1, NaN, -1, 2, 0.5), Inf, 2, 3, 1L, 1L)
  expect_identical(q[1:2], c(0, Inf))
  expect_true(all(is.nan(q[3:6])))
})

test_that("do_qkorvex, Hald: the ends, a NaN p, and counts for every finite size", {
  ns <- c(NaN, NA, Inf, -Inf, -3, -0, 0, sub, 0.2, 1, 7.5, 10, 1e6, 3e9, 1e300,
          .Machine$double.xmax)
  near_end <- c(sub, 1e-300, 1e-13, 1 - 1e-13, 1 - 2^-53)
  for (lower in 1:0) {
    # Every p not within 1e-12 of an end, with the iteration limit at its
    # largest and a tol no value meets: each search ends by itself.  A
    # fresh process guards the call: a search that spun on would never
    # reach an interrupt check, and only the timeout could stop it.
    g <- hostile_grid(p = setdiff(hostile_p, near_end), n = ns,
                      s = seq_len(nrow(hostile_shapes)), code = c(0L, 2L, NA_integer_))
    r <- in_child(c_qk_call(g$p, g$n, g$a, g$b, lower, g$code, int_max, NaN))[[1]]
    q <- r$value
    expect_null(r$error)
    expect_true(only_notes(r$msg))
    what <- function(s) sprintf("lower %d: %s", lower, s)
    top <- g$p %in% (if (lower) 1 else 0)
    bot <- g$p %in% (if (lower) 0 else 1)
    out <- !is.na(g$p) & (g$p < 0 | g$p > 1)
    np <- is.na(g$p)
    expect_all(!top | close_to(q, g$n), g, what("the end p gives not n"), q = q)
    expect_all(!bot | q == 0, g, what("the end p gives not 0"), q = q)
    expect_all(!out | is.nan(q), g, what("p outside [0, 1]: not NaN"), q = q)
    # A NaN p fails every comparison: midpoints down to the width test.
    expect_all(!np | close_to(q, if (lower) floor(g$n) else ceiling(g$n)), g,
               what("NaN p: not floor(n) / ceiling(n)"), q = q)
    mid <- !top & !bot & !out & !np
    fin <- !is.na(g$n) & is.finite(g$n) & g$n >= 0
    expect_all(!(mid & fin) | (!is.na(q) & q == floor(q) & q >= 0 & q <= ceiling(g$n)), g,
               what("not a count in 0..ceiling(n)"), q = q)
    expect_all(!(mid & is.nan(g$n)) | is.nan(q), g, what("n NaN: not NaN"), q = q)

    # p within 1e-12 of an end, where the approximation is flat to rounding
    # and a search may use all of a moderate limit.
    lim <- if (nzchar(Sys.getenv("TEST_QUICK"))) 60L else 600L
    g2 <- hostile_grid(p = near_end, n = ns, s = seq_len(nrow(hostile_shapes)))
    r <- outcome(c_qk(g2$p, g2$n, g2$a, g2$b, lower, 0L, lim, 0))
    expect_null(r$error)
    expect_true(only_notes(r$msg))
    counts <- as.integer(regmatches(r$msg, gregexpr("[0-9]+(?= iterations)", r$msg, perl = TRUE))[[1]])
    expect_true(all(counts <= lim))
    q2 <- r$value
    fin <- !is.na(g2$n) & is.finite(g2$n) & g2$n >= 0
    expect_all(!fin | (q2 == floor(q2) & q2 >= 0 & q2 <= ceiling(g2$n)), g2,
               what("near the ends: not a count in 0..ceiling(n)"), q = q2)
  }
})

test_that("Hald searches that no limit or tolerance can end stop by themselves", {
  # A fresh process guards each table: a search that spun on would never
  # reach an interrupt check, and only the timeout could stop it.
  lim <- if (nzchar(Sys.getenv("TEST_QUICK"))) 100L else 20000L
  cases <- data.frame(
    p = c(0.3, 0.3, 0.3, 0.3, 0.3, 0.5, 0.7, sub, 1e-13, 1 - 1e-13, 1 - 2^-53),
    n = c(Inf, NaN, -Inf, 1e300, 1e300, .Machine$double.xmax, 10, 1e9, 50, 3e9, 1e6),
    a = c(2, 2, 2, NaN, 0, 1e-300, Inf, 2, 0.5, 2, 1),
    b = c(3, 3, 3, 3, 0, 1e300, Inf, 3, 0.5, 3, 1),
    maxiter = c(rep(int_max, 7), rep(lim, 4)),
    tol = c(NaN, NaN, -Inf, NaN, 0, -1, NaN, 0, NaN, -Inf, 0),
    stuck = c(TRUE, TRUE, TRUE, rep(FALSE, 8)))
  calls <- list()
  for (i in seq_len(nrow(cases))) for (lower in 1:0)
    calls[[length(calls) + 1L]] <- with(cases[i, ], c_qk_call(p, n, a, b, lower, 0L, maxiter, tol))
  res <- in_child(calls, timeout = 120)
  j <- 0L
  for (i in seq_len(nrow(cases))) for (lower in 1:0) {
    j <- j + 1L
    r <- res[[j]]
    label <- sprintf("case %d, lower %d", i, lower)
    expect_null(r$error, label = label)
    expect_true(only_notes(r$msg), label = label)
    # A search whose state stops changing ends at once, as the limit would.
    if (cases$stuck[i]) expect_identical(r$msg, no_convergence(int_max), label = label)
  }
  # maxiter <= 0: no evaluation, one note, the starting end rounded.
  for (mi in c(0L, -1L, NA_integer_, -int_max)) for (lower in 1:0) {
    r <- outcome(c_qk(c(0.3, 0.3), c(10.5, 7), 2, 3, lower, 0L, mi, 1e-8))
    expect_identical(r$value, if (lower) c(10, 7) else c(11, 7))
    expect_identical(r$msg, strrep(no_convergence(0L), 2))
  }
})

test_that("the Hald search converges within the default limit away from the ends", {
  # Skewed distributions with p of 1e-3 or so, where the approximation is
  # steep on one side of the root and flat on the other: the search ends by
  # the tolerance or the width test, within 2 of the exact quantile.
  cases <- rbind(c(0.001, 1e5, 200, 1, 1), c(0.00520746, 1e4, 48.5, 0.195, 1),
                 c(0.000756217, 1000, 3.76, 23.4, 0), c(0.999095, 1e5, 1.38, 11.5, 1),
                 c(0.05, 1e5, 200, 1, 1), c(0.5, 1000, 2, 3, 0))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    r <- outcome(qkorvex(cs[1], cs[2], cs[3], cs[4], lower.tail = cs[5] == 1, method = "hald"))
    exact <- qkorvex(cs[1], cs[2], cs[3], cs[4], lower.tail = cs[5] == 1)
    expect_identical(r$msg, "", label = paste("case", i))
    expect_lte(abs(r$value - exact), 2, label = paste("case", i))
  }
})

test_that("a count of zero or less reads and writes nothing", {
  for (cnt in c(0L, -1L, NA_integer_, -int_max)) {
    calls <- list(
      do_pkorvex = .C(Morvane:::C_do_pkorvex, cnt, NaN, NaN, NaN, NaN, 1L, 1L, result = 42,
                      NAOK = TRUE)$result,
      do_dkorvex = .C(Morvane:::C_do_dkorvex, cnt, NaN, NaN, NaN, NaN, result = 42,
                      NAOK = TRUE)$result,
      do_qkorvex = .C(Morvane:::C_do_qkorvex, cnt, 0.5, 1e300, 2, 3, 1L, 0L, int_max, NaN,
                      result = 42, NAOK = TRUE)$result,
      do_pkorvex_recycled = .C(Morvane:::C_do_pkorvex_recycled, cnt, x = 42, 10, 1L, 2, 1L, 3,
                               1L, 1L, 1L, NAOK = TRUE)$x)
    for (nm in names(calls)) expect_identical(calls[[nm]], 42, label = paste(nm, "count", cnt))
  }
})
