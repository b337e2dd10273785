# Time and peak memory of whole R calls of pkorvex over 1e7 cases: clean,
# with one NA among the q, and with one NA among vector-valued sizes (the
# path that forms masks), each in a child R session measured by
# /usr/bin/time -v, beside a session that only makes the data.
source(file.path("bench", "common.R"))
m <- 1e7
child <- function(code) {
  f <- tempfile(fileext = ".R")
  writeLines(c("suppressPackageStartupMessages(library(Morvane))", "set.seed(1)",
               sprintf("x <- as.double(sample(0:100, %.0f, TRUE))", m), code), f)
  out <- system2("/usr/bin/time", c("-v", file.path(R.home("bin"), "Rscript"), f),
                 stdout = TRUE, stderr = TRUE)
  kb <- as.numeric(sub(".*: ", "", grep("Maximum resident", out, value = TRUE)))
  secs <- as.numeric(sub(".*: ", "", grep("^elapsed", out, value = TRUE)))
  c(mb = kb / 1024, s = secs)
}
timed <- function(expr) sprintf("t0 <- proc.time()[[3]]; v <- %s; cat('elapsed:', proc.time()[[3]] - t0, '\\n')", expr)
if (file.exists("/usr/bin/time")) {
  rows <- list(
    "data only" = child(timed("0")),
    "pkorvex(x, 100, 2, 3)" = child(timed("pkorvex(x, 100, 2, 3)")),
    "the same, one NA in x" = child(c("x[5e6] <- NA", timed("pkorvex(x, 100, 2, 3)"))),
    "one NA in a vector of sizes" = child(c("n <- rep(100, length(x)); n[5e6] <- NA",
                                            timed("pkorvex(x, n, 2, 3)"))))
  base <- rows[[1]][["mb"]]
  vec <- m * 8 / 2^20
  print_table(sprintf("Peak memory and time of pkorvex over %g cases (one double vector = %.0f MB)",
                      m, vec),
    data.frame(call = names(rows), `peak MB` = sprintf("%.0f", sapply(rows, `[[`, "mb")),
               `vectors above data` = sprintf("%.1f", (sapply(rows, `[[`, "mb") - base) / vec),
               `call s` = sprintf("%.2f", sapply(rows, `[[`, "s")), check.names = FALSE))
}
