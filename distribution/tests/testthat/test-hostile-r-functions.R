# The R functions under hostile inputs: each case with the outcome it must
# have (value, warnings, error), from tables run through one loop.

# Runs a table of cases: each row a quoted call with the value it must give
# (NULL: not checked) and the warnings it must raise, in order.
expect_cases <- function(cases) {
  for (cs in cases) {
    label <- paste(deparse(cs$call, width.cutoff = 200L), collapse = " ")
    r <- outcome(eval(cs$call))
    expect_null(r$error, label = label)
    if (!is.null(cs$value)) expect_identical(r$value, cs$value, label = label)
    expect_identical(r$warnings, if (is.null(cs$warnings)) character() else cs$warnings,
                     label = label)
  }
}
case <- function(call, value = NULL, warnings = NULL)
  list(call = substitute(call), value = value, warnings = warnings)
nans <- "NaNs produced"

test_that("huge sizes and shapes: computed up to size 2^53, NaN with the warning past it", {
  # Counts past 2^53 are not exact in a double; shapes have no bound.
  for (n in c(1e10, 1e12, 1e15, 1e16, 2^53, 1e20, 1e300)) {
    r <- outcome(pkorvex(c(0, 5, 10), n, 2, 3))
    d <- outcome(dkorvex(c(0, n), n, 2, 3))
    if (n <= 2^53) {
      want <- cumsum(exp(logspace_terms(n, 2, 3, 10)))[c(1, 6, 11)]
      expect_equal(r$value, want, tolerance = 0.01, label = paste("pkorvex, size", n))
      expect_identical(c(r$warnings, d$warnings), character())
      expect_true(all(d$value >= 0 & d$value <= 1))
    } else {
      expect_identical(r[c("value", "warnings")], list(value = rep(NaN, 3), warnings = nans))
      expect_identical(d[c("value", "warnings")], list(value = c(NaN, NaN), warnings = nans))
    }
  }
  for (a in c(1e10, 1e12, 1e15, 1e17, 1e300)) {
    r <- outcome(pkorvex(c(0, 9), 10, a, 3))
    expect_equal(r$value, cumsum(exp(logspace_terms(10, a, 3)))[c(1, 10)], tolerance = 0.01,
                 label = paste("pkorvex, alpha", a))
    expect_identical(r$warnings, character(), label = paste("pkorvex, alpha", a))
  }
  # The Hald method has no sum and serves any size: the median of
  # BetaBinomial(n, 2, 3) is near 0.386 n.
  for (n in c(1e16, 1e300, .Machine$double.xmax)) {
    expect_equal(pkorvex(0.3857 * n, n, 2, 3, method = "hald"), 0.5, tolerance = 0.02)
    expect_equal(qkorvex(0.5, n, 2, 3, method = "hald") / n, 0.3857, tolerance = 0.01)
  }
})

