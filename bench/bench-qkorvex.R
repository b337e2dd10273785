# The beta-binomial quantile function against what an R user writes today,
# an interval search over the cumulated mass of extraDistr::dbbinom, and the
# search on the Hald approximation with its number of evaluations.
source(file.path("bench", "common.R"))
suppressPackageStartupMessages({ library(Morvane); library(extraDistr) })
# The step-by-step reference of the search, for counting its evaluations.
source(file.path("distribution", "tests", "testthat", "helper-reference.R"))
source(file.path("distribution", "tests", "testthat", "helper-quantile-reference.R"))

set.seed(7)
m <- 1e5; n <- 100
p <- runif(m); a <- runif(m, 0.5, 5); b <- runif(m, 0.5, 5)
by_hand <- function(p, n, a, b)
  vapply(seq_along(p), function(i)
    findInterval(p[i], cumsum(extraDistr::dbbinom(0:n, n, a[i], b[i])), left.open = TRUE), 0)
sub <- 1:2000
stopifnot(sum(qkorvex(p[sub], n, a[sub], b[sub]) != by_hand(p[sub], n, a[sub], b[sub])) <= 2)

t_q <- median_time(function() qkorvex(p, n, a, b))
# The searches that reach the limit say so on R's error stream; count them
# instead of printing them.
quietly <- function(expr) {
  msgs <- capture.output(v <- force(expr), type = "message")
  attr(v, "limit") <- length(grep("No convergence", msgs))
  v
}
limit_a <- attr(quietly(qkorvex(p, n, a, b, method = "hald")), "limit")
t_h <- median_time(function() quietly(qkorvex(p, n, a, b, method = "hald")))
t_r <- median_time(function() by_hand(p, n, a, b), reps = 1L)
evals <- function(p, n, a, b)
  mean(vapply(seq_along(p), function(i)
    ref_q_hald_trace(p[i], n, a[i], b[i], TRUE, 1000L, 1e-8)$evals, 0L))
e_a <- evals(p[1:2000], n, a[1:2000], b[1:2000])
print_table(sprintf("Quantiles of %g cases, n = %d, varying alpha and beta", m, n),
  data.frame(code = c("qkorvex (exact)", "qkorvex (hald)", "findInterval over cumsum(dbbinom)"),
             median = fmt_time(c(t_q, t_h, t_r)),
             `by hand / code` = sprintf("%.1f", t_r / c(t_q, t_h, t_r)),
             `evaluations per search` = c("", sprintf("%.1f", e_a), ""),
             `searches at the limit` = c("", limit_a, ""),
             check.names = FALSE))

N <- 1e4; pp <- ppoints(N)
by_cdf <- function() findInterval(pp, cumsum(extraDistr::dbbinom(0:N, N, 2, 3)), left.open = TRUE)
stopifnot(sum(qkorvex(pp, N, 2, 3) != by_cdf()) <= 2)
t_q2 <- median_time(function() qkorvex(pp, N, 2, 3), reps = 15L)
limit_b <- attr(quietly(qkorvex(pp, N, 2, 3, method = "hald")), "limit")
t_h2 <- median_time(function() quietly(qkorvex(pp, N, 2, 3, method = "hald")))
t_r2 <- median_time(function() by_cdf(), reps = 15L)
e_b <- mean(vapply(pp[seq(1, N, by = 10)], function(p)
  ref_q_hald_trace(p, N, 2, 3, TRUE, 1000L, 1e-8)$evals, 0L))
print_table("qkorvex(ppoints(1e4), 1e4, 2, 3)",
  data.frame(code = c("qkorvex (exact)", "qkorvex (hald)",
                      "findInterval(p, cumsum(dbbinom(0:n, ...)))"),
             median = fmt_time(c(t_q2, t_h2, t_r2)),
             `by hand / code` = sprintf("%.1f", t_r2 / c(t_q2, t_h2, t_r2)),
             `evaluations per search` = c("", sprintf("%.1f", e_b), ""),
             `searches at the limit` = c("", limit_b, ""),
             check.names = FALSE))
