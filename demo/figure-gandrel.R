# How gandrel fits converge, drawn from the criterion that each fit records:
# N max |change| of every iteration, divided by the table's total T, that is
# the largest change of a cell as a fraction of the average cell.  The
# default tol, 1e-10 T, is then one line for every table.  Written to
# $FIGURE_DIR/gandrel.png (build/figures by default), 900 pixels wide.
suppressPackageStartupMessages(library(gandrel))

out <- file.path(Sys.getenv("FIGURE_DIR", "build/figures"), "gandrel.png")
dir.create(dirname(out), recursive = TRUE, showWarnings = FALSE)

set.seed(1)
big <- array(rpois(1e6, 1e4), c(100, 100, 100))
tables <- list("UCBAdmissions, 2 x 2 x 6" = UCBAdmissions,
               "HairEyeColor, 4 x 4 x 2" = HairEyeColor,
               "random counts near 1e4, 100 x 100 x 100" = big)
colours <- c("firebrick", "darkgreen", "steelblue")

# Each table from ones to its own margins, 30 iterations whatever the test
# says (tol = 0), and the iteration at which the default would have stopped.
runs <- lapply(tables, function(x) {
  m <- list(rowSums(x, dims = 2), apply(x, c(1, 3), sum), colSums(x))
  start <- array(1, dim(x))
  all <- gandrel(start, m[[1]], m[[2]], m[[3]], tol = 0, maxiter = 30, threads = 2)
  stop_at <- gandrel(start, m[[1]], m[[2]], m[[3]], threads = 2)
  list(relative = all$criterion / sum(x), stopped = length(stop_at$criterion) - 1L,
       total = sum(x))
})

png(out, width = 900, height = 600, res = 96, type = "cairo")
op <- par(mar = c(4.6, 6.6, 3.2, 1), cex = 1.25)
# A change of exactly 0 (the fit no longer moves at all) has no place on a
# log scale and is left out of the lines.
for (t in seq_along(runs)) runs[[t]]$relative[runs[[t]]$relative <= 0] <- NA
lo <- min(unlist(lapply(runs, `[[`, "relative")), 1e-17, na.rm = TRUE)
plot(NA, xlim = c(0, 29), ylim = c(lo / 3, 10), log = "y", xaxt = "n", yaxt = "n",
     xlab = "iteration", ylab = "",
     main = "gandrel: how the fit converges")
title(ylab = "largest change / average cell", line = 4.8)
axis(1, at = seq(0, 30, 5))
axis(2, at = 10^seq(-16, 0, 4), labels = parse(text = paste0("10^", seq(-16, 0, 4))), las = 1)
for (t in seq_along(runs)) {
  r <- runs[[t]]
  lines(seq_along(r$relative) - 1, r$relative, col = colours[t], lwd = 2.5)
  points(r$stopped, r$relative[r$stopped + 1], col = colours[t], pch = 19, cex = 1.6)
}
abline(h = 1e-10, lty = 2, lwd = 2, col = "grey30")
text(29, 1e-10, "default tol = 1e-10 x total", adj = c(1, -0.5), col = "grey30")
fixed <- 1e-6 / runs[[3]]$total
abline(h = fixed, lty = 3, lwd = 2, col = colours[3])
text(29, fixed, "tol = 1e-6 on the 100 x 100 x 100 table: never met", adj = c(1, 1.4),
     col = colours[3])
legend("topright", c(names(tables), "where the default tol stops"),
       col = c(colours, "grey30"), lwd = c(2.5, 2.5, 2.5, NA), pch = c(NA, NA, NA, 19),
       bty = "n", cex = 0.9)
par(op)
invisible(dev.off())
cat(sprintf("Wrote %s\n", out))
