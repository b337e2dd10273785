# The exact method's cost per case as size grows: 1,000 cases of pkorvex and
# of qkorvex at each size from 1e6 to 2^53 (counts and probabilities spread
# over the whole range, both tails, both scales), each case called alone as
# a user calls it, the mean and the slowest; the same cases as one vector;
# the errors against the closed-form table of the tests; and the peak
# memory of a child R process running the largest batch.
source(file.path("bench", "common.R"))
suppressPackageStartupMessages(library(Morvane))

set.seed(16)
m <- 1000L
sizes <- c(1e6, 1e9, 1e12, 1e15, 2^53)
shapes <- list(c(2, 3), c(0.5, 0.5), c(30, 1), c(1e4, 3e4))

# Per-case times of call(i) over the cases of one size, each call timed
# alone by the wall clock (Sys.time resolves microseconds here; system.time
# collects garbage first and resolves milliseconds), the smaller of two
# runs, in seconds.
per_case <- function(call) {
  vapply(seq_len(m), function(i) {
    t <- vapply(1:2, function(r) {
      t0 <- Sys.time(); call(i); as.numeric(Sys.time() - t0, units = "secs")
    }, 0)
    min(t)
  }, 0)
}
loop_mean <- function(call) {
  t0 <- Sys.time()
  for (i in seq_len(m)) call(i)
  as.numeric(Sys.time() - t0, units = "secs") / m
}

rows <- NULL
for (sh in shapes) for (n in sizes) {
  a <- sh[1]; b <- sh[2]
  q <- floor(runif(m) * n)
  lower <- runif(m) < 0.5; lg <- runif(m) < 0.5
  p <- runif(m)
  lp <- ifelse(lg, log(p) * 10^runif(m, 0, 3), p)   # log p down to -1000 or so
  pcall <- function(i) pkorvex(q[i], n, a, b, lower.tail = lower[i], log.p = lg[i])
  qcall <- function(i) qkorvex(lp[i], n, a, b, lower.tail = lower[i], log.p = lg[i])
  tp <- per_case(pcall); tq <- per_case(qcall)
  rows <- rbind(rows, data.frame(
    shapes = sprintf("%g, %g", a, b), size = format(n, digits = 3),
    `p mean` = fmt_time(loop_mean(pcall)), `p slowest` = fmt_time(max(tp)),
    `q mean` = fmt_time(loop_mean(qcall)), `q slowest` = fmt_time(max(tq)),
    `p as one vector, per case` =
      fmt_time(median_time(function() pkorvex(q, n, a, b), reps = 3L) / m),
    check.names = FALSE))
}
print_table(sprintf(paste("Exact pkorvex and qkorvex, %d cases per size, each called alone",
                          "(means from a loop of the %d calls; slowest: the lesser of two",
                          "timings of each case)"), m, m),
            rows)

# Laws with a large shape against a small one (or two large shapes), far
# from the mean, where the tail holds very many terms that fall off slowly:
# the series under the tilted law (accurate_tilt.cpp).  Per size, 300 cases
# each called alone (counts over the whole range, either tail and scale; log
# p down to -1e10), the mean and the slowest; then three cases once left to
# the direct sums, alone; and the errors against the 1024-bit table of the
# tests.
deep_laws <- list(c(1e9, 2), c(2, 1e9), c(1e12, 0.5), c(1e15, 3), c(1e10, 1e9), c(1e12, 1e12))
md <- 300L
deep <- NULL
for (sh in deep_laws) for (n in c(1e12, 1e14, 2^53)) {
  a <- sh[1]; b <- sh[2]
  q <- floor(runif(md) * n)
  lower <- runif(md) < 0.5; lg <- runif(md) < 0.5
  lp <- ifelse(lg, -10^runif(md, -3, 10), runif(md))
  one <- function(f) vapply(seq_len(md), function(i) {
    min(vapply(1:2, function(r) { t0 <- Sys.time(); f(i); as.numeric(Sys.time() - t0, units = "secs") }, 0))
  }, 0)
  tp <- one(function(i) pkorvex(q[i], n, a, b, lower.tail = lower[i], log.p = lg[i]))
  tq <- one(function(i) qkorvex(lp[i], n, a, b, lower.tail = lower[i], log.p = lg[i]))
  deep <- rbind(deep, data.frame(shapes = sprintf("%g, %g", a, b), size = format(n, digits = 3),
                                 `p mean` = fmt_time(mean(tp)), `p slowest` = fmt_time(max(tp)),
                                 `q mean` = fmt_time(mean(tq)), `q slowest` = fmt_time(max(tq)),
                                 check.names = FALSE))
}
print_table(sprintf("Laws with large shapes, %d cases per size, each called alone (the lesser of two timings)", md),
            deep)

once <- list(c(2702159771017978, 2^53, 1e9, 2), c(9.9e14, 1e15, 1e10, 2),
             c(floor(0.97 * 2^53 * 1e10 / 1.1e10), 2^53, 1e10, 1e9))
