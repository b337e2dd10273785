# The whole call as a user makes it: gandrel() and gandrel_table() from R,
# with their checks, the result's allocation, the margin error and the
# statistics, against what they cannot do without, in one run:
#
#  - gandrel() at 200^3 and 400^3, default tol, on 1 and 8 threads: at most
#    the time of its iterations (the fit routine from a compiled caller on
#    buffers made once, for as many iterations) plus 2 copies of the array
#    made by as many threads (memcpy() between buffers mapped already);
#    fresh_ms is what a new array of that size costs before anything is
#    written to it (taken from the system and its pages mapped by as many
#    threads), which the call pays for its result, and fresh_copies that in
#    copies;
#  - gandrel_table(x) at 200^3 against stats::loglin(x, fit = TRUE) run to
#    the same largest margin error (the fewest iterations that reach it):
#    at least 10 times faster on 1 thread and 30 times on 8;
#  - peak resident memory of a child Rscript (/usr/bin/time -v), less that of
#    a child that only makes the same inputs: gandrel() at 400^3 at most one
#    array (its result) above its inputs, gandrel_table() at 200^3 at most
#    two above its input.
#
# gandrel() and its yardsticks are timed in rounds, each round one of each in
# turn: the whole call (after a garbage collection, as system.time() makes
# one), the fit routine for as many iterations, two copies (the faster kept)
# and one fresh array; 21 rounds at 200^3, 7 at 400^3.  Each round gives its
# own (call - iterations) / copy, from figures taken a fraction of a second
# apart, in the same state of a machine shared with other work;
# over_iterations, the figure held to the goal, is the first quartile of the
# rounds' figures, and their quartiles are printed beside it.  The times
# printed are the fastest of the rounds, and over_fastest the same ratio of
# those (the fastest call and routine may come from different rounds).
# gandrel_table() and loglin are the fastest of several calls; memory is in
# units of one array of doubles of the table's size.  With BENCH_CALL_ONLY=1 only the first part,
# gandrel() against its iterations, runs; with BENCH_TABLE_ONLY=1 only the
# second part, gandrel_table() against loglin.

suppressPackageStartupMessages(library(gandrel))
options(width = 200)
bench_dir <- Sys.getenv("BENCH_DIR", "bench")
source(file.path(bench_dir, "gandrel-caller.R"))

# The fastest of `times` calls, in seconds, each after a garbage collection
# as system.time() makes one; timed by Sys.time(), whose microseconds matter
# here (proc.time() rounds down to whole milliseconds, a copy or more of a
# 200^3 array on 8 threads).
fastest <- function(f, times)
  min(vapply(seq_len(times), function(r) {
    invisible(gc(FALSE))
    t0 <- Sys.time()
    f()
    as.double(Sys.time()) - as.double(t0)
  }, 0))
# One call of f, in seconds, after a garbage collection.
timed <- function(f) {
  invisible(gc(FALSE))
  t0 <- Sys.time()
  f()
  as.double(Sys.time()) - as.double(t0)
}
verdict <- function(ok) if (all(ok)) "yes" else "NO"

# A table of counts with positive cells, its margins and a start of ones.
table_of <- function(n) {
  d <- c(n, n, n)
  x <- array(rpois(prod(d), 20) + 1, d)
  list(x = x, start = array(1, d), m_ij = rowSums(x, dims = 2L),
       m_ik = rowSums(aperm(x, c(1L, 3L, 2L)), dims = 2L), m_jk = colSums(x))
}