test_that("pkorvex: empty, NA and NaN, invalid parameters, ends, counts past 2^31", {
  f0 <- dkorvex(0, 10, 2, 3)
  for (method in c("exact", "hald")) {
    for (pos in 1:4) {
      args <- list(3, 10, 2, 3)
      args[[pos]] <- numeric(0)
      expect_identical(do.call(pkorvex, c(args, method = method)), numeric(0))
    }
    # NA stays NA, NaN stays NaN, in any argument, without a warning.
    na_cases <- list(list(q = NA, want = NA_real_), list(q = NaN, want = NaN),
                     list(size = NA, want = NA_real_), list(alpha = NaN, want = NaN),
                     list(beta = NA_real_, want = NA_real_),
                     list(q = NaN, size = NA, want = NA_real_),
                     list(q = NA, alpha = -1, want = NA_real_))
    for (cs in na_cases) {
      args <- utils::modifyList(list(q = 3, size = 10, alpha = 2, beta = 3),
                                cs[names(cs) != "want"])
      r <- outcome(do.call(pkorvex, c(args, method = method)))
      expect_identical(r[c("value", "warnings")], list(value = cs$want, warnings = character()),
                       label = paste(method, deparse(args)))
    }
    bad <- rbind(c(3, -1, 2, 3), c(3, 2.5, 2, 3), c(3, Inf, 2, 3), c(3, -Inf, 2, 3),
                 c(3, sub, 2, 3), c(3, 10, 0, 3), c(3, 10, -0, 3), c(3, 10, -1, 3),
                 c(3, 10, Inf, 3), c(3, 10, 2, 0), c(3, 10, 2, -Inf), c(3, 10, 2, Inf),
                 c(-5, -1, 2, 3))
    for (i in seq_len(nrow(bad))) {
      r <- outcome(pkorvex(bad[i, 1], bad[i, 2], bad[i, 3], bad[i, 4], method = method))
      expect_identical(r[c("value", "warnings")], list(value = NaN, warnings = nans),
                       label = paste(method, deparse(bad[i, ])))
    }
    # 0 below 0, 1 at and above size, by either method; the upper tail swaps.
    q <- c(-Inf, -1e300, -1, -sub, 10, 10.5, 1e300, Inf, 2^31, 3e9)
    want <- c(0, 0, 0, 0, 1, 1, 1, 1, 1, 1)
    expect_identical(pkorvex(q, 10, 2, 3, method = method), want)
    expect_identical(pkorvex(q, 10, 2, 3, lower.tail = FALSE, method = method), 1 - want)
    expect_identical(pkorvex(c(0, 1, -1), 0, 2, 3, method = method), c(1, 1, 0))
  }
  # The exact method takes the whole part of q; -0 and a subnormal are 0;
  # as in pbinom, a q below 0 gives 0 before q is read as floor(q + 1e-7).
  expect_identical(pkorvex(c(-0, sub, 0.999, 2.5, -sub), 10, 2, 3),
                   c(f0, f0, f0, pkorvex(2, 10, 2, 3), 0))
  expect_identical(pbinom(-sub, 10, 0.5), 0)
  expect_identical(pkorvex(c(0, -0), 10, 2, 3, method = "hald"), c(0, 0))
  # Counts past the 32-bit walk of the entry points are summed; sizes past
  # 2^53 give NaN with the warning; 1 at and above size.
  expect_cases(list(
    case(pkorvex(c(1e300, 5e9, 4e9), c(1e301, 4e9, 4e9), 2, 3), c(NaN, 1, 1), nans)))
  top <- rev(logspace_terms(3e9, 3, 2, 3))
  expect_equal(pkorvex(3e9 - 4, 3e9, 2, 3, lower.tail = FALSE), sum(exp(top)), tolerance = 1e-9)
  expect_equal(pkorvex(c(2^31 - 1, 3e9), c(3e9, 4e9), 2, 3, method = "hald"),
               formula_hald(c(2^31 - 1, 3e9), c(3e9, 4e9), 2, 3), tolerance = 1e-12)
  # The small end of a huge size, against the log-space terms.
  expect_equal(pkorvex(0:3, 3e9, 2, 3), cumsum(exp(logspace_terms(3e9, 2, 3, 3))),
               tolerance = 1e-4)
  for (lt in list(NA, "yes", NULL, logical(0), c(NA, TRUE)))
    expect_error(pkorvex(3, 10, 2, 3, lower.tail = lt),
                 "^'lower.tail' must be TRUE or FALSE \\(or 1 or 0\\)$", label = deparse(lt))
  expect_error(pkorvex(3, 10, 2, 3, method = "foo"), "'arg' should be one of")
  expect_identical(pkorvex(3, 10, 2, 3, method = "h"), pkorvex(3, 10, 2, 3, method = "hald"))
})

test_that("recycling over unequal lengths is element by element, attributes kept", {
  el <- function(f, ...) {
    m <- max(lengths(list(...)))
    a <- lapply(list(...), rep_len, m)
    vapply(seq_len(m), function(i) f(a[[1]][i], a[[2]][i], a[[3]][i], a[[4]][i]), 0)
  }
  sz <- c(10, 12, 11); al <- c(2, 0.5); be <- c(3, 1, 4, 0.7)
  q <- c(0, 3, 7, 10, 12, -1, 2.5)
  for (method in c("exact", "hald"))
    expect_identical(pkorvex(q, sz, al, be, method = method),
                     el(function(...) pkorvex(..., method = method), q, sz, al, be))
  p <- c(0.1, 0.5, 0.9, 0, 1)
  expect_identical(qkorvex(p, sz, al, be), el(qkorvex, p, sz, al, be))
  x <- c(0, 3, 7, 10, 11)
  expect_identical(dkorvex(x, sz, al, be), el(dkorvex, x, sz, al, be))
  mq <- matrix(c(1, 2, 3, 4), 2, dimnames = list(c("a", "b"), NULL))
  expect_identical(attributes(pkorvex(mq, 10, 2, 3)), attributes(mq))
  expect_identical(dim(pkorvex(1:3, matrix(10, 2, 3), 2, 3)), c(2L, 3L))
  expect_identical(dim(qkorvex(matrix(0.5, 2, 2), 10, 2, 3)), c(2L, 2L))
  # Also where some case is not computable.
  expect_identical(names(pkorvex(c(u = NA, v = -1), 10, 2, 3)), c("u", "v"))
  expect_identical(names(suppressWarnings(qkorvex(c(u = 2, v = 0.5), 10, 2, 3))), c("u", "v"))
})