print_table("Cases once left to the direct sums (each alone)",
  do.call(rbind, lapply(once, function(v) data.frame(
    q = format(v[1], digits = 4), size = format(v[2], digits = 4),
    shapes = sprintf("%g, %g", v[3], v[4]),
    `log P(X <= q)` = sprintf("%.6g", pkorvex(v[1], v[2], v[3], v[4], log.p = TRUE)),
    `p time` = fmt_time(median_time(function() pkorvex(v[1], v[2], v[3], v[4], log.p = TRUE),
                                    reps = 3L)),
    `q time` = fmt_time(median_time(function()
      qkorvex(pkorvex(v[1], v[2], v[3], v[4], log.p = TRUE), v[2], v[3], v[4], log.p = TRUE),
      reps = 3L)),
    check.names = FALSE))))

# Laws whose shapes are both large, at sizes of the order of the shapes,
# from the middle of the law to 40 standard deviations out (ln P down to
# about -800) and a few far out (ln P about -2e4 and -5e5): the integral of
# the mass with its end corrections (accurate_smooth.cpp).  Per law, 300
# cases each called alone (either tail and scale), the mean and the
# slowest; the method's own time per case from its test hook (the kernel,
# without R's front); and the errors against the 256-bit table of the tests.
smooth_laws <- list(c(1e12, 1e12, 1e12), c(2^53, 3e15, 3e15), c(1e12, 1e10, 1e9),
                    c(1e10, 1e9, 1e9), c(1e15, 1e13, 1e13))
ms <- 300L
smooth_rows <- NULL
for (l in smooth_laws) {
  n <- l[1]; a <- l[2]; b <- l[3]; s <- a + b
  sd <- sqrt(n * a * b * (s + n) / (s^2 * (s + 1)))
  z <- c(runif(ms - 6, -40, 40), -200, 200, -1000, 1000, -5, 5)
  q <- floor(n * a / s + z * sd)
  lower <- runif(ms) < 0.5; lg <- runif(ms) < 0.5
  pv <- vapply(seq_len(ms), function(i) pkorvex(q[i], n, a, b, lower.tail = lower[i],
                                                  log.p = lg[i]), 0)
  one <- function(f) vapply(seq_len(ms), function(i) {
    min(vapply(1:2, function(r) { t0 <- Sys.time(); f(i); as.numeric(Sys.time() - t0, units = "secs") }, 0))
  }, 0)
  tp <- one(function(i) pkorvex(q[i], n, a, b, lower.tail = lower[i], log.p = lg[i]))
  tq <- one(function(i) qkorvex(pv[i], n, a, b, lower.tail = lower[i], log.p = lg[i]))
  # The kernel: the lower tail below the mean (the upper one mirrored).
  below <- q < n * a / s
  kk <- ifelse(below, q, n - q - 1); ka <- ifelse(below, a, b); kb <- ifelse(below, b, a)
  kern <- median_time(function() .Call(Morvane:::C_korvex_smooth_call, kk, rep(n, ms), ka, kb,
                                       1e-16), reps = 3L) / ms
  smooth_rows <- rbind(smooth_rows, data.frame(
    shapes = sprintf("%g, %g", a, b), size = format(n, digits = 3),
    `p mean` = fmt_time(mean(tp)), `p slowest` = fmt_time(max(tp)),
    `q mean` = fmt_time(mean(tq)), `q slowest` = fmt_time(max(tq)),
    `kernel per tail` = fmt_time(kern), check.names = FALSE))
}
print_table(sprintf(paste("Laws with both shapes large, %d cases per law, each called alone",
                          "(the lesser of two timings)"), ms), smooth_rows)
st <- read.csv(file.path("distribution", "tests", "testthat", "fixtures",
                         "smooth-reference.csv"), colClasses = "character")
for (v in setdiff(names(st), "what")) st[[v]] <- as.numeric(st[[v]])
sacc <- NULL
for (what in c("logp_lower", "logp_upper")) {
  r <- st[st$what == what, ]
  lower <- what == "logp_lower"
  lgv <- pkorvex(r$x, r$size, r$alpha, r$beta, lower.tail = lower, log.p = TRUE)
  held <- r$value >= log(1e-300)
  pv <- pkorvex(r$x[held], r$size[held], r$alpha[held], r$beta[held], lower.tail = lower)
  sacc <- rbind(sacc, data.frame(
    tail = if (lower) "P(X <= k)" else "P(X > k)", rows = nrow(r),
    `largest relative error` = sprintf("%.2g", max(abs(pv / exp(r$value[held]) - 1))),
    `largest log error / max(1, |log|)` =
      sprintf("%.2g", max(abs(lgv - r$value) / pmax(1, abs(r$value)))),
    check.names = FALSE))
}
print_table("Against the 256-bit sums, shapes 1e5 to 1e15 at sizes 7200 to 1e10 (tests/testthat/fixtures)",
            sacc)

