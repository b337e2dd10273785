# gandrel: a small three-way table fitted to its three two-way margins (the
# log-linear model without three-way interaction), started from ones; then
# the model on a real table with gandrel_table, beside stats::loglin.
suppressPackageStartupMessages(library(gandrel))

cat("\ngandrel: three-way iterative proportional scaling\n")
cat("=================================================\n")

counts <- array(c(32, 11, 14, 20, 9, 17, 25, 13, 8, 22, 16, 12),
                dim = c(2, 3, 2),
                dimnames = list(sex = c("f", "m"),
                                age = c("young", "middle", "old"),
                                smoker = c("no", "yes")))
cat("\nObserved counts:\n")
print(counts)

cat("Progress of the fit (tol = 1e-8):")
r <- gandrel(array(1, dim(counts)),
             margin_ij = apply(counts, c(1, 2), sum),
             margin_ik = apply(counts, c(1, 3), sum),
             margin_jk = apply(counts, c(2, 3), sum),
             tol = 1e-8, verbose = TRUE, threads = 1)

cat("\nFitted table (dimnames from the margins):\n")
print(round(r$fit, 3))
cat(sprintf("Converged: %s, after %d iterations (niter = %d); margins within %.2g.\n",
            r$converged, length(r$criterion), r$niter, r$margin_error))
peer <- stats::loglin(counts, list(c(1, 2), c(1, 3), c(2, 3)), fit = TRUE,
                      eps = 1e-10, iter = 100, print = FALSE)$fit
cat(sprintf("Largest difference from stats::loglin's fit: %.2g\n",
            max(abs(r$fit - peer))))

cat("\nNo three-way interaction in UCBAdmissions (Admit x Gender x Dept)\n")
cat("-----------------------------------------------------------------\n")
cat("\n> gandrel_table(UCBAdmissions)\n")
print(gandrel_table(UCBAdmissions, threads = 2))
cat("\n> l <- loglin(UCBAdmissions, list(c(1, 2), c(1, 3), c(2, 3)), fit = TRUE)\n")
l <- stats::loglin(UCBAdmissions, list(c(1, 2), c(1, 3), c(2, 3)), fit = TRUE)
cat("> unlist(l[c(\"lrt\", \"pearson\", \"df\")])\n")
print(unlist(l[c("lrt", "pearson", "df")]))
