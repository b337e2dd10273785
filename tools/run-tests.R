# Runs the testthat suites of the given package folders against the installed
# packages and ends with one summary line "N passed, N failed", counting test
# blocks (test_that() calls).  Exits non-zero when any block failed or
# errored, when no block ran, or when a process running the tests failed
# (valgrind's error exit, a sanitizer's abort).
#
#   Rscript tools/run-tests.R [--jobs=N] [--debugger=CMD] DIR...
#
# By default every file runs in this R process, one package after the other.
# --jobs=N spreads the test files over a pool of N R processes, each taking
# the next file not yet taken, largest file first, until none is left; each
# process runs its files one after the other, so that it starts R and
# testthat only once.  --debugger=CMD runs the pool's processes as
# `R -d CMD --vanilla` (valgrind, say) and implies a pool.  A process that
# dies takes only its current file with it: that file counts as one failed
# block and another process goes on with the rest.
#
# With TEST_RESULTS set to a file name, also writes one line per block,
# "package<TAB>file<TAB>test<TAB>status" (status passed, failed or skipped),
# so that runs of the same suites under other builds can be matched block by
# block.

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default = NULL) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[length(hit)]) else default
}
jobs <- as.integer(opt("jobs", "1"))
debugger <- opt("debugger", "")
worker_dir <- opt("worker")
dirs <- grep("^--", args, value = TRUE, invert = TRUE)
if (!length(dirs)) dirs <- c("distribution", "scaling")
if (is.na(jobs) || jobs < 1L) jobs <- 1L

suppressPackageStartupMessages(library(testthat))
testthat::set_max_fails(Inf)
clean <- function(s) gsub("[\t\n]", " ", s)

# The package name and test folder of each package folder given.
suites <- function(dirs) {
  out <- list()
  for (dir in dirs) {
    desc <- file.path(dir, "DESCRIPTION")
    tests <- file.path(dir, "tests", "testthat")
    if (!file.exists(desc) || !dir.exists(tests)) next
    out[[length(out) + 1L]] <- list(
      dir = dir, tests = tests, pkg = unname(read.dcf(desc, fields = "Package")[1, 1]))
  }
  out
}

# Runs the test files of one folder chosen by filter (all when NULL) and
# gives back one row per block, or NULL when the run stopped outside a block.
run_suite <- function(s, filter = NULL) {
  res <- tryCatch(
    test_dir(s$tests, filter = filter, package = s$pkg, load_package = "installed",
             reporter = SummaryReporter$new(show_praise = FALSE),
             stop_on_failure = FALSE, stop_on_warning = FALSE),
    error = function(e) { cat("test run stopped:", conditionMessage(e), "\n"); NULL })
  if (is.null(res)) return(NULL)
  df <- as.data.frame(res)
  bad <- df$failed > 0 | df$error
  status <- ifelse(bad, "failed", ifelse(df$skipped, "skipped", "passed"))
  data.frame(pkg = rep(s$pkg, nrow(df)), file = clean(df$file), test = clean(df$test),
             status = status, stringsAsFactors = FALSE)
}

rows_tsv <- function(rows) sprintf("%s\t%s\t%s\t%s\n", rows$pkg, rows$file, rows$test, rows$status)
stopped_row <- function(pkg, file, what)
  data.frame(pkg = pkg, file = file, test = what, status = "failed", stringsAsFactors = FALSE)

# A pool process: takes the next file of the queue that no one has taken
# (creating its claim folder is the taking, which only one process can do),
# runs it with its output in the file's own log, and writes its rows.
if (!is.null(worker_dir)) {
  queue <- read.delim(file.path(worker_dir, "queue.tsv"), header = FALSE,
                      col.names = c("dir", "pkg", "file"), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(queue))) {
    if (!dir.create(file.path(worker_dir, "claims", i), showWarnings = FALSE)) next
    q <- queue[i, ]
    message(sprintf("-- %s %s: started", q$pkg, q$file))
    s <- list(dir = q$dir, tests = file.path(q$dir, "tests", "testthat"), pkg = q$pkg)
    name <- sub("\\.[rR]$", "", sub("^test-?", "", q$file))
    filter <- paste0("^", gsub("([][{}()+*^$|\\\\?.])", "\\\\\\1", name), "$")
    t0 <- proc.time()[["elapsed"]]
    log <- file(file.path(worker_dir, sprintf("file-%d.log", i)), open = "wt")
    sink(log)
    rows <- run_suite(s, filter)
    sink()
    close(log)
    if (is.null(rows)) rows <- stopped_row(q$pkg, q$file, "(run stopped)")
    cat(rows_tsv(rows), sep = "", file = file.path(worker_dir, sprintf("rows-%d.tsv", i)))
    cat(sprintf("%.1f\n", proc.time()[["elapsed"]] - t0),
        file = file.path(worker_dir, sprintf("done-%d", i)))
    message(sprintf("-- %s %s: done", q$pkg, q$file))
  }
  quit(status = 0L)
}

all_rows <- NULL
process_failed <- character()

