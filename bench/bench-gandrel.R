# Time per iteration of gandrel against stats::loglin() fitting the same
# model (all three two-way margins), against a plain copy of the array, and
# on 1, 2, 4 and 8 threads, on positive tables of 100^3, 200^3 and 400^3
# cells.
#
# Each time per iteration is the difference between two runs that differ only
# in the number of iterations, divided by that difference, so that what a
# call does once (checking and copying its arguments, the first sums) drops
# out; each run is the fastest of several.  Against loglin, both run from R.
# On several threads the fit routine is called from a small routine compiled
# here (bench/gandrel_caller.c, through the package's public header), on
# buffers made once and reset from the start before each call (not timed), so that R's copies of 64 to 512 MB arguments, with the page faults
# of fresh memory on every call, do not add a shared machine's noise to the
# figures.  A copy is memcpy() of the N doubles in a routine compiled here,
# each thread copying its own share, and timed inside the routine, the
# fastest of several.
#
# Goals, all in this one run:
#  - one thread: at least 10 times faster per iteration than loglin on 100^3
#    and 200^3, and at most 2.5 one-thread copies on 200^3;
#  - 8 threads: at least 3 times faster per iteration than one thread on
#    200^3 and 3.5 times on 400^3, and at most 3 copies made by 8 threads on
#    400^3.
#
# Every thread count must give the fit of one thread, bit for bit; the table
# says so in its last column.

suppressPackageStartupMessages(library(gandrel))
options(width = 200)

fastest <- function(f, times)
  min(vapply(seq_len(times), function(r) system.time(f())[["elapsed"]], 0))

per_iteration <- function(run, lo, hi, times)
  (fastest(function() run(hi), times) - fastest(function() run(lo), times)) / (hi - lo)

source(file.path(Sys.getenv("BENCH_DIR", "bench"), "gandrel-caller.R"))

# Time per iteration of the fit routine on `threads` threads, from the fastest
# of `reps` calls for lo and for hi iterations.
routine_per_iteration <- function(tab, threads, lo, hi, reps)
  diff(routine_time(tab, threads, lo, hi, reps)) / (hi - lo)

# A positive n^3 table, its three margins and a start of ones.
table_of <- function(n) {
  d <- c(n, n, n)
  x <- array(runif(prod(d), 1, 50), d)
  list(n = n, x = x, m_ij = rowSums(x, dims = 2L), m_ik = apply(x, c(1, 3), sum),
       m_jk = colSums(x), start = array(1, d))
}

# The fit routine on `threads` threads for `iter` iterations; tol = -1 is
# never met, so every iteration asked for runs.
fit_runner <- function(tab, threads) {
  n <- tab$n
  ones <- rep(1, n * n)
  start <- as.double(tab$start)
  function(iter)
    .Call(gandrel:::C_gandrel_call_fit, start, c(n, n, n), list(tab$m_ij, tab$m_ik, tab$m_jk),
          list(ones, ones, ones), list(-1, as.integer(iter), 0L, as.integer(threads), 0L, 0L, 0L),
          list(NULL, NULL, NULL, NULL))$fit
}

set.seed(2024)
no_three_way <- list(c(1, 2), c(1, 3), c(2, 3))

# One thread against loglin and a one-thread copy.
rows <- list()
for (n in c(100L, 200L)) {
  tab <- table_of(n)
  ours <- function(iter) suppressWarnings(gandrel(tab$start, tab$m_ij, tab$m_ik, tab$m_jk,
                                                  tol = -1, maxiter = iter, threads = 1L))
  peer <- function(iter)
    suppressWarnings(loglin(tab$x, no_three_way, fit = TRUE, eps = 0, iter = iter,
                            print = FALSE))

  # The two do the same iterations: their fits after 3 agree to rounding.
  agree <- max(abs(c(ours(3)$fit) - c(peer(3)$fit)) / c(peer(3)$fit))

  # Spans of about 0.2 s or more, well above the clock's resolution.
  span <- if (n == 100L) c(ours = 100, peer = 10) else c(ours = 20, peer = 6)
  t_ours <- per_iteration(ours, 2, 2 + span[["ours"]], times = 7)
  t_peer <- per_iteration(peer, 2, 2 + span[["peer"]], times = 3)
  t_copy <- copy_time(as.double(tab$x), 1L)

  rows[[length(rows) + 1L]] <- data.frame(
    table = sprintf("%d^3", n),
    gandrel_ms = 1e3 * t_ours, loglin_ms = 1e3 * t_peer,
    speedup = t_peer / t_ours, copy_ms = 1e3 * t_copy,
    per_copy = t_ours / t_copy, agreement = agree)
}
single <- do.call(rbind, rows)

# 1, 2, 4 and 8 threads against one thread and against a copy made by as
# many threads.
rows <- list()
for (n in c(200L, 400L)) {
  tab <- table_of(n)
  x <- as.double(tab$x)
  tab$x <- NULL
  # Spans of about 0.1 s or more on 8 threads.
  span <- if (n == 200L) 24 else 8
  first <- NULL
  for (threads in c(1L, 2L, 4L, 8L)) {
    run <- fit_runner(tab, threads)
    same <- if (is.null(first)) {
      first <- run(3)
      TRUE
    } else identical(run(3), first)
    t_fit <- routine_per_iteration(tab, threads, 2L, 2L + span, reps = 5L)
    t_copy <- copy_time(x, threads)
    rows[[length(rows) + 1L]] <- data.frame(
      table = sprintf("%d^3", n), threads = threads, ms_per_iteration = 1e3 * t_fit,
      copy_ms = 1e3 * t_copy, copies = t_fit / t_copy, identical = same)
  }
  rm(tab, x, first)
  invisible(gc())
}
unload_caller()

team <- do.call(rbind, rows)
one <- team[team$threads == 1L, ]
team$speedup <- one$ms_per_iteration[match(team$table, one$table)] / team$ms_per_iteration
team <- team[c("table", "threads", "ms_per_iteration", "speedup", "copy_ms", "copies",
               "identical")]

cat("\ngandrel on one thread: time per iteration (ms), against loglin and a one-thread copy\n\n")
print(format(single, digits = 3), row.names = FALSE)
cat("\ngandrel on 1, 2, 4 and 8 threads: time per iteration (ms), speed-up over one thread,\n")
cat("and against a copy made by as many threads\n\n")
print(format(team, digits = 3), row.names = FALSE)

verdict <- function(ok) if (all(ok)) "yes" else "NO"
at <- function(tab, threads) team[team$table == tab & team$threads == threads, ]
cat(sprintf("\none thread, at least 10x faster than loglin on 100^3 and 200^3: %s\n",
            verdict(single$speedup >= 10)))
cat(sprintf("one thread, at most 2.5 copies on 200^3: %s\n",
            verdict(single$per_copy[single$table == "200^3"] <= 2.5)))
cat(sprintf("8 threads, at least 3x faster than one on 200^3: %s\n",
            verdict(at("200^3", 8L)$speedup >= 3)))
cat(sprintf("8 threads, at least 3.5x faster than one on 400^3: %s\n",
            verdict(at("400^3", 8L)$speedup >= 3.5)))
cat(sprintf("8 threads, at most 3 eight-thread copies on 400^3: %s\n",
            verdict(at("400^3", 8L)$copies <= 3)))
cat(sprintf("every thread count gives the one-thread fit: %s\n", verdict(team$identical)))
