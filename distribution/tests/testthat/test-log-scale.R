# The log and log.p arguments, the tails summed on their own, the exact
# quantile on the very values pkorvex returns, and the Hald method's clamp
# and warning.

laws <- list(c(100, 2, 30), c(100, 0.01, 0.01), c(300, 0.5, 7), c(200, 1e6, 1e6),
             c(150, 0.01, 1e6), c(1000, 3, 2), c(3000, 40, 0.3), c(1, 2, 3))

test_that("the quantile of each value of the distribution function is its count", {
  for (law in laws) for (lower in c(TRUE, FALSE)) for (lg in c(FALSE, TRUE)) {
    n <- law[1]; a <- law[2]; b <- law[3]; k <- 0:(n - 1)
    p <- pkorvex(k, n, a, b, lower.tail = lower, log.p = lg)
    # The quantile takes a p within its allowance (1e-13 of p, on the log
    # scale 1e-13 max(1, |log p|)) of a tail's value as that value: where
    # the mass at k is below that next to the tail, neighbours answer for
    # each other and the smallest of them is the answer.
    prev <- c(if (lower) -Inf else Inf, p[-length(p)])
    fuzz <- 1e-13 * if (lg) pmax(1, abs(p)) else p
    distinct <- abs(p - prev) > 1.01 * fuzz
    # A tail that rounds to 1 (or its log to 0) is the end value, whose
    # quantile is the end.
    keep <- distinct & p > (if (lg) -Inf else 0) & p < (if (lg) 0 else 1)
    got <- qkorvex(p[keep], n, a, b, lower.tail = lower, log.p = lg)
    expect_identical(got, as.numeric(k[keep]),
                     label = sprintf("n %g, shapes %g %g, lower %s, log %s", n, a, b, lower, lg))
  }
})

test_that("the log scale is the log of the plain scale, and the tails add up to 1", {
  for (law in laws) {
    n <- law[1]; a <- law[2]; b <- law[3]; k <- 0:n
    lab <- sprintf("n %g, shapes %g %g", n, a, b)
    d <- dkorvex(k, n, a, b); ld <- dkorvex(k, n, a, b, log = TRUE)
    held <- d > 1e-300
    expect_lt(max(abs(ld[held] - log(d[held])) / pmax(1, abs(ld[held]))), 1e-13, label = lab)
    lo <- pkorvex(k, n, a, b); up <- pkorvex(k, n, a, b, lower.tail = FALSE)
    expect_equal(lo + up, rep(1, n + 1), tolerance = 1e-14, label = lab)
    expect_true(all(lo <= 1 & up <= 1) && all(diff(lo) >= 0 & diff(up) <= 0), label = lab)
    expect_equal(exp(pkorvex(k, n, a, b, log.p = TRUE)), lo, tolerance = 1e-13, label = lab)
    expect_equal(exp(pkorvex(k, n, a, b, FALSE, TRUE)), up, tolerance = 1e-13, label = lab)
    # The direct sum of the small tail, not 1 minus the other.
    small <- up > 0 & up < 1e-10
    expect_equal(up[small], rev(cumsum(rev(d)))[-1][small[-(n + 1)]], tolerance = 1e-12,
                 label = lab)
  }
})

test_that("vectorised calls give each case what it gives alone, bit for bit", {
  set.seed(3)
  g <- expand.grid(k = c(0, 1, 7, 40, 99, 100), law = seq_along(laws))
  g <- g[sample(nrow(g)), ]
  n <- vapply(laws, `[`, 0, 1)[g$law]; a <- vapply(laws, `[`, 0, 2)[g$law]
  b <- vapply(laws, `[`, 0, 3)[g$law]; k <- pmin(g$k, n)
  # Runs of one law and several laws side by side, in shuffled order.
  ord <- c(order(g$law), seq_len(nrow(g)))
  k <- k[ord]; n <- n[ord]; a <- a[ord]; b <- b[ord]
  p <- pkorvex(k, n, a, b) / 2
  for (lg in c(FALSE, TRUE)) {
    expect_identical(dkorvex(k, n, a, b, log = lg),
                     mapply(dkorvex, k, n, a, b, MoreArgs = list(log = lg)))
    for (lower in c(TRUE, FALSE)) {
      for (method in c("exact", "hald")) {
        lab <- sprintf("log %s, lower %s, %s", lg, lower, method)
        args <- list(lower.tail = lower, log.p = lg, method = method)
        expect_identical(do.call(pkorvex, c(list(k, n, a, b), args)),
                         mapply(pkorvex, k, n, a, b, MoreArgs = args), label = lab)
        pp <- if (lg) log(p) else p
        expect_identical(suppressWarnings(do.call(qkorvex, c(list(pp, n, a, b), args))),
                         suppressWarnings(mapply(qkorvex, pp, n, a, b, MoreArgs = args)),
                         label = lab)
      }
    }
  }
})

