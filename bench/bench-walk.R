# The running sum of the .C entry points: the time per term of the exact
# distribution function and of the exact quantile, which walks the same
# terms and tests each sum as it goes.  BENCH_WALK_TERMS sets the length of
# the walk (default 2e8 terms).
source(file.path("bench", "common.R"))
suppressPackageStartupMessages(library(Morvane))

terms <- as.numeric(Sys.getenv("BENCH_WALK_TERMS", "2e8"))
n <- 3e9
c_pk <- function(x) .C(Morvane:::C_do_pkorvex, 1L, x, n, 2, 3, 1L, 1L, result = 0)$result
c_qk <- function(p, lower) .C(Morvane:::C_do_qkorvex, 1L, p, n, 2, 3, as.integer(lower), 1L,
                              100L, 1e-9, result = 0)$result
k <- terms - 1
v <- c_pk(k)
stopifnot(c_qk(v, 1L) == k, c_qk(1 - v, 0L) == k)
t_p <- median_time(function() c_pk(k), reps = 3L)
t_q <- median_time(function() c_qk(v, 1L), reps = 3L)
t_u <- median_time(function() c_qk(1 - v, 0L), reps = 3L)
print_table(sprintf("The running sum of do_pkorvex and do_qkorvex, %g terms of BetaBinomial(3e9, 2, 3)",
                    terms),
  data.frame(walk = c("do_pkorvex, P(X <= k)", "do_qkorvex, lower tail", "do_qkorvex, upper tail"),
             median = fmt_time(c(t_p, t_q, t_u)),
             `ns per term` = sprintf("%.2f", c(t_p, t_q, t_u) / terms * 1e9),
             `/ do_pkorvex` = sprintf("%.2f", c(t_p, t_q, t_u) / t_p), check.names = FALSE))
