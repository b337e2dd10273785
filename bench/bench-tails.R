# A far upper tail, P(X > size - 10) for shapes (2, 3): the time and the
# value of Morvane's pkorvex and of extraDistr's pbbinom, beside the true
# value.  The truth is computed here in 256 bits when Rmpfr is installed;
# otherwise it is the value from the reference table written by
# distribution/tests/testthat/fixtures/make-reference.R.
source(file.path("bench", "common.R"))
suppressPackageStartupMessages({ library(Morvane); library(extraDistr) })

a <- 2; b <- 3
# log P(X > size - 10), from fixtures/accuracy-figure.csv.
table_log_truth <- c(`1e+05` = -25.967252518363599808, `1e+07` = -39.78260715117466752)

# P(X > n - 10) = sum of f(k), k = n - 9..n, each term from lgamma in 256 bits.
truth <- function(n) {
  if (!requireNamespace("Rmpfr", quietly = TRUE))
    return(exp(table_log_truth[[format(n)]]))
  big <- function(v) Rmpfr::mpfr(v, 256)
  N <- big(n); A <- big(a); B <- big(b); K <- big((n - 9):n)
  lf <- lgamma(N + 1) - lgamma(N + A + B) + lgamma(A + B) - lgamma(A) - lgamma(B) -
    lgamma(K + 1) - lgamma(N - K + 1) + lgamma(K + A) + lgamma(N - K + B)
  Rmpfr::asNumeric(sum(exp(lf)))
}

has_log_p <- "log.p" %in% names(formals(pkorvex))
rows <- NULL
for (n in c(1e5, 1e7)) {
  q <- n - 10
  want <- truth(n)
  reps <- if (n > 1e6) 3L else 7L
  calls <- list(
    `Morvane::pkorvex` = function() pkorvex(q, n, a, b, lower.tail = FALSE),
    `extraDistr::pbbinom` = function() extraDistr::pbbinom(q, n, a, b, lower.tail = FALSE))
  if (has_log_p)
    calls$`exp(pkorvex(log.p = TRUE))` <- function() exp(pkorvex(q, n, a, b, lower.tail = FALSE,
                                                                 log.p = TRUE))
  for (nm in names(calls)) {
    v <- calls[[nm]]()
    rows <- rbind(rows, data.frame(size = format(n), code = nm,
                                   median = fmt_time(median_time(calls[[nm]], reps = reps)),
                                   value = sprintf("%.6e", v), truth = sprintf("%.6e", want),
                                   `relative error` = sprintf("%.1e", abs(v / want - 1)),
                                   check.names = FALSE))
  }
}
print_table(sprintf("Far upper tail P(X > size - 10), alpha = %g, beta = %g%s", a, b,
                    if (requireNamespace("Rmpfr", quietly = TRUE)) ", truth in 256 bits"
                    else ", truth from the reference table"), rows)