table_only <- Sys.getenv("BENCH_TABLE_ONLY") == "1"
set.seed(2025)
rows <- list()
for (n in if (table_only) integer() else c(200L, 400L)) {
  tab <- table_of(n)
  for (threads in c(1L, 8L)) {
    call <- function() gandrel(tab$start, tab$m_ij, tab$m_ik, tab$m_jk, threads = threads)
    r <- call()
    iterations <- r$iterations
    converged <- r$converged
    rm(r)
    x <- as.double(tab$x)
    each <- t(vapply(seq_len(if (n == 200L) 21L else 7L), function(round)
      c(call = timed(call),
        iter = routine_time(tab, threads, 0L, iterations, reps = 1L)[[2L]],
        copy = copy_time(x, threads, reps = 2L),
        fresh = fresh_time(length(x), threads, reps = 1L)), numeric(4)))
    rm(x)
    best <- apply(each, 2L, min)
    spread <- quantile((each[, "call"] - each[, "iter"]) / each[, "copy"], c(0.25, 0.5, 0.75),
                       names = FALSE)
    rows[[length(rows) + 1L]] <- data.frame(
      table = sprintf("%d^3", n), threads = threads, iterations = iterations,
      call_ms = 1e3 * best[["call"]], iterations_ms = 1e3 * best[["iter"]],
      copy_ms = 1e3 * best[["copy"]], fresh_ms = 1e3 * best[["fresh"]],
      over_iterations = spread[1L],
      rounds_q1_q2_q3 = paste(sprintf("%.1f", spread), collapse = " "),
      over_fastest = (best[["call"]] - best[["iter"]]) / best[["copy"]],
      fresh_copies = best[["fresh"]] / best[["copy"]], converged = converged)
  }
  rm(tab)
  invisible(gc())
}
whole <- do.call(rbind, rows)
unload_caller()
if (Sys.getenv("BENCH_CALL_ONLY") == "1") {
  cat("\ngandrel(), the whole call from R (default tol), against its iterations and copies of the array\n\n")
  print(format(whole, digits = 3), row.names = FALSE)
  cat(sprintf("\ngandrel(), whole call within its iterations plus 2 copies (first quartile of the rounds), 200^3 and 400^3, 1 and 8 threads: %s\n",
              verdict(whole$over_iterations <= 2)))
  quit(save = "no")
}

# gandrel_table() against loglin at the same largest margin error.
no_three_way <- list(c(1, 2), c(1, 3), c(2, 3))
rel_error <- function(fit, x) {
  worst <- 0
  for (m in list(c(1, 2), c(1, 3), c(2, 3))) {
    a <- apply(fit, m, sum); t <- apply(x, m, sum)
    worst <- max(worst, abs(a - t) / t)
  }
  worst
}
tab <- table_of(200L)
x <- tab$x
rm(tab)
ours <- gandrel_table(x, threads = 1L)
target_error <- ours$margin_error
peer_iter <- 1L
repeat {
  peer <- suppressWarnings(loglin(x, no_three_way, fit = TRUE, eps = 0, iter = peer_iter,
                                  print = FALSE))
  peer_error <- rel_error(peer$fit, x)
  if (peer_error <= target_error || peer_iter >= 20L) break
  peer_iter <- peer_iter + 1L
}
rm(peer)
t_peer <- fastest(function() suppressWarnings(
  loglin(x, no_three_way, fit = TRUE, eps = 0, iter = peer_iter, print = FALSE)), 3)
table_rows <- do.call(rbind, lapply(c(1L, 8L), function(threads) {
  t <- fastest(function() gandrel_table(x, threads = threads), 5)
  data.frame(threads = threads, gandrel_table_ms = 1e3 * t, loglin_ms = 1e3 * t_peer,
             speedup = t_peer / t, gandrel_iterations = ours$iterations,
             loglin_iterations = peer_iter, gandrel_margin_error = target_error,
             loglin_margin_error = peer_error)
}))
rm(x, ours)
invisible(gc())
if (table_only) {
  cat("\ngandrel_table(x) at 200^3 against loglin(x, fit = TRUE) at the same largest margin error\n\n")
  print(format(table_rows, digits = 3), row.names = FALSE)
  cat(sprintf("\ngandrel_table() at least 10x faster than loglin on 1 thread: %s\n",
              verdict(table_rows$speedup[table_rows$threads == 1L] >= 10)))
  cat(sprintf("gandrel_table() at least 30x faster than loglin on 8 threads: %s\n",
              verdict(table_rows$speedup[table_rows$threads == 8L] >= 30)))
  quit(save = "no")
}

