# Runs the testthat suites of the given package folders against the installed
# packages and ends with one summary line "N passed, N failed", counting test
# blocks (test_that() calls).  Exits non-zero when any block failed or
# errored, or when no block ran.
#
# With TEST_RESULTS set to a file name, also writes one line per block,
# "package<TAB>file<TAB>test<TAB>status" (status passed, failed or skipped),
# so that runs of the same suites under other builds can be matched block by
# block.
args <- commandArgs(trailingOnly = TRUE)
if (!length(args)) args <- c("distribution", "scaling")
suppressPackageStartupMessages(library(testthat))
testthat::set_max_fails(Inf)

results <- Sys.getenv("TEST_RESULTS")
if (nzchar(results)) cat("", file = results)

passed <- 0L; failed <- 0L; skipped <- 0L
for (dir in args) {
  desc <- file.path(dir, "DESCRIPTION")
  tests <- file.path(dir, "tests", "testthat")
  if (!file.exists(desc) || !dir.exists(tests)) next
  pkg <- unname(read.dcf(desc, fields = "Package")[1, 1])
  cat(sprintf("\n== %s (%s)\n", pkg, dir))
  res <- tryCatch(
    test_dir(tests, package = pkg, load_package = "installed",
             reporter = SummaryReporter$new(show_praise = FALSE),
             stop_on_failure = FALSE, stop_on_warning = FALSE),
    error = function(e) { cat("test run stopped:", conditionMessage(e), "\n"); NULL })
  if (is.null(res)) {
    failed <- failed + 1L
    if (nzchar(results))
      cat(sprintf("%s\t(run)\t(run stopped)\tfailed\n", pkg), file = results, append = TRUE)
    next
  }
  df <- as.data.frame(res)
  bad <- df$failed > 0 | df$error
  skip <- !bad & df$skipped
  passed <- passed + sum(!bad & !skip)
  failed <- failed + sum(bad)
  skipped <- skipped + sum(skip)
  if (nzchar(results) && nrow(df)) {
    status <- ifelse(bad, "failed", ifelse(skip, "skipped", "passed"))
    clean <- function(s) gsub("[\t\n]", " ", s)
    cat(sprintf("%s\t%s\t%s\t%s\n", pkg, clean(df$file), clean(df$test), status),
        sep = "", file = results, append = TRUE)
  }
}
cat(sprintf("\n%d passed, %d failed%s\n", passed, failed,
            if (skipped) sprintf(", %d skipped", skipped) else ""))
quit(status = if (failed > 0L || passed == 0L) 1L else 0L)
