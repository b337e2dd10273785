# The maximum-likelihood fit against VGAM's vglm and against tabulate over
# the same data, and the fit's peak memory, for 1e6 observations with sizes
# 1 to 100: the whole call as a user makes it.
source(file.path("bench", "common.R"))
suppressPackageStartupMessages({ library(Morvane); library(VGAM) })

set.seed(18)
m <- 1e6
size <- sample(1:100, m, replace = TRUE)
rows <- NULL
for (rho in c(1e-3, 0.1, 0.6)) {
  a <- 0.3 * (1 - rho) / rho; b <- 0.7 * (1 - rho) / rho
  x <- rkorvex(m, size, a, b)
  t_fit <- median_time(function() korvex_fit(x, size), reps = 5L)
  t_tab <- median_time(function() tabulate(x + 1L, 101L), reps = 5L)
  # vglm once: it takes tens of seconds (and may stop with an error).
  t_vg <- system.time(v <- tryCatch(suppressWarnings(
    vglm(cbind(x, size - x) ~ 1, betabinomialff)), error = function(e) NULL))[[3L]]
  f <- korvex_fit(x, size)
  llv <- if (is.null(v)) NA else logLik(v)[1]
  cv <- if (is.null(v)) NA else Coef(v)
  rows <- rbind(rows, data.frame(
    rho = format(rho), `korvex_fit` = fmt_time(t_fit), tabulate = fmt_time(t_tab),
    vglm = paste(fmt_time(t_vg), if (is.null(v)) "(error)" else ""), `fit / tabulate` = sprintf("%.1f", t_fit / t_tab),
    `vglm / fit` = sprintf("%.0f", t_vg / t_fit),
    `logLik fit - vglm` = sprintf("%.1e", logLik(f)[1] - llv),
    `max rel. diff. of shapes` = sprintf("%.1e", max(abs(coef(f) / cv - 1))),
    check.names = FALSE))
}
print_table(sprintf("korvex_fit(x, size), %g observations, sizes 1 to 100, prob 0.3", m), rows)

# Peak memory of a child R session that makes the data and fits it, beside
# one that only makes the data.
peak <- function(code) {
  f <- tempfile(fileext = ".R")
  writeLines(c("suppressPackageStartupMessages(library(Morvane))", "set.seed(1)",
               "size <- sample(1:100, 1e6, TRUE); x <- rkorvex(1e6, size, 3, 7)", code), f)
  out <- system2("/usr/bin/time", c("-v", file.path(R.home("bin"), "Rscript"), f),
                 stdout = TRUE, stderr = TRUE)
  kb <- as.numeric(sub(".*: ", "", grep("Maximum resident", out, value = TRUE)))
  kb / 1024
}
if (file.exists("/usr/bin/time")) {
  base <- peak("invisible(0)")
  fit <- peak("f <- korvex_fit(x, size)")
  tab <- peak("t <- tabulate(x + 1L, 101L)")
  print_table("Peak resident memory of the whole R session (1e6 observations)",
    data.frame(session = c("data only", "data + tabulate", "data + korvex_fit"),
               `peak MB` = sprintf("%.0f", c(base, tab, fit)),
               `above data only` = sprintf("%.0f", c(0, tab - base, fit - base)),
               check.names = FALSE))
}
