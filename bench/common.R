# Timing helpers shared by the benchmarks: the median elapsed time of
options(width = 200)
# repeated runs, and a table printer.
median_time <- function(f, reps = 7L, min_time = 0.05) {
  f()                                         # warm up
  inner <- 1L
  repeat {                                    # enough calls per run to be measurable
    t <- system.time(for (i in seq_len(inner)) f())[["elapsed"]]
    if (t >= min_time || inner >= 1024L) break
    inner <- inner * 4L
  }
  times <- vapply(seq_len(reps), function(r)
    system.time(for (i in seq_len(inner)) f())[["elapsed"]] / inner, 0)
  median(times)
}

fmt_time <- function(s) {
  ifelse(s >= 1, sprintf("%.2f s", s),
         ifelse(s >= 1e-3, sprintf("%.2f ms", s * 1e3), sprintf("%.1f us", s * 1e6)))
}

print_table <- function(title, rows) {
  cat("\n", title, "\n", sep = "")
  print(rows, row.names = FALSE, right = FALSE)
}