# Peak resident memory of a child Rscript, in MB, from /usr/bin/time -v.
peak_mb <- function(code) {
  script <- tempfile(fileext = ".R")
  log <- tempfile()
  on.exit(unlink(c(script, log)))
  writeLines(code, script)
  status <- system2("/usr/bin/time", c("-v", "-o", log, file.path(R.home("bin"), "Rscript"),
                                       "--vanilla", script), stdout = FALSE, stderr = FALSE,
                    env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":"))))
  if (status != 0L) stop("the child failed")
  line <- grep("Maximum resident set size", readLines(log), value = TRUE)
  as.numeric(sub(".*: *", "", line)) / 1024
}
# The inputs, made a slab at a time so that no array-sized temporary
# raises the peak: the table x (for gandrel_table) or a start of ones and
# the table's margins (for gandrel).
inputs <- function(n, table) c(
  "suppressPackageStartupMessages(library(gandrel))",
  "set.seed(1)",
  sprintf("n <- %dL; d <- rep(n, 3L)", n),
  if (table) "x <- array(0, d)"
  else c("m <- list(matrix(0, n, n), matrix(0, n, n), matrix(0, n, n))",
         "start <- array(1, d)"),
  "for (k in seq_len(n)) {",
  "  slab <- matrix(rpois(n * n, 20) + 1, n, n)",
  if (table) "  x[, , k] <- slab"
  else c("  m[[1]] <- m[[1]] + slab", "  m[[2]][, k] <- rowSums(slab)",
         "  m[[3]][, k] <- colSums(slab)"),
  "}",
  "rm(slab); invisible(gc())")
memory <- list()
if (file.exists("/usr/bin/time")) {
  n <- 400L
  array_mb <- 8 * n^3 / 2^20
  base <- peak_mb(inputs(n, FALSE))
  call <- peak_mb(c(inputs(n, FALSE), "r <- gandrel(start, m[[1]], m[[2]], m[[3]], threads = 8)"))
  memory[[1]] <- data.frame(call = "gandrel(), 400^3, 8 threads", array_mb = array_mb,
                            inputs_mb = base, call_mb = call,
                            extra_arrays = (call - base) / array_mb, goal = 1)
  n <- 200L
  array_mb <- 8 * n^3 / 2^20
  base <- peak_mb(inputs(n, TRUE))
  call <- peak_mb(c(inputs(n, TRUE), "g <- gandrel_table(x, threads = 8)"))
  memory[[2]] <- data.frame(call = "gandrel_table(), 200^3, 8 threads", array_mb = array_mb,
                            inputs_mb = base, call_mb = call,
                            extra_arrays = (call - base) / array_mb, goal = 2)
}
memory <- do.call(rbind, memory)

cat("\ngandrel(), the whole call from R (default tol), against its iterations and copies of the array\n\n")
print(format(whole, digits = 3), row.names = FALSE)
cat("\ngandrel_table(x) at 200^3 against loglin(x, fit = TRUE) at the same largest margin error\n\n")
print(format(table_rows, digits = 3), row.names = FALSE)
if (!is.null(memory)) {
  cat("\npeak resident memory of a child Rscript (MB), and the arrays above its inputs\n\n")
  print(format(memory, digits = 3), row.names = FALSE)
}
cat(sprintf("\ngandrel(), whole call within its iterations plus 2 copies (first quartile of the rounds), 200^3 and 400^3, 1 and 8 threads: %s\n",
            verdict(whole$over_iterations <= 2)))
cat(sprintf("gandrel_table() at least 10x faster than loglin on 1 thread: %s\n",
            verdict(table_rows$speedup[table_rows$threads == 1L] >= 10)))
cat(sprintf("gandrel_table() at least 30x faster than loglin on 8 threads: %s\n",
            verdict(table_rows$speedup[table_rows$threads == 8L] >= 30)))
if (!is.null(memory))
  cat(sprintf("peak memory within the goals (gandrel() 1 array, gandrel_table() 2 above the inputs): %s\n",
              verdict(memory$extra_arrays <= memory$goal)))