test_that("the Hald method is clamped to [0, 1], its logs are the clamped values' logs", {
  raw <- c_pk(1e-9, 100, 0.5, 0.5, 1L, 0L)
  expect_gt(raw, 1)
  expect_identical(pkorvex(1e-9, 100, 0.5, 0.5, method = "hald"), 1)
  expect_identical(pkorvex(1e-9, 100, 0.5, 0.5, lower.tail = FALSE, method = "hald"), 0)
  expect_identical(pkorvex(1e-9, 100, 0.5, 0.5, log.p = TRUE, method = "hald"), 0)
  expect_identical(pkorvex(1e-9, 100, 0.5, 0.5, FALSE, TRUE, method = "hald"), -Inf)
  q <- c(3, 50, 97)
  expect_identical(pkorvex(q, 100, 2, 3, log.p = TRUE, method = "hald"),
                   log(c_pk(q, 100, 2, 3, 1L, 0L)))
  expect_identical(qkorvex(log(c(0.2, 0.7)), 100, 2, 3, log.p = TRUE, method = "hald"),
                   c_qk(c(0.2, 0.7), 100, 2, 3, 1L, 0L, 10000L, 1e-8))
})

test_that("a Hald search that does not converge is one warning naming the count", {
  r <- outcome(qkorvex(c(0.1, 0.3, 0.6, 0), 1000, 2, 3, method = "hald", maxiter = 2L))
  expect_identical(r$warnings, paste("the search on the Hald approximation did not converge",
                                     "within maxiter = 2 iterations for 3 of 4 cases"))
  expect_identical(paste(r$msg, collapse = ""), "")
  # The values of the entry point's search, which prints instead.
  expect_identical(r$value, outcome(c_qk(c(0.1, 0.3, 0.6, 0), 1000, 2, 3, 1L, 0L, 2L, 1e-8))$value)
  expect_identical(outcome(qkorvex(0.3, 1000, 2, 3, method = "hald"))$warnings, character())
})

test_that("the new arguments keep R's conventions", {
  for (lg in c(FALSE, TRUE)) {
    expect_identical(dkorvex(numeric(0), 10, 2, 3, log = lg), numeric(0))
    expect_identical(pkorvex(numeric(0), 10, 2, 3, log.p = lg), numeric(0))
    expect_identical(qkorvex(numeric(0), 10, 2, 3, log.p = lg), numeric(0))
    x <- matrix(c(1, NA, 3, NaN), 2, dimnames = list(c("a", "b"), NULL))
    for (f in list(function(x) dkorvex(x, 10, 2, 3, log = lg),
                   function(x) pkorvex(x, 10, 2, 3, log.p = lg),
                   function(x) pkorvex(x, 10, 2, 3, FALSE, lg))) {
      v <- f(x)
      expect_identical(attributes(v), attributes(x))
      expect_identical(is.na(v), is.na(x))
      expect_identical(is.nan(v), is.nan(x))
    }
  }
  # The ends on the log scale.
  expect_identical(pkorvex(c(-1, 10, 11), 10, 2, 3, log.p = TRUE), c(-Inf, 0, 0))
  expect_identical(pkorvex(c(-1, 10), 10, 2, 3, lower.tail = FALSE, log.p = TRUE), c(0, -Inf))
  expect_identical(dkorvex(c(-1, 11, 2.5), 10, 2, 3, log = TRUE) |> suppressWarnings(),
                   rep(-Inf, 3))
  expect_identical(qkorvex(c(-Inf, 0), 10, 2, 3, log.p = TRUE), c(0, 10))
  expect_identical(qkorvex(c(-Inf, 0), 10, 2, 3, FALSE, TRUE), c(10, 0))
  expect_warning(expect_identical(qkorvex(0.5, 10, 2, 3, log.p = TRUE), NaN), "NaNs produced")
  expect_error(dkorvex(1, 10, 2, 3, log = NA), "'log' must be TRUE or FALSE")
  expect_error(pkorvex(1, 10, 2, 3, log.p = "yes"), "'log.p' must be TRUE or FALSE")
})
