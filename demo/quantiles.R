# Part of `make demo`: quantiles by both methods.
cat("\nQuantiles, size = 1000, alpha = 20, beta = 5\n")
p <- c(0.01, 0.1, 0.5, 0.9, 0.99)
print(data.frame(p = p,
                 exact = qkorvex(p, 1000, 20, 5),
                 hald = qkorvex(p, 1000, 20, 5, method = "hald"),
                 `exact, upper` = qkorvex(p, 1000, 20, 5, lower.tail = FALSE),
                 `hald, upper` = qkorvex(p, 1000, 20, 5, lower.tail = FALSE, method = "hald"),
                 check.names = FALSE), row.names = FALSE)
k <- qkorvex(0.5, 1000, 20, 5)
cat(sprintf("qkorvex(pkorvex(%g, ...), ...) = %g\n", k, qkorvex(pkorvex(k, 1000, 20, 5), 1000, 20, 5)))
