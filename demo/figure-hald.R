# Part of `make demo`: the exact distribution function against the Hald
# approximation, and the approximation's largest error as the size grows.
# Written to FIGURE_DIR (default build/figures; `make figures` refreshes the
# copy in docs/ that the README shows).
suppressPackageStartupMessages(library(Morvane))

dir <- Sys.getenv("FIGURE_DIR", file.path("build", "figures"))
dir.create(dir, showWarnings = FALSE, recursive = TRUE)
out <- file.path(dir, "hald.png")
png(out, width = 900, height = 860, res = 96, type = "cairo")
op <- par(mfrow = c(2, 1), mar = c(4.6, 5.2, 3, 1), cex = 1.25, cex.main = 1.05)

n <- 20; a <- 2; b <- 3
k <- 0:n
xs <- seq(0, n, length.out = 801)
plot(k, pkorvex(k, n, a, b), type = "s", lwd = 3, col = "grey25", ylim = c(0, 1),
     xlab = "x", ylab = "P(X <= x)",
     main = sprintf("Distribution function, size = %d, alpha = %g, beta = %g", n, a, b))
lines(xs, pkorvex(xs, n, a, b, method = "hald"), col = "firebrick", lwd = 3)
points(k, pkorvex(k, n, a, b, method = "hald"), col = "firebrick", pch = 19)
legend("bottomright", c("exact (steps)", "Hald approximation"),
       col = c("grey25", "firebrick"), lwd = 3, bty = "n")

# The largest error over every count 0..size, the ends included: at x = 0 the
# approximation is 0 while the exact value is the mass at 0.
sizes <- round(10^seq(1, 4, by = 0.25))
shapes <- list(c(2, 3), c(0.5, 0.5), c(20, 5))
cols <- c("firebrick", "steelblue", "darkgreen")
err <- sapply(shapes, function(s) vapply(sizes, function(n) {
  k <- 0:n
  max(abs(pkorvex(k, n, s[1], s[2], method = "hald") - pkorvex(k, n, s[1], s[2])))
}, 0))
matplot(sizes, err, log = "xy", type = "b", pch = 19, lty = 1, lwd = 3, col = cols,
        xlab = "size", ylab = "max |Hald - exact|",
        main = "Largest error of the Hald approximation over x = 0, ..., size")
legend("bottomleft", sprintf("alpha = %g, beta = %g", sapply(shapes, `[`, 1),
                             sapply(shapes, `[`, 2)),
       col = cols, lwd = 3, pch = 19, bty = "n")
par(op)
invisible(dev.off())
cat(sprintf("\nWrote %s\n", out))