test_that("dkorvex: non-integer, outside 0:size, infinite x, NA, invalid, huge counts", {
  d3 <- dkorvex(3, 10, 2, 3)
  f0 <- dkorvex(0, 10, 2, 3)
  expect_cases(list(
    case(dkorvex(c(2.5, 3), 10, 2, 3), c(0, d3), "non-integer x = 2.500000"),
    case(dkorvex(3 + 1e-9, 10, 2, 3), d3),
    # As in dbinom, an x below 0 gives 0 even within rounding of 0.
    case(dkorvex(c(-1, 11, 1e300, -1e300, -sub, sub, -0), 10, 2, 3), c(0, 0, 0, 0, 0, f0, f0)),
    case(dkorvex(Inf, 10, 2, 3), 0), case(dkorvex(-Inf, 10, 2, 3), 0),
    case(dkorvex(c(1, Inf), 10, 2, 3), c(dkorvex(1, 10, 2, 3), 0)),
    case(dkorvex(c(NA, NaN, 1, 1), c(10, 10, NA, NaN), 2, 3), c(NA, NaN, NA, NaN)),
    case(dkorvex(3, -1, 2, 3), NaN, nans), case(dkorvex(3, 2.5, 2, 3), NaN, nans),
    case(dkorvex(3, 10, 0, 3), NaN, nans), case(dkorvex(3, 10, 2, Inf), NaN, nans),
    case(dkorvex(3, Inf, 2, 3), NaN, nans),
    case(dkorvex(numeric(0), 10, 2, 3), numeric(0)), case(dkorvex(1, 10, 2, numeric(0)), numeric(0)),
    # At most five non-integer warnings, then the NaN warning.
    case(dkorvex(c(0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 1), c(10, 10, 10, 10, 10, 10, -1), 2, 3),
         c(0, 0, 0, 0, 0, 0, NaN),
         c(sprintf("non-integer x = %f", c(0.5, 1.5, 2.5, 3.5, 4.5)), nans))))
  xs <- c(3e9, 2^31, 2^31 - 1); ns <- c(4e9, 3e9, 3e9)
  expect_equal(dkorvex(xs, ns, 2, 3), logspace_mass(xs, ns, 2, 3), tolerance = 1e-3)
  expect_equal(sum(dkorvex(0:200, 200, 0.3, 0.3)), 1, tolerance = 1e-12)
})

