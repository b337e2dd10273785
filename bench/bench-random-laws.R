# The exact method on laws drawn at random, to find what the fixed rows of
# bench-bounded.R miss: sizes from 1e6 to 2^53 and both shapes from 1e-3 to
# 1e16 on a log scale, counts anywhere (uniform over the range, within 1e5
# of either end, or up to 40 standard deviations from the mean), either tail
# and scale.  Each case is called alone, pkorvex and then qkorvex on the
# value it gave (the least of three timings); the slowest cases of each are
# printed with their laws, and the counts above 1 ms and 0.5 ms.
# BENCH_CASES sets the number of cases (default 1500), BENCH_SEED the seed.
source(file.path("bench", "common.R"))
suppressPackageStartupMessages(library(Morvane))

cases <- as.integer(Sys.getenv("BENCH_CASES", "1500"))
set.seed(as.integer(Sys.getenv("BENCH_SEED", "1")))
least <- function(f) min(vapply(1:3, function(r) {
  t0 <- Sys.time(); f(); as.numeric(Sys.time() - t0, units = "secs")
}, 0))
rows <- vector("list", cases)
for (t in seq_len(cases)) {
  n <- floor(10^runif(1, 6, log10(2^53))); a <- 10^runif(1, -3, 16); b <- 10^runif(1, -3, 16)
  s <- a + b; mean <- n * a / s; sd <- sqrt(n * a * b * (s + n) / (s^2 * (s + 1)))
  u <- runif(1)
  q <- if (u < 0.2) floor(runif(1) * n) else if (u < 0.3) floor(runif(1, 0, 1e5))
       else if (u < 0.4) n - 1 - floor(runif(1, 0, 1e5)) else floor(mean + sd * runif(1, -40, 40))
  q <- max(0, min(n, q)); lw <- runif(1) < 0.5; lg <- runif(1) < 0.5
  v <- pkorvex(q, n, a, b, lower.tail = lw, log.p = lg)
  tp <- least(function() pkorvex(q, n, a, b, lower.tail = lw, log.p = lg))
  tq <- least(function() qkorvex(v, n, a, b, lower.tail = lw, log.p = lg))
  rows[[t]] <- data.frame(size = n, alpha = a, beta = b, q = q, sds = (q - mean) / sd,
                          lower = lw, log = lg, p = v, p_us = tp * 1e6, q_us = tq * 1e6)
}
r <- do.call(rbind, rows)
cat(sprintf("%d cases: pkorvex above 1 ms %d, above 0.5 ms %d; qkorvex above 1 ms %d, above 0.5 ms %d\n",
            nrow(r), sum(r$p_us > 1000), sum(r$p_us > 500), sum(r$q_us > 1000), sum(r$q_us > 500)))
cat("slowest pkorvex\n"); print(head(r[order(-r$p_us), ], 8), digits = 3)
cat("slowest qkorvex\n"); print(head(r[order(-r$q_us), ], 8), digits = 3)