if (jobs == 1L && !nzchar(debugger)) {
  for (s in suites(dirs)) {
    cat(sprintf("\n== %s (%s)\n", s$pkg, s$dir))
    rows <- run_suite(s)
    if (is.null(rows)) rows <- stopped_row(s$pkg, "(run)", "(run stopped)")
    all_rows <- rbind(all_rows, rows)
  }
} else {
  work <- tempfile("test-pool-")
  dir.create(file.path(work, "claims"), recursive = TRUE)
  queue <- NULL
  for (s in suites(dirs)) {
    files <- list.files(s$tests, pattern = "^test.*\\.[rR]$")
    queue <- rbind(queue, data.frame(dir = rep(s$dir, length(files)), pkg = rep(s$pkg, length(files)),
                                     file = files, size = file.size(file.path(s$tests, files)),
                                     stringsAsFactors = FALSE))
  }
  queue$order <- seq_len(nrow(queue))
  if (is.null(queue) || !nrow(queue)) stop("no test files in ", paste(dirs, collapse = ", "))
  # Largest first: the big tables come first, and the small files fill in at the end.
  queue <- queue[order(-queue$size, queue$pkg, queue$file), ]
  write.table(queue[c("dir", "pkg", "file")], file.path(work, "queue.tsv"), sep = "\t",
              quote = FALSE, row.names = FALSE, col.names = FALSE)
  n <- nrow(queue)
  jobs <- min(jobs, n)
  r <- file.path(R.home("bin"), "R")
  r_cmd <- if (nzchar(debugger))
    paste(shQuote(r), "-d", shQuote(debugger), "--vanilla --no-echo")
  else paste(shQuote(r), "--no-echo --no-restore")
  script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
  started <- 0L
  start <- function() {
    started <<- started + 1L
    k <- started
    cmd <- sprintf("%s -f %s --args --worker=%s >%s 2>&1; echo $? >%s", r_cmd, shQuote(script),
                   shQuote(work), shQuote(file.path(work, sprintf("worker-%d.log", k))),
                   shQuote(file.path(work, sprintf("worker-%d.rc", k))))
    system2("/bin/sh", c("-c", shQuote(cmd)), wait = FALSE)
    k
  }
  cat(sprintf("%d test files in a pool of %d processes%s\n", n, jobs,
              if (nzchar(debugger)) paste0(" under ", debugger) else ""))
  running <- vapply(seq_len(jobs), function(i) start(), 0L)
  rcs <- integer()
  while (length(running)) {
    Sys.sleep(0.2)
    for (k in running) {
      f <- file.path(work, sprintf("worker-%d.rc", k))
      rc <- if (file.exists(f)) suppressWarnings(as.integer(readLines(f, warn = FALSE))) else integer()
      if (!length(rc) || is.na(rc)) next
      rcs[as.character(k)] <- rc
      running <- setdiff(running, k)
      # A process that died leaves files no one has taken: one more takes them.
      claimed <- length(list.files(file.path(work, "claims")))
      if (rc != 0L && claimed < n && started < jobs + n) running <- c(running, start())
    }
  }
  # Logs and rows in the packages' order, whatever order the files ran in.
  for (i in order(queue$order)) {
    q <- queue[i, ]
    log <- file.path(work, sprintf("file-%d.log", i))
    done <- file.path(work, sprintf("done-%d", i))
    took <- if (file.exists(done)) sprintf(": %s s", readLines(done, warn = FALSE)) else ""
    cat(sprintf("\n== %s %s%s\n", q$pkg, q$file, took))
    if (file.exists(log)) cat(readLines(log, warn = FALSE), sep = "\n")
    rows_file <- file.path(work, sprintf("rows-%d.tsv", i))
    rows <- if (file.exists(rows_file) && file.size(rows_file) > 0)
      read.delim(rows_file, header = FALSE, col.names = c("pkg", "file", "test", "status"),
                 stringsAsFactors = FALSE, quote = "", colClasses = "character")
    else if (!file.exists(done))
      stopped_row(q$pkg, q$file,
                  if (dir.exists(file.path(work, "claims", i))) "(run stopped)" else "(not run)")
    all_rows <- rbind(all_rows, rows)
  }
  # What the processes wrote outside the files' logs: the debugger's reports,
  # a sanitizer's, the last words of a process that died.
  for (k in seq_len(started)) {
    lines <- readLines(file.path(work, sprintf("worker-%d.log", k)), warn = FALSE)
    lines <- grep("^-- .*: (started|done)$", lines, value = TRUE, invert = TRUE)
    rc <- rcs[as.character(k)]
    if (rc != 0L) process_failed <- c(process_failed, sprintf("process %d exited with status %d", k, rc))
    if (length(lines) || rc != 0L) {
      cat(sprintf("\n== process %d (exit status %d)\n", k, rc))
      all <- readLines(file.path(work, sprintf("worker-%d.log", k)), warn = FALSE)
      cat(all, sep = "\n")
    }
  }
  unlink(work, recursive = TRUE)
}

results <- Sys.getenv("TEST_RESULTS")
if (nzchar(results)) cat(if (!is.null(all_rows)) rows_tsv(all_rows), sep = "", file = results)
status <- if (is.null(all_rows)) character() else all_rows$status
passed <- sum(status == "passed"); failed <- sum(status == "failed"); skipped <- sum(status == "skipped")
if (length(process_failed)) cat("\n", paste0(process_failed, collapse = "\n"), "\n", sep = "")
cat(sprintf("\n%d passed, %d failed%s\n", passed, failed,
            if (skipped) sprintf(", %d skipped", skipped) else ""))
quit(status = if (failed > 0L || passed == 0L || length(process_failed)) 1L else 0L)