test_that("qkorvex: argument checks, ends, NA, p outside [0, 1], long searches", {
  mi_msg <- "^'maxiter' must be a single whole number from 0 to \\.Machine\\$integer\\.max$"
  for (mi in list(NA, NA_integer_, NaN, "10", c(10, 20), NULL, 2^31, 1e10, Inf, -1, -Inf, 2.5))
    expect_error(qkorvex(0.5, 10, 2, 3, maxiter = mi), mi_msg, label = deparse(mi))
  for (tl in list("a", c(1e-8, 1e-9), NULL, NA, numeric(0), 0, -1, NaN, Inf, 1))
    expect_error(qkorvex(0.5, 10, 2, 3, tol = tl), "^'tol' must be a single number in \\(0, 1\\)$",
                 label = deparse(tl))
  for (lt in list(NA, "no", logical(0)))
    expect_error(qkorvex(0.5, 10, 2, 3, lower.tail = lt), "^'lower.tail' must be TRUE or FALSE")
  expect_error(qkorvex(0.5, 10, 2, 3, method = "secant"), "'arg' should be one of")
  outside <- c(-0.5, 0.5, 2, Inf, -Inf, -sub, 1 + 2^-52)
  for (method in c("exact", "hald")) {
    expect_identical(qkorvex(numeric(0), 10, 2, 3, method = method), numeric(0))
    expect_identical(qkorvex(c(0, 1, -0), 10, 2, 3, method = method), c(0, 10, 0))
    expect_identical(qkorvex(c(0, 1), 10, 2, 3, lower.tail = FALSE, method = method), c(10, 0))
    expect_identical(qkorvex(c(NA, NaN, 0.5), c(10, 10, NA), 2, 3, method = method),
                     c(NA, NaN, NA))
    # The compiled search itself, reached without the R front's masks.
    if (method == "hald")
      expect_identical(as.vector(.Call(Morvane:::C_korvex_q_hald_call, c(NA, NaN, 0.5, 0.5),
                                       c(10, 10, NA, 10), c(2, 2, 2, NaN), 3, TRUE, 1000L, 1e-9)),
                       c(NA, NaN, NA, NaN))
    r <- outcome(qkorvex(outside, 10, 2, 3, method = method))
    expect_identical(is.nan(r$value), outside != 0.5)
    expect_identical(r$warnings, nans)
    bad <- rbind(c(0.5, -1, 2, 3), c(0.5, 2.5, 2, 3), c(0.5, 10, 0, 3), c(0.5, 10, 2, Inf),
                 c(0.5, Inf, 2, 3), c(0.5, 10, NaN, -1))
    for (i in seq_len(nrow(bad))) {
      r <- outcome(qkorvex(bad[i, 1], bad[i, 2], bad[i, 3], bad[i, 4], method = method))
      expect_identical(r[c("value", "warnings")],
                       list(value = NaN, warnings = if (is.nan(bad[i, 3])) character() else nans),
                       label = paste(method, deparse(bad[i, ])))
    }
  }
  # The largest limit with a tol that nothing meets, moderate p: each
  # search ends by the width test or by stagnation.
  # In a fresh process, which the timeout stops if a search spins on.
  calls <- lapply(c(1e-300, 4.9e-324), function(tl)
    bquote(qkorvex(c(0.1, 0.5, 0.9), c(10, 1e6, 1e300), c(2, 0.3, 5), c(3, 0.3, 1),
                   method = "hald", maxiter = .Machine$integer.max, tol = .(tl))))
  for (r in in_child(calls)) {
    expect_null(r$error)
    expect_false(anyNA(r$value))
    expect_true(only_notes(r$msg))
  }
  # p within 1e-12 of an end and tol 0 may use all of a moderate limit,
  # with one note per search.
  lim <- if (nzchar(Sys.getenv("TEST_QUICK"))) 100L else 20000L
  r <- outcome(qkorvex(c(1e-13, 1 - 1e-13), 100, 2, 3, method = "hald", maxiter = lim, tol = 1e-300))
  expect_true(all(r$value %in% 0:100))
  expect_true(only_notes(r$msg))
  # The exact quantile comes back to its count in both tails.
  k <- 0:30
  expect_identical(qkorvex(pkorvex(k, 30, 0.4, 2), 30, 0.4, 2), k + 0)
  expect_identical(qkorvex(pkorvex(k, 30, 2, 0.4, lower.tail = FALSE), 30, 2, 0.4,
                           lower.tail = FALSE), k + 0)
})

test_that("rkorvex is rbinom(n, size, rbeta(n, alpha, beta)), hostile values included", {
  # Shapes outside the rule give NA with rbinom's one warning.
  for (cs in list(list(4, 10, NaN, 3), list(4, 10, 0, 3), list(4, 10, Inf, 1)))
    expect_identical(outcome(do.call(rkorvex, cs)),
                     outcome(rbinom(4, 10, NA_real_)), label = deparse(cs))
  cases <- list(list(5, 10, 2, 3), list(0, 10, 2, 3), list(c(9, 9, 9), 10, 2, 3),
                list(4, NA, 2, 3), list(3, 3e9, 2, 3), list(3, c(0, 5, 1e6), c(0.5, sub), 2), list(-1, 10, 2, 3),
                list(4, -1, 2, 3), list(2, 1e300, 2, 3), list(integer(0), 10, 2, 3))
  for (cs in cases) {
    set.seed(17)
    got <- outcome(do.call(rkorvex, cs))
    set.seed(17)
    n <- cs[[1]]
    if (length(n) > 1L) n <- length(n)
    want <- outcome(rbinom(n, cs[[2]], rbeta(n, cs[[3]], cs[[4]])))
    expect_identical(got, want, label = deparse(cs))
  }
  set.seed(3)
  expect_true(all(rkorvex(500, 7, 0.5, 0.5) %in% 0:7))
})
