# Other packages' compiled code reaches the scalar functions through the
# installed header; R and dlsym-style callers find every entry point by name.

test_that("every export is found under its own name", {
  for (name in c("_d_korvex", "_p_korvex_exact", "_q_korvex_exact", "_p_korvex_hald",
                 "pkorvex", "do_pkorvex", "do_dkorvex", "_q_korvex_hald", "qkorvex",
                 "do_qkorvex", "_p_korvex_accurate", "_q_korvex_accurate"))
    expect_true(is.loaded(name, PACKAGE = "Morvane"), label = name)
})

test_that("the scalar functions agree with the entry points and the reference", {
  x <- c(0, 1, 2, 3.5, 7, 10, 12, -1)
  n <- 10; a <- 1.5; b <- 2.5
  expect_identical(caller("d", 0:10, n, a, b), vapply(0:10, ref_d, 0, n = n, a = a, b = b))
  expect_identical(caller("p_exact", x, n, a, b),
                   vapply(x, ref_p_exact, 0, n = n, a = a, b = b))
  expect_identical(caller("p_hald", x, n, a, b), vapply(x, ref_p_hald, 0, n = n, a = a, b = b))
  for (lower in c(1L, 0L)) {
    codes <- rep(c(1L, 0L), length.out = length(x))
    expect_identical(caller("pk", x, n, a, b, lower, codes),
                     c_pk(x, rep(n, 8), rep(a, 8), rep(b, 8), lower, codes))
  }
})

test_that("the exact quantile is the first count whose running sum reaches p", {
  n <- 10; a <- 1.5; b <- 2.5
  S <- ref_sums(n, n, a, b)
  expect_identical(caller("q_exact", S[1:n], n, a, b), 0:(n - 1) + 0)
  above <- S[1:n] * (1 + 4 * .Machine$double.eps)
  expect_identical(caller("q_exact", above, n, a, b), 1:n + 0)
  expect_identical(caller("q_exact", c(0, 1), n, a, b), c(0, n))
  # With beta = 0.5 the computed full sum falls short of 1: a p between the
  # two gives n, also with beta = 1, where the term after n is 0 / 0.
  full <- ref_sums(10, 10, 2, 0.5)[11]
  expect_lt(full, 1 - 2^-53)
  expect_identical(caller("q_exact", c(1 - 2^-53, full), 10, 2, c(0.5, 1)), c(10, 10))
  expect_true(all(is.nan(caller("q_exact", c(-0.1, 1.1, NaN), n, a, b))))
  # Uniform on 0..n when both shapes are 1.
  expect_identical(caller("q_exact", (1:20) / 21, 20, 1, 1), 0:19 + 0)
})

test_that("the quantile functions reached through the header agree with the entry point", {
  # Both callers search with maxiter 100 and tol 1e-9; a search that
  # reaches the limit prints its note, as the reference says it must.
  p <- c(0, 0.01, 0.3, 0.5, 0.55, 0.99, 1)
  for (lower in c(1L, 0L)) {
    codes <- rep(c(1L, 0L), length.out = length(p))
    header <- outcome(caller("qk", p, 20, 1.5, 4, lower, codes))
    entry <- outcome(c_qk(p, 20, 1.5, 4, lower, codes))
    expect_identical(header, entry)
    trace <- lapply(p, ref_q_hald_trace, n = 20, a = 1.5, b = 4, lower = lower,
                    maxiter = 100L, tol = 1e-9)
    limit <- vapply(trace, `[[`, FALSE, "limit")
    expect_true(any(limit[codes == 0L]))     # p = 0.01 and 0.99 reach it
    expect_identical(header$msg, strrep(no_convergence(100L), sum(limit[codes == 0L])))
    hald <- outcome(caller("q_hald", p, 20, 1.5, 4, lower))
    expect_identical(hald$value, vapply(trace, `[[`, 0, "value"))
    expect_identical(hald$msg, strrep(no_convergence(100L), sum(limit)))
  }
})

test_that("the accurate distribution function and quantile reached through the header are R's", {
  # Sizes where the sums, the moment series and the split near an end all
  # serve; either tail and scale; ends, NaN and refused parameters.
  x <- c(-1, 0, 3, 7e4, 4e8, 1e9 - 1, 1e9, NaN)
  for (law in list(c(1e9, 2, 3), c(1e9, 1e-5, 1), c(20, 0.5, 7))) {
    n <- law[1]; a <- law[2]; b <- law[3]
    xs <- pmin(x, n)
    for (lower in c(1L, 0L)) for (lg in c(0L, 1L)) {
      p <- pkorvex(xs, n, a, b, lower.tail = lower == 1L, log.p = lg == 1L)
      expect_identical(caller("p_acc", xs, n, a, b, lower, lg), p)
      q <- suppressWarnings(qkorvex(p, n, a, b, lower.tail = lower == 1L, log.p = lg == 1L))
      expect_identical(caller("q_acc", p, n, a, b, lower, lg), q)
    }
  }
  expect_true(all(is.nan(caller("p_acc", 1, c(-1, 2.5, 2^54, 10), 2, c(3, 3, 3, 0), 1L, 0L))))
  expect_true(all(is.nan(caller("q_acc", c(-0.1, 1.5, 0.5), 10, 2, 3, 1L, c(0L, 0L, 1L)))))
})
