# Part of `make demo`: the figure shown in the README, written to
# docs/demo.png.  Left: the exact distribution function against the Hald
# approximation, and the approximation's largest error as size grows.
# Right: how a gandrel fit converges, iteration by iteration.
suppressPackageStartupMessages({ library(Morvane); library(gandrel) })

out <- file.path("docs", "demo.png")
dir.create(dirname(out), showWarnings = FALSE)
png(out, width = 1500, height = 500, res = 110, type = "cairo")
op <- par(mfrow = c(1, 3), mar = c(4.2, 4.5, 2.5, 1))

n <- 20; a <- 2; b <- 3
k <- 0:n
xs <- seq(0, n, length.out = 801)
plot(k, pkorvex(k, n, a, b), type = "s", lwd = 2, col = "grey30", ylim = c(0, 1),
     xlab = "x", ylab = "P(X <= x)",
     main = sprintf("size = %d, alpha = %g, beta = %g", n, a, b))
lines(xs, pkorvex(xs, n, a, b, method = "hald"), col = "firebrick", lwd = 2)
points(k, pkorvex(k, n, a, b, method = "hald"), col = "firebrick", pch = 19, cex = 0.7)
legend("bottomright", c("exact", "Hald approximation"), col = c("grey30", "firebrick"),
       lwd = 2, bty = "n")

sizes <- round(10^seq(1, 4, by = 0.25))
shapes <- list(c(2, 3), c(0.5, 0.5), c(20, 5))
err <- sapply(shapes, function(s) vapply(sizes, function(n) {
  k <- 1:(n - 1)
  max(abs(pkorvex(k, n, s[1], s[2], method = "hald") - pkorvex(k, n, s[1], s[2])))
}, 0))
matplot(sizes, err, log = "xy", type = "b", pch = 19, lty = 1, lwd = 2,
        col = c("firebrick", "steelblue", "darkgreen"),
        xlab = "size", ylab = "max |Hald - exact| over 0 < x < size",
        main = "Error of the Hald approximation")
legend("topright", sprintf("alpha = %g, beta = %g", sapply(shapes, `[`, 1), sapply(shapes, `[`, 2)),
       col = c("firebrick", "steelblue", "darkgreen"), lwd = 2, pch = 19, bty = "n")

set.seed(11)
tab <- array(rpois(30^3, 20) + 1, c(30, 30, 30))
log <- capture.output(fit <- gandrel(array(1, dim(tab)), apply(tab, c(1, 2), sum),
                                     apply(tab, c(1, 3), sum), apply(tab, c(2, 3), sum),
                                     tol = 1e-9, maxiter = 200L, verbose = TRUE))
crit <- as.numeric(sub(".*Criterion: ([^ ]+).*", "\\1", grep("Criterion", log, value = TRUE)))
plot(seq_along(crit) - 1, crit, log = "y", type = "b", pch = 19, col = "steelblue", lwd = 2,
     xlab = "iteration", ylab = "N x largest change of a cell",
     main = sprintf("gandrel on a 30 x 30 x 30 table (converged: %s)", fit$converged))
abline(h = 1e-9, lty = 2, col = "grey50")
par(op)
invisible(dev.off())
cat(sprintf("\nWrote %s\n", out))
