# The relative error of the beta-binomial mass and of a far upper tail as
# size grows from 1e2 to 1e15, for Morvane and for the peers extraDistr and
# VGAM, against 256-bit values (shapes 2 and 3):
#   top:    f(floor(mean)), the mass at the mean
#   middle: P(X > size - 10), the ten highest counts
#   bottom: P(X <= median), the middle of the distribution, where a sum of
#           the terms would cover about size / 2 of them
# The true values come from distribution/tests/testthat/fixtures/
# accuracy-figure.csv and accuracy-figure-middle.csv (written by
# make-reference.R and make-mixture-reference.R beside them), so this needs
# no Rmpfr.  Writes accuracy.png into $FIGURE_DIR (default build/figures).
# Run from the repository root with Morvane on .libPaths().
suppressPackageStartupMessages(library(Morvane))
peers <- c("extraDistr", "VGAM")
have <- vapply(peers, requireNamespace, logical(1), quietly = TRUE)
if (!all(have)) message("not installed, left out of the figure: ", paste(peers[!have], collapse = ", "))

truth <- read.csv(file.path("distribution", "tests", "testthat", "fixtures", "accuracy-figure.csv"),
                  colClasses = "numeric")
middle <- read.csv(file.path("distribution", "tests", "testthat", "fixtures",
                             "accuracy-figure-middle.csv"), colClasses = "numeric")
a <- truth$alpha[1]; b <- truth$beta[1]
stopifnot(all(truth$alpha == a), all(truth$beta == b), all(middle$size == truth$size),
          all(middle$alpha == a), all(middle$beta == b))

# Each method is timed as size grows; once one call has taken `budget`
# seconds the larger sizes are skipped, as is any size where the time so
# far, grown in proportion to size, would pass the budget (the walks are
# linear in size).  A call that fails or takes too long gives NA.
budget <- 4
run <- function(f, sizes) {
  out <- rep(NA_real_, length(sizes))
  last <- NULL
  for (i in seq_along(sizes)) {
    if (!is.null(last) && last$t * sizes[i] / last$n > budget) break
    t0 <- proc.time()[["elapsed"]]
    v <- tryCatch({
      setTimeLimit(elapsed = 10 * budget, transient = TRUE)
      suppressWarnings(f(sizes[i]))
    }, error = function(e) NA_real_)
    setTimeLimit(elapsed = Inf)
    t <- proc.time()[["elapsed"]] - t0
    out[i] <- v
    if (t > budget) break
    last <- list(t = max(t, 1e-3), n = sizes[i])
  }
  out
}

n <- truth$size
k <- truth$mean_k
mass <- list(`Morvane dkorvex` = function(s) dkorvex(k[n == s], s, a, b))
tail <- list(`Morvane pkorvex` = function(s) pkorvex(s - 10, s, a, b, lower.tail = FALSE))
med <- middle$median_k
mid <- list(`Morvane pkorvex` = function(s) pkorvex(med[n == s], s, a, b))
if (have[["extraDistr"]]) {
  mass$`extraDistr dbbinom` <- function(s) extraDistr::dbbinom(k[n == s], s, a, b)
  tail$`extraDistr pbbinom` <- function(s) extraDistr::pbbinom(s - 10, s, a, b, lower.tail = FALSE)
  mid$`extraDistr pbbinom` <- function(s) extraDistr::pbbinom(med[n == s], s, a, b)
}
if (have[["VGAM"]]) {
  mass$`VGAM dbetabinom.ab` <- function(s) VGAM::dbetabinom.ab(k[n == s], s, a, b)
  tail$`VGAM 1 - pbetabinom.ab` <- function(s) 1 - VGAM::pbetabinom.ab(s - 10, s, a, b)
  mid$`VGAM pbetabinom.ab` <- function(s) VGAM::pbetabinom.ab(med[n == s], s, a, b)
}

# Relative error, with 0 (every digit right) drawn at the floor and
# anything past 1 (no digit right) at the ceiling.
floor_err <- 1e-17; ceil_err <- 10
rel_err <- function(got, log_true) {
  e <- abs(got / exp(log_true) - 1)
  pmin(pmax(e, floor_err), ceil_err)
}
err_mass <- sapply(mass, function(f) rel_err(run(f, n), truth$logd_mean))
err_tail <- sapply(tail, function(f) rel_err(run(f, n), truth$logp_upper_10))
err_mid <- sapply(mid, function(f) rel_err(run(f, n), middle$logp_lower_median))

out <- file.path(Sys.getenv("FIGURE_DIR", "build/figures"), "accuracy.png")
dir.create(dirname(out), showWarnings = FALSE, recursive = TRUE)
png(out, width = 900, height = 1500, res = 100, type = "cairo")
op <- par(mfrow = c(3, 1), mar = c(4.6, 5.6, 3.2, 1), cex = 1.25, las = 1)
cols <- c("firebrick", "steelblue", "darkgreen")
pchs <- c(19, 17, 0); ltys <- c(1, 1, 2)     # VGAM dashed and open: it can lie on extraDistr
draw <- function(err, main, where = "bottomright") {
  matplot(n, err, log = "xy", type = "b", pch = pchs, lty = ltys, lwd = 3,
          col = cols[seq_len(ncol(err))], ylim = c(floor_err, ceil_err), xaxt = "n", yaxt = "n",
          xlab = "size", ylab = "", main = main)
  axis(1, at = 10^seq(2, 15, by = 2), labels = parse(text = paste0("10^", seq(2, 15, by = 2))))
  axis(2, at = 10^seq(-16, 0, by = 4), labels = parse(text = paste0("10^", seq(-16, 0, by = 4))))
  mtext("relative error", side = 2, line = 4, las = 0, cex = 1.25)
  mtext("no point: NaN, or left out as too slow", side = 3, line = 0.2, cex = 0.9, col = "grey40")
  abline(h = .Machine$double.eps, col = "grey60", lty = 2)
  abline(h = 1, col = "grey60", lty = 3)
  text(max(n), 1, "no digit right (errors past 10 drawn at 10)", adj = c(1, 1.4), col = "grey40",
       cex = 0.8)
  legend(where, colnames(err), col = cols[seq_len(ncol(err))], pch = pchs, lty = ltys,
         lwd = 3, bty = "n", cex = 0.9)
}
draw(err_mass, sprintf("Mass at the mean, alpha = %g, beta = %g", a, b))
draw(err_tail, "Far upper tail P(X > size - 10)", where = "right")
draw(err_mid, "Middle of the distribution P(X <= median)", where = "right")
par(op)
invisible(dev.off())
message("wrote ", out)

# The errors drawn, for the record.
colnames(err_mid) <- paste("middle:", colnames(err_mid))
print(signif(data.frame(size = n, err_mass, err_tail, err_mid, check.names = FALSE), 2),
      row.names = FALSE)
