# Running cases: what a call gives back (value, warnings, messages, error),
# under a time limit or in a child process, and the pools of hostile values
# that the case tables draw from.

# Heavy cases (walks of 2^31 terms, several seconds each) stay out of quick
# runs, such as the suites under valgrind.
skip_if_quick <- function() testthat::skip_if(nzchar(Sys.getenv("TEST_QUICK")), "quick run")

# Evaluates expr under an elapsed-time limit; returns the error message (NULL
# if none) and the time the call took.  The limit is noticed where the
# compiled loops check for an interrupt, between elements.
under_time_limit <- function(expr, limit) {
  t0 <- proc.time()[["elapsed"]]
  err <- tryCatch({
    setTimeLimit(elapsed = limit, transient = TRUE)
    on.exit(setTimeLimit(), add = TRUE)
    force(expr)
    NULL
  }, error = function(e) conditionMessage(e))
  setTimeLimit()
  list(error = err, elapsed = proc.time()[["elapsed"]] - t0)
}

# Everything one call gives back: its value (NULL after an error), its
# warnings in order, what it printed on R's error stream (the compiled
# notes and R's messages, as one string) and its error message.
outcome <- function(expr) {
  warnings <- character()
  error <- NULL
  value <- NULL
  msg <- utils::capture.output(type = "message",
    value <- tryCatch(withCallingHandlers(expr, warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }), error = function(e) {
      error <<- conditionMessage(e)
      NULL
    }))
  list(value = value, warnings = warnings, msg = paste(msg, collapse = "\n"), error = error)
}

# Runs R's `prog` (R or Rscript) with `args` (a character vector) and the
# given library path, stopping it after `timeout` seconds (0: no limit);
# returns the output, and stops with that output when the program exits
# non-zero or runs out of time.
run_r <- function(prog, args, libs = .libPaths(), timeout = 0) {
  env <- c(paste0("R_LIBS=", shQuote(paste(libs, collapse = .Platform$path.sep))),
           "R_TESTS=", "R_PROFILE_USER=", "R_ENVIRON_USER=")
  out <- suppressWarnings(system2(file.path(R.home("bin"), prog), args, stdout = TRUE,
                                  stderr = TRUE, env = env, timeout = timeout))
  status <- attr(out, "status")
  if (!is.null(status) && status != 0)
    stop(sprintf("%s %s exited with status %d%s:\n%s", prog, paste(args, collapse = " "),
                 status, if (status == 124L) " (out of time)" else "",
                 paste(out, collapse = "\n")), call. = FALSE)
  out
}

# Evaluates `expr` (a quoted call, or a list of them) in a fresh R process
# that has loaded Morvane, stopped after `timeout` seconds: for cases that
# could hang in compiled code that checks for no interrupt, or crash the
# process.  Returns the outcome() of each call.
in_child <- function(exprs, timeout = 60) {
  if (!is.list(exprs)) exprs <- list(exprs)
  dir <- tempfile("morvane-child-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  files <- file.path(dir, c("in.rds", "out.rds", "run.R"))
  saveRDS(exprs, files[1])
  writeLines(c("a <- commandArgs(trailingOnly = TRUE)",
               "suppressPackageStartupMessages(library(Morvane))",
               paste("outcome <-", paste(deparse(outcome), collapse = "\n")),
               "res <- lapply(readRDS(a[1]), function(e) outcome(eval(e, globalenv())))",
               "saveRDS(res, a[2])"), files[3])
  run_r("Rscript", shQuote(c(files[3], files[1], files[2])), timeout = timeout)
  readRDS(files[2])
}

# The note of a Hald search that reached its limit.
no_convergence <- function(iter) sprintf("\nNo convergence of _q_korvex_continuous after %d iterations", iter)

# Whether every line of printed notes is a no-convergence note.
only_notes <- function(msg) {
  lines <- strsplit(msg, "\n", fixed = TRUE)[[1]]
  all(grepl("^No convergence of _q_korvex_continuous after [0-9]+ iterations$",
            lines[nzchar(lines)]))
}

# Hostile values.  The .C routines read `count` elements of every per-case
# vector and trust that they are there: every vector passed in these tests
# is at least that long.
int_max <- .Machine$integer.max
big_count <- 2147483646                      # the largest count the walk can reach
sub <- 4.9e-324                              # the smallest subnormal
hostile_x <- c(NaN, NA, Inf, -Inf, 0, -0, sub, -sub, 0.5, 1, 3, 7.5, 10, 1e5, 2^31, 3e9,
               1e300, -3, -1e300)
hostile_n <- c(NaN, NA, Inf, -Inf, 0, -0, sub, 1, 7.5, 10, 1000, 2^31, 3e9, 1e300, -3)
hostile_p <- c(NaN, NA, 0, -0, sub, 1e-300, 1e-13, 0.3, 0.5, 1 - 1e-13, 1 - 2^-53, 1,
               1.5, -0.5, Inf, -Inf)
hostile_shapes <- rbind(c(2, 3), c(0.5, 0.5), c(1, 1), c(sub, 2), c(2, sub), c(1e6, 3),
                        c(0, 3), c(-1, 3), c(NaN, 3), c(Inf, 3), c(2, -0), c(2, -2), c(2, NA),
                        c(2, Inf), c(1e300, 1e300))
hostile_codes <- c(1L, 0L, NA_integer_, int_max, -1L)   # 1 is exact, any other code Hald

# All combinations of the given columns, with `s` (rows of hostile_shapes)
# turned into the columns a and b.
hostile_grid <- function(...) {
  g <- expand.grid(..., KEEP.OUT.ATTRS = FALSE, stringsAsFactors = FALSE)
  if (!is.null(g$s)) {
    g$a <- hostile_shapes[g$s, 1]
    g$b <- hostile_shapes[g$s, 2]
    g$s <- NULL
  }
  g
}

# The cases of a grid where `good` fails, described for a failure message.
failing <- function(good, g, ...) {
  good[is.na(good)] <- FALSE
  bad <- utils::head(which(!good), 4L)
  if (!length(bad)) return("")
  extra <- list(...)
  rows <- vapply(bad, function(i) paste(c(
    sprintf("%s=%s", names(g), vapply(g[i, ], function(v) format(v, digits = 17), "")),
    sprintf("%s=%s", names(extra), vapply(extra, function(v) format(v[i], digits = 17), ""))),
    collapse = " "), "")
  sprintf("%d of %d cases, e.g. %s", sum(!good), length(good), paste(rows, collapse = "; "))
}
expect_all <- function(good, g, what, ...) {
  testthat::expect(isTRUE(all(good %in% TRUE)), paste0(what, ": ", failing(good, g, ...)))
}

# Element-wise agreement: both missing (NA or NaN alike), or equal, or within
# a relative tolerance.
close_to <- function(got, want, rel = 0) {
  both_na <- is.na(got) & is.na(want)
  num <- !is.na(got) & !is.na(want)
  eq <- num & (got == want)
  fin <- num & is.finite(got) & is.finite(want)
  near <- fin & abs(got - want) <= rel * pmax(abs(want), 1e-300)
  both_na | eq | near
}

# Size and shapes that R's functions accept: a whole size >= 0, shapes
# positive and finite.
valid_params <- function(n, a, b)
  !is.na(n) & !is.na(a) & !is.na(b) & is.finite(n) & n >= 0 & n == floor(n) &
    is.finite(a) & is.finite(b) & a > 0 & b > 0
