# The beta-binomial distribution function against the peers: many cases with
# varying parameters, the whole distribution of one case, and the Hald
# approximation beside R's own pbeta.
source(file.path("bench", "common.R"))
suppressPackageStartupMessages({
  library(Morvane); library(extraDistr); library(VGAM)
})

set.seed(42)
m <- 1e5; n <- 100
x <- sample(0:n, m, replace = TRUE)
a <- runif(m, 0.5, 5); b <- runif(m, 0.5, 5)

stopifnot(isTRUE(all.equal(pkorvex(x, n, a, b), extraDistr::pbbinom(x, n, a, b),
                           tolerance = 1e-10)))
t_mv <- median_time(function() pkorvex(x, n, a, b))
t_ed <- median_time(function() extraDistr::pbbinom(x, n, a, b), reps = 3L)
t_vg <- median_time(function() VGAM::pbetabinom.ab(x, n, a, b), reps = 3L)
print_table(sprintf("Exact distribution function, %g cases, n = %d, varying alpha and beta", m, n),
  data.frame(code = c("Morvane::pkorvex", "extraDistr::pbbinom", "VGAM::pbetabinom.ab"),
             median = fmt_time(c(t_mv, t_ed, t_vg)),
             `peer / Morvane` = sprintf("%.1f", c(1, t_ed / t_mv, t_vg / t_mv)),
             check.names = FALSE))

rows <- NULL
for (nn in c(1e4, 1e5)) {
  q <- 0:nn
  stopifnot(isTRUE(all.equal(pkorvex(q, nn, 2, 3), extraDistr::pbbinom(q, nn, 2, 3),
                             tolerance = 1e-9)))
  tm <- median_time(function() pkorvex(q, nn, 2, 3))
  te <- median_time(function() extraDistr::pbbinom(q, nn, 2, 3), reps = 5L)
  rows <- rbind(rows, data.frame(n = format(nn, scientific = FALSE),
                                 Morvane = fmt_time(tm), extraDistr = fmt_time(te),
                                 `extraDistr / Morvane` = sprintf("%.1f", te / tm),
                                 check.names = FALSE))
}
print_table("Whole distribution pkorvex(0:n, n, 2, 3)", rows)

xh <- x + runif(m)                      # the approximation takes real x
t_h <- median_time(function() pkorvex(xh, n, a, b, method = "hald"))
t_b <- median_time(function() pbeta(xh / n, a, b))
print_table(sprintf("Hald approximation, %g cases", m),
  data.frame(code = c("pkorvex(method = \"hald\")", "pbeta(x / n, alpha, beta)"),
             `per case` = sprintf("%.0f ns", c(t_h, t_b) / m * 1e9),
             ratio = sprintf("%.2f", c(t_h, t_b) / t_b), check.names = FALSE))
