# The beta-binomial mass over many varying cases against extraDistr's
# dbbinom on the very same cases.
source(file.path("bench", "common.R"))
suppressPackageStartupMessages({ library(Morvane); library(extraDistr) })

set.seed(7)
m <- 1e6
n <- sample(0:200, m, replace = TRUE)
x <- floor(runif(m) * (n + 1))                 # a count in 0:size, case by case
a <- exp(runif(m, log(0.05), log(50)))
b <- exp(runif(m, log(0.05), log(50)))

stopifnot(isTRUE(all.equal(dkorvex(x, n, a, b), extraDistr::dbbinom(x, n, a, b),
                           tolerance = 1e-10)))
t_mv <- median_time(function() dkorvex(x, n, a, b), reps = 5L)
t_ed <- median_time(function() extraDistr::dbbinom(x, n, a, b), reps = 5L)
print_table(sprintf("Mass, %g cases: size 0 to 200, shapes 0.05 to 50, x in 0:size", m),
  data.frame(code = c("Morvane::dkorvex", "extraDistr::dbbinom"),
             median = fmt_time(c(t_mv, t_ed)),
             `per case` = sprintf("%.0f ns", c(t_mv, t_ed) / m * 1e9),
             `time / Morvane` = sprintf("%.2f", c(1, t_ed / t_mv)), check.names = FALSE))