dt <- read.csv(file.path("distribution", "tests", "testthat", "fixtures",
                         "deep-tail-reference.csv"), colClasses = "character")
for (v in setdiff(names(dt), "what")) dt[[v]] <- as.numeric(dt[[v]])
dacc <- NULL
for (what in c("logp_lower", "logp_upper")) {
  r <- dt[dt$what == what, ]
  lower <- what == "logp_lower"
  lgv <- pkorvex(r$x, r$size, r$alpha, r$beta, lower.tail = lower, log.p = TRUE)
  held <- r$value >= log(1e-300)
  pv <- pkorvex(r$x[held], r$size[held], r$alpha[held], r$beta[held], lower.tail = lower)
  dacc <- rbind(dacc, data.frame(
    tail = if (lower) "P(X <= k)" else "P(X > k)", rows = nrow(r),
    `largest relative error` = sprintf("%.2g", max(abs(pv / exp(r$value[held]) - 1))),
    `largest log error / max(1, |log|)` =
      sprintf("%.2g", max(abs(lgv - r$value) / pmax(1, abs(r$value)))),
    check.names = FALSE))
}
print_table("Against the deep-tail table, sizes 1e12 to 2^53 (tests/testthat/fixtures)", dacc)

# The ratio the goal names: per-case time at size 1e15 against size 1e6.
ratio <- NULL
for (sh in shapes) {
  a <- sh[1]; b <- sh[2]
  t <- sapply(c(1e6, 1e15), function(n) {
    q <- floor(runif(m) * n); p <- runif(m)
    c(p = loop_mean(function(i) pkorvex(q[i], n, a, b)),
      q = loop_mean(function(i) qkorvex(p[i], n, a, b)))
  })
  ratio <- rbind(ratio, data.frame(shapes = sprintf("%g, %g", a, b),
                                   `p: 1e15 / 1e6` = sprintf("%.2f", t["p", 2] / t["p", 1]),
                                   `q: 1e15 / 1e6` = sprintf("%.2f", t["q", 2] / t["q", 1]),
                                   check.names = FALSE))
}
print_table("Time per case at size 1e15 over time per case at size 1e6", ratio)

# Accuracy against the closed forms of the tests (2048 bits).
tab <- read.csv(file.path("distribution", "tests", "testthat", "fixtures",
                          "mixture-reference.csv"), colClasses = "character")
for (v in setdiff(names(tab), "what")) tab[[v]] <- as.numeric(tab[[v]])
acc <- NULL
for (what in c("logp_lower", "logp_upper")) {
  r <- tab[tab$what == what, ]
  lower <- what == "logp_lower"
  lgv <- pkorvex(r$x, r$size, r$alpha, r$beta, lower.tail = lower, log.p = TRUE)
  held <- r$value >= log(1e-300)
  pv <- pkorvex(r$x[held], r$size[held], r$alpha[held], r$beta[held], lower.tail = lower)
  acc <- rbind(acc, data.frame(
    tail = if (lower) "P(X <= k)" else "P(X > k)", rows = nrow(r),
    `largest relative error` = sprintf("%.2g", max(abs(pv / exp(r$value[held]) - 1))),
    `largest log error / max(1, |log|)` =
      sprintf("%.2g", max(abs(lgv - r$value) / pmax(1, abs(r$value)))),
    check.names = FALSE))
}
print_table("Against the closed forms, sizes 1e4 to 2^53 (tests/testthat/fixtures)", acc)

# Peak memory of the whole R call as a user makes it, 1,000 quantiles at
# size 1e15, from a child R process.
time_v <- "/usr/bin/time"
if (file.exists(time_v)) {
  script <- tempfile(fileext = ".R")
  writeLines(c("library(Morvane)", "set.seed(1)",
               "invisible(qkorvex(runif(1000), 1e15, 2, 3))",
               "invisible(pkorvex(floor(runif(1000) * 1e15), 1e15, 2, 3))"), script)
  peak <- function(lines) {
    writeLines(lines, script)
    out <- system2(time_v, c("-v", file.path(R.home("bin"), "Rscript"), script),
                   stdout = TRUE, stderr = TRUE)
    kb <- as.numeric(sub(".*: ", "", grep("Maximum resident", out, value = TRUE)))
    sprintf("%.0f MB", kb / 1024)
  }
  base <- peak("library(Morvane)")
  full <- peak(c("library(Morvane)", "set.seed(1)",
                 "invisible(qkorvex(runif(1000), 1e15, 2, 3))",
                 "invisible(pkorvex(floor(runif(1000) * 1e15), 1e15, 2, 3))"))
  print_table("Peak resident memory of a child Rscript",
              data.frame(run = c("library(Morvane) only", "1,000 p and 1,000 q at size 1e15"),
                         peak = c(base, full)))
}
