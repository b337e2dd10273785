# A short tour of both packages, run by `make demo` against the project's
# own library.
suppressPackageStartupMessages(library(Morvane))

cat("Morvane: the beta-binomial distribution\n")
cat("=======================================\n")
show_case <- function(size, alpha, beta, x = unique(round(seq(0, size, length.out = 6)))) {
  cat(sprintf("\nsize = %g, alpha = %g, beta = %g\n", size, alpha, beta))
  exact <- pkorvex(x, size, alpha, beta)
  hald <- pkorvex(x, size, alpha, beta, method = "hald")
  print(data.frame(x = x, mass = signif(dkorvex(x, size, alpha, beta), 6),
                   exact = signif(exact, 8), hald = signif(hald, 8),
                   `hald - exact` = signif(hald - exact, 3), check.names = FALSE),
        row.names = FALSE)
}
show_case(10, 2, 3)
show_case(100, 0.5, 0.5)
show_case(1000, 20, 5, x = c(700, 750, 800, 850, 900))

# The text parts, then every figure (each written to FIGURE_DIR).
for (extra in c("demo/quantiles.R", "demo/gandrel.R", Sys.glob("demo/figure-*.R")))
  if (file.exists(extra)) source(extra, local = new.env())
