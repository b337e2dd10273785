# How many threads a fit asks for: the option, then OpenMP's environment
# variables, half the cores by default, never above the cores nor above
# OMP_THREAD_LIMIT.

# Evaluates expr with the option gandrel.threads and the environment
# variables set as given (NULL: unset), restoring them afterwards.
with_settings <- function(option, env, expr)
{
  old_option <- options(gandrel.threads = option)
  old_env <- Sys.getenv(names(env), unset = NA, names = TRUE)
  on.exit({
    options(old_option)
    for (name in names(old_env))
      if (is.na(old_env[[name]])) Sys.unsetenv(name)
      else do.call(Sys.setenv, stats::setNames(list(old_env[[name]]), name))
  })
  for (name in names(env))
    if (is.null(env[[name]])) Sys.unsetenv(name)
    else do.call(Sys.setenv, stats::setNames(list(env[[name]]), name))
  force(expr)
}

test_that("gandrel_threads() takes the option, then OMP_NUM_THREADS, capped by the cores and OMP_THREAD_LIMIT", {
  cores <- parallel::detectCores()
  half <- max(1L, cores %/% 2L)
  cases <- list(
    list(NULL, list(OMP_NUM_THREADS = NULL, OMP_THREAD_LIMIT = NULL), half),
    list(NULL, list(OMP_NUM_THREADS = "3", OMP_THREAD_LIMIT = NULL), min(3L, cores)),
    list(NULL, list(OMP_NUM_THREADS = "3,2", OMP_THREAD_LIMIT = NULL), min(3L, cores)),
    list(NULL, list(OMP_NUM_THREADS = "many", OMP_THREAD_LIMIT = NULL), half),
    list(NULL, list(OMP_NUM_THREADS = "0", OMP_THREAD_LIMIT = NULL), half),
    list(NULL, list(OMP_NUM_THREADS = NULL, OMP_THREAD_LIMIT = "1"), 1L),
    list(NULL, list(OMP_NUM_THREADS = "3", OMP_THREAD_LIMIT = "2"), min(2L, cores)),
    list(1, list(OMP_NUM_THREADS = "3", OMP_THREAD_LIMIT = NULL), 1L),
    list(2L, list(OMP_NUM_THREADS = NULL, OMP_THREAD_LIMIT = NULL), min(2L, cores)),
    list(4, list(OMP_NUM_THREADS = NULL, OMP_THREAD_LIMIT = "2"), min(2L, cores)),
    list(1e6, list(OMP_NUM_THREADS = NULL, OMP_THREAD_LIMIT = NULL), cores),
    list(1e6, list(OMP_NUM_THREADS = NULL, OMP_THREAD_LIMIT = "bad"), cores))
  for (case in cases) {
    lab <- paste(deparse(case[1:2]), collapse = "")
    # The warnings for malformed values are the next test's subject.
    expect_identical(with_settings(case[[1]], case[[2]], suppressWarnings(gandrel_threads())),
                     as.integer(case[[3]]), label = lab)
  }
})

test_that("a malformed option or variable is dropped with a warning that names it, once", {
  cores <- parallel::detectCores()
  half <- max(1L, cores %/% 2L)
  unset <- list(OMP_NUM_THREADS = NULL, OMP_THREAD_LIMIT = NULL)
  cases <- list(
    list(0, unset, "option 'gandrel.threads' = 0", half),
    list(1.5, unset, "option 'gandrel.threads' = 1.5", half),
    list(NA, unset, "option 'gandrel.threads' = NA", half),
    list("2", unset, "option 'gandrel.threads' = \"2\"", half),
    list(c(1, 2), unset, "option 'gandrel.threads' = c(1, 2)", half),
    list(-1, list(OMP_NUM_THREADS = "3", OMP_THREAD_LIMIT = NULL),
         "option 'gandrel.threads' = -1", min(3L, cores)),
    list(NULL, list(OMP_NUM_THREADS = "many", OMP_THREAD_LIMIT = NULL),
         "OMP_NUM_THREADS = \"many\"", half),
    list(NULL, list(OMP_NUM_THREADS = "0", OMP_THREAD_LIMIT = NULL), "OMP_NUM_THREADS = \"0\"", half),
    list(1e6, list(OMP_NUM_THREADS = NULL, OMP_THREAD_LIMIT = "two"),
         "OMP_THREAD_LIMIT = \"two\"", cores))
  for (case in cases) {
    lab <- case[[3]]
    rm(list = "dropped", envir = gandrel:::counted)  # forget what was said
    expect_warning(n <- with_settings(case[[1]], case[[2]], gandrel_threads()),
                   paste(case[[3]], "is not a whole number >= 1 and is ignored"), fixed = TRUE,
                   label = lab)
    expect_identical(n, as.integer(case[[4]]), label = lab)
    # Said once a session.
    expect_no_warning(with_settings(case[[1]], case[[2]], gandrel_threads()), message = lab)
  }
})

