# A package that links to Morvane (tests/downstream, package korvexuser) is
# built and installed here against the installed Morvane, loaded in a fresh
# R process, and its compiled calls through Morvane's header are compared
# with Morvane's own R functions.

# The downstream source lies beside this directory both in the source tree
# and in the copy of tests/ that R CMD check runs.
downstream_source <- function() testthat::test_path("..", "downstream")

test_that("a package linking to Morvane builds, loads and calls every scalar function", {
  skip_if_quick()
  src <- downstream_source()
  expect_true(file.exists(file.path(src, "DESCRIPTION")), label = "the downstream source")

  work <- tempfile("korvexuser-")
  dir.create(work)
  on.exit(unlink(work, recursive = TRUE), add = TRUE)
  # Build from a copy, so that the objects stay out of the tests directory.
  pkg <- file.path(work, "korvexuser")
  dir.create(pkg)
  expect_true(all(file.copy(list.files(src, full.names = TRUE), pkg, recursive = TRUE)))
  lib <- file.path(work, "lib")
  dir.create(lib)
  libs <- c(lib, .libPaths())
  run_r("R", c("CMD", "INSTALL", "--no-multiarch", paste0("--library=", shQuote(lib)),
               shQuote(pkg)), libs)
  expect_true(file.exists(file.path(lib, "korvexuser", "DESCRIPTION")))

  # The cases, each a call of korvex_scalars: q within [0, size), p inside (0, 1).
  n <- 40; a <- 2.5; b <- 0.7
  k <- 0:(n - 1)
  pr <- c(0, ppoints(length(k) - 2), 1)
  cases <- list(
    exact_lower = list(q = k, p = pr, size = n, alpha = a, beta = b, lower_tail = TRUE,
                       method = 1L),
    hald_upper = list(q = k + 0.5, p = pr, size = n, alpha = a, beta = b, lower_tail = FALSE,
                      method = 0L, maxiter = 500L, tol = 1e-10),
    exact_upper = list(q = c(0, 3, 17, 2.5), p = c(0.01, 0.5, 0.99, 0.3), size = c(20, 35),
                       alpha = c(0.4, 6), beta = 3, lower_tail = FALSE, method = 1L),
    underflow = list(q = c(0, 99500, 99900, 99999), p = c(0.05, 0.25, 0.5, 0.999), size = 1e5,
                     alpha = 200, beta = 1, lower_tail = TRUE, method = 1L))
  cases_file <- file.path(work, "cases.rds")
  out_file <- file.path(work, "out.rds")
  saveRDS(cases, cases_file)
  script <- file.path(work, "call.R")
  writeLines(c(
    "args <- commandArgs(trailingOnly = TRUE)",
    "library(korvexuser)",
    "cases <- readRDS(args[1])",
    "values <- lapply(cases, function(cs) do.call(korvex_scalars, cs))",
    "saveRDS(list(values = values, loaded = loadedNamespaces(), attached = search(),",
    "             morvane = find.package('Morvane')), args[2])"), script)
  run_r("Rscript", c(shQuote(script), shQuote(cases_file), shQuote(out_file)), libs)
  got <- readRDS(out_file)

  # Importing Morvane loads it (and so registers its functions) without
  # attaching it, and the child found the Morvane this process tests.
  expect_true("Morvane" %in% got$loaded)
  expect_false("package:Morvane" %in% got$attached)
  expect_identical(normalizePath(got$morvane), normalizePath(find.package("Morvane")))

  for (nm in names(cases)) {
    cs <- cases[[nm]]
    v <- got$values[[nm]]
    m <- max(lengths(cs[c("q", "p", "size", "alpha", "beta")]))
    r <- lapply(cs[c("q", "p", "size", "alpha", "beta")], rep_len, m)
    lower <- cs$lower_tail
    maxiter <- if (is.null(cs$maxiter)) 1000L else cs$maxiter
    tol <- if (is.null(cs$tol)) 1e-8 else cs$tol
    method <- if (cs$method == 1L) "exact" else "hald"
    info <- paste("case", nm)
    expect_named(v, c("d_korvex", "p_korvex_exact", "q_korvex_exact", "p_korvex_hald",
                      "q_korvex_hald", "pkorvex", "qkorvex", "d_korvex_log", "p_korvex_log"))
    # The callables of the entry points: the same code paths as the .C
    # entry points, so the same bits.
    w <- r$q == floor(r$q)
    expect_identical(v$d_korvex, c_dk(r$q, r$size, r$alpha, r$beta), info = info)
    expect_identical(v$p_korvex_exact, c_pk(r$q, r$size, r$alpha, r$beta, 1L, 1L), info = info)
    expect_identical(v$p_korvex_hald, c_pk(r$q, r$size, r$alpha, r$beta, 1L, 0L), info = info)
    expect_identical(v$q_korvex_exact, c_qk(r$p, r$size, r$alpha, r$beta, 1L, 1L), info = info)
    expect_identical(v$pkorvex, c_pk(r$q, r$size, r$alpha, r$beta, lower, cs$method),
                     info = info)
    expect_identical(v$qkorvex, outcome(c_qk(r$p, r$size, r$alpha, r$beta, lower, cs$method,
                                             maxiter, tol))$value, info = info)
    expect_identical(v$q_korvex_hald, outcome(c_qk(r$p, r$size, r$alpha, r$beta, lower, 0L,
                                                   maxiter, tol))$value, info = info)
    # The log-scale callables: the very values of R's dkorvex and pkorvex.
    expect_identical(v$d_korvex_log[w], dkorvex(r$q[w], r$size[w], r$alpha[w], r$beta[w],
                                                log = TRUE), info = info)
    expect_identical(v$p_korvex_log, pkorvex(r$q, r$size, r$alpha, r$beta, lower.tail = lower,
                                             log.p = TRUE), info = info)
  }

  # And against values found another way: every mass term in log space.
  v <- got$values$exact_lower
  terms <- exp(lchoose(n, k) + lbeta(k + a, n - k + b) - lbeta(a, b))
  expect_equal(v$d_korvex, terms, tolerance = 1e-12)
  expect_equal(v$p_korvex_exact, cumsum(terms), tolerance = 1e-12)
  expect_equal(exp(v$d_korvex_log), terms, tolerance = 1e-13)
  expect_equal(exp(v$p_korvex_log), cumsum(terms), tolerance = 1e-13)
  v <- got$values$underflow
  # With alpha = 200 the mass at 0 is far below the double range.
  kk <- 0:99999
  cdf <- cumsum(exp(lchoose(1e5, kk) + lbeta(kk + 200, 1e5 - kk + 1) - lbeta(200, 1)))
  expect_equal(v$p_korvex_exact, cdf[c(0, 99500, 99900, 99999) + 1], tolerance = 1e-8)
  expect_equal(exp(v$p_korvex_log), cdf[c(0, 99500, 99900, 99999) + 1], tolerance = 1e-10)
  expect_true(is.finite(v$d_korvex_log[1]) && v$d_korvex_log[1] < -745)
})
