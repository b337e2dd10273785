# Batches on one law against what an R user writes with extraDistr: the
# whole distribution function pkorvex(0:n, n, 2, 3) beside pbbinom (n = 1e4
# to 1e6), with the compiled routine alone (on a plain double vector of q)
# to show what the front costs, and the allocation alone of a vector of the
# result's length (numeric(n + 1)), which both packages pay: on this machine
# it takes from 0.1 to 0.4 ms at n = 1e5 depending on the state of the
# process's heap (the first writes to fresh pages fault), as much as the
# whole computation at worst; the whole distribution at 1e6 shuffled; the
# quantiles of ppoints(1e4) at sizes 1e4 and 1e6 beside findInterval over
# the cumulated dbbinom; and quantiles of laws with tiny unequal shapes at
# large sizes.  Three rounds, each timing every row in turn (medians of 7),
# so that the ratios compare runs made side by side; then the peak memory
# of a child Rscript making the largest calls.
source(file.path("bench", "common.R"))
suppressPackageStartupMessages({ library(Morvane); library(extraDistr) })

kernel <- function(q, n, a, b)
  .Call(Morvane:::C_korvex_p_call, q, n, a, b, TRUE, FALSE)
pp <- ppoints(1e4)
by_cdf <- function(N) findInterval(pp, cumsum(extraDistr::dbbinom(0:N, N, 2, 3)), left.open = TRUE)
sizes <- c(1e4, 1e5, 2e5, 1e6)  # past 65,536 counts from the nearer end the tails
                                # go back to a series below their block
for (n in sizes) {
  q <- 0:n
  # pbbinom's running sum drifts by about 2e-7 over a million terms.
  stopifnot(identical(pkorvex(q, n, 2, 3), kernel(as.double(q) + 0, n, 2, 3)),
            isTRUE(all.equal(pkorvex(q, n, 2, 3), extraDistr::pbbinom(q, n, 2, 3),
                             tolerance = if (n <= 1e5) 1e-9 else 1e-6)))
}
for (N in c(1e4, 1e6)) stopifnot(sum(qkorvex(pp, N, 2, 3) != by_cdf(N)) <= 2)
set.seed(1)
shuffled <- sample(0:1e6)
stopifnot(identical(pkorvex(shuffled, 1e6, 2, 3), pkorvex(0:1e6, 1e6, 2, 3)[shuffled + 1]))

rounds <- list()
for (round in 1:3) {
  rows <- NULL
  for (n in sizes) {
    qd <- as.double(0:n) + 0  # a plain double vector, not a compact sequence
    # 0:n written in each call, as a user writes it: a new compact sequence
    # every time, which neither package has seen before.
    t_r <- median_time(function() pkorvex(0:n, n, 2, 3))
    t_k <- median_time(function() kernel(qd, n, 2, 3))
    t_e <- median_time(function() extraDistr::pbbinom(0:n, n, 2, 3))
    t_a <- median_time(function() numeric(n + 1))
    rows <- rbind(rows, data.frame(
      call = sprintf("pkorvex(0:%s, %s, 2, 3)", format(n, scientific = FALSE),
                     format(n, scientific = FALSE)),
      Morvane = fmt_time(t_r), `compiled routine alone` = fmt_time(t_k),
      `numeric(n + 1)` = fmt_time(t_a),
      peer = fmt_time(t_e), `peer / Morvane` = sprintf("%.1f", t_e / t_r), check.names = FALSE))
  }
  # The whole distribution in no order: from one table of the law's tails.
  t_s <- median_time(function() pkorvex(shuffled, 1e6, 2, 3))
  t_e <- median_time(function() extraDistr::pbbinom(shuffled, 1e6, 2, 3))
  rows <- rbind(rows, data.frame(call = "pkorvex(sample(0:1e6), 1e6, 2, 3)",
                                 Morvane = fmt_time(t_s), `compiled routine alone` = "",
                                 `numeric(n + 1)` = "", peer = fmt_time(t_e),
                                 `peer / Morvane` = sprintf("%.1f", t_e / t_s), check.names = FALSE))
  for (N in c(1e4, 1e6)) {
    t_q <- median_time(function() qkorvex(pp, N, 2, 3))
    t_f <- median_time(function() by_cdf(N))
    rows <- rbind(rows, data.frame(call = sprintf("qkorvex(ppoints(1e4), %g, 2, 3)", N),
                                   Morvane = fmt_time(t_q), `compiled routine alone` = "",
                                   `numeric(n + 1)` = "",
                                   peer = fmt_time(t_f), `peer / Morvane` = sprintf("%.1f", t_f / t_q),
                                   check.names = FALSE))
  }
  for (n in c(1e7, 1e15)) {
    t_t <- median_time(function() qkorvex(c(0.3, 0.7), n, 1e-310, 1e-320)) / 2
    rows <- rbind(rows, data.frame(
      call = sprintf("qkorvex(c(0.3, 0.7), %g, 1e-310, 1e-320), per case", n),
      Morvane = fmt_time(t_t), `compiled routine alone` = "", `numeric(n + 1)` = "", peer = "",
      `peer / Morvane` = "",
      check.names = FALSE))
  }
  print_table(sprintf("Round %d (peer: extraDistr::pbbinom; for the quantiles findInterval over cumsum(dbbinom))",
                      round), rows)
}

time_v <- "/usr/bin/time"
if (file.exists(time_v)) {
  script <- tempfile(fileext = ".R")
  peak <- function(lines) {
    writeLines(lines, script)
    out <- system2(time_v, c("-v", file.path(R.home("bin"), "Rscript"), script),
                   stdout = TRUE, stderr = TRUE)
    kb <- as.numeric(sub(".*: ", "", grep("Maximum resident", out, value = TRUE)))
    sprintf("%.0f MB", kb / 1024)
  }
  print_table("Peak resident memory of a child Rscript", data.frame(
    run = c("library(Morvane) only", "pkorvex(0:1e6, 1e6, 2, 3)",
            "library(extraDistr); pbbinom(0:1e6, 1e6, 2, 3)"),
    peak = c(peak("library(Morvane)"),
             peak(c("library(Morvane)", "invisible(pkorvex(0:1e6, 1e6, 2, 3))")),
             peak(c("library(extraDistr)", "invisible(pbbinom(0:1e6, 1e6, 2, 3))")))))
}