test_that("gandrel_threads(verbose = TRUE) says where its count came from", {
  out <- capture.output(n <- with_settings(NULL, list(OMP_NUM_THREADS = "3", OMP_THREAD_LIMIT = NULL),
                                           gandrel_threads(verbose = TRUE)))
  expect_match(out[1], sprintf("^gandrel_threads\\(\\): %d threads?, from OMP_NUM_THREADS \\(3\\)", n))
  out <- capture.output(with_settings(2, list(OMP_NUM_THREADS = "3", OMP_THREAD_LIMIT = "1"),
                                      gandrel_threads(verbose = TRUE)))
  expect_match(out[1], "1 thread, from the option gandrel.threads (2); cores", fixed = TRUE)
  expect_match(out[1], "OMP_THREAD_LIMIT \"1\"", fixed = TRUE)
  out <- capture.output(with_settings(NULL, list(OMP_NUM_THREADS = NULL, OMP_THREAD_LIMIT = NULL),
                                      gandrel_threads(verbose = TRUE)))
  expect_match(out[1], "from half the cores", fixed = TRUE)
})

test_that("an explicit count above what the machine allows is held to it, said once", {
  cap <- .Call(gandrel:::C_gandrel_call_thread_cap)[1L]
  expect_lte(cap, parallel::detectCores())
  if (exists("capped", envir = gandrel:::counted, inherits = FALSE))
    rm(list = "capped", envir = gandrel:::counted)
  x <- array(1, c(3, 4, 5))
  m <- margins_of(x)
  for (threads in c(1e6, 2^31, Inf)) {
    said <- if (threads == 1e6) expect_message else function(x, ...) expect_no_message(x)
    said(r <- gandrel(x, m$margin_ij, m$margin_ik, m$margin_jk, threads = threads),
         sprintf("threads asked for, %d used", cap))
    expect_identical(r, gandrel(x, m$margin_ij, m$margin_ik, m$margin_jk, threads = 1))
  }
  expect_identical(gandrel:::thread_request(1e4), cap)
})

test_that("a thread count given to a fit is held to OMP_THREAD_LIMIT, and no count changes a bit", {
  # Held to the processors too: on a machine with fewer than 8, to those.
  cap <- .Call(gandrel:::C_gandrel_call_thread_cap)[1L]
  expect_identical(suppressMessages(with_settings(NULL, list(OMP_THREAD_LIMIT = "2"),
                                                  gandrel:::thread_request(8))),
                   as.integer(min(2, cap)))
  expect_identical(suppressMessages(with_settings(NULL, list(OMP_THREAD_LIMIT = NULL),
                                                  gandrel:::thread_request(8))),
                   as.integer(min(8, cap)))
  set.seed(4)
  x <- array(rpois(7 * 9 * 11, 6), c(7, 9, 11))
  m <- margins_of(x)
  fits <- lapply(1:2, function(threads)
    gandrel(array(1, dim(x)), m$margin_ij, m$margin_ik, m$margin_jk, threads = threads))
  expect_identical(fits[[2]], fits[[1]])
  tables <- lapply(1:2, function(threads) gandrel_table(x, threads = threads))
  expect_identical(tables[[2]], tables[[1]])
})

test_that("the default count is held to one thread per 100,000 cells", {
  cases <- list(list(8, 1000, 1), list(8, 1e5, 1), list(8, 1e5 + 1, 2), list(8, 8e5, 8),
                list(4, 6.4e7, 4), list(1, 0, 1))
  for (cs in cases)
    expect_equal(gandrel:::threads_for_cells(cs[[1]], cs[[2]]), cs[[3]],
                 label = sprintf("%g threads, %g cells", cs[[1]], cs[[2]]))
})
