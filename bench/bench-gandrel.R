# Time per iteration of gandrel() against stats::loglin() fitting the same
# model (all three two-way margins) at a fixed number of iterations, and
# against one plain copy of the array, on 100^3 and 200^3 positive tables.
#
# Each time per iteration is the difference between two runs that differ only
# in the number of iterations, divided by that difference, so that what a
# call does once (checking and copying its arguments, the first sums) drops
# out; each run is the median of several.  The copy is memcpy() of N doubles
# in a routine compiled here, timed the same way.
#
# Goals: gandrel at least 10 times faster per iteration than loglin on both
# tables; on 200^3, at most 3 times the time of the copy.

suppressPackageStartupMessages(library(gandrel))

median_time <- function(f, times)
    median(vapply(seq_len(times), function(r) system.time(f())[["elapsed"]], 0))

per_iteration <- function(run, lo, hi, times)
    (median_time(function() run(hi), times) - median_time(function() run(lo), times)) /
        (hi - lo)

# A compiled memcpy() of N doubles, `reps` times, back and forth between two
# vectors so that no copy can be skipped.
copy_source <- "
#include <string.h>
void copy_back_and_forth(double *a, double *b, int *n, int *reps)
{
    for (int r = 0; r < *reps; ++r) {
        if (r % 2 == 0) memcpy(b, a, (size_t) *n * sizeof(double));
        else memcpy(a, b, (size_t) *n * sizeof(double));
    }
}
"
build <- tempfile("bench-copy")
dir.create(build)
writeLines(copy_source, file.path(build, "copy.c"))
status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "SHLIB", shQuote(file.path(build, "copy.c"))),
                  stdout = FALSE, stderr = FALSE)
if (status != 0L) stop("could not compile the copy routine")
copy_dll <- dyn.load(file.path(build, paste0("copy", .Platform$dynlib.ext)))

no_three_way <- list(c(1, 2), c(1, 3), c(2, 3))
set.seed(2024)
rows <- list()
for (n in c(100L, 200L)) {
    d <- c(n, n, n)
    x <- array(runif(prod(d), 1, 50), d)
    m_ij <- apply(x, c(1, 2), sum)
    m_ik <- apply(x, c(1, 3), sum)
    m_jk <- apply(x, c(2, 3), sum)
    start <- array(1, d)

    # tol = -1 is never met and eps = 0 never reached: both run every
    # iteration asked for.
    ours <- function(iter) gandrel(start, m_ij, m_ik, m_jk, tol = -1, maxiter = iter)
    peer <- function(iter)
        suppressWarnings(loglin(x, no_three_way, fit = TRUE, eps = 0, iter = iter,
                                print = FALSE))

    # The two do the same iterations: their fits after 3 agree to rounding.
    agree <- max(abs(c(ours(3)$fit) - c(peer(3)$fit)) / c(peer(3)$fit))

    # Spans of about 0.2 s or more, well above the clock's resolution.
    span <- if (n == 100L) c(ours = 100, peer = 10) else c(ours = 20, peer = 6)
    t_ours <- per_iteration(ours, 2, 2 + span[["ours"]], times = 7)
    t_peer <- per_iteration(peer, 2, 2 + span[["peer"]], times = 3)

    a <- as.double(x)
    b <- numeric(length(a))
    copy <- function(reps) .C(copy_dll$copy_back_and_forth, a, b, length(a),
                              as.integer(reps))
    t_copy <- per_iteration(copy, 2, 2 + 2 * span[["ours"]], times = 7)

    rows[[length(rows) + 1L]] <- data.frame(
        table = sprintf("%d^3", n),
        gandrel_ms = 1e3 * t_ours, loglin_ms = 1e3 * t_peer,
        speedup = t_peer / t_ours, copy_ms = 1e3 * t_copy,
        per_copy = t_ours / t_copy, agreement = agree)
}
dyn.unload(copy_dll[["path"]])
unlink(build, recursive = TRUE)

res <- do.call(rbind, rows)
cat("\ngandrel: time per iteration (ms), against loglin and one copy of the array\n\n")
print(format(res, digits = 3), row.names = FALSE)
big <- res$table == "200^3"
cat(sprintf("\nat least 10x faster than loglin on both tables: %s\n",
            if (all(res$speedup >= 10)) "yes" else "NO"))
cat(sprintf("at most 3x one copy on 200^3: %s\n",
            if (all(res$per_copy[big] <= 3)) "yes" else "NO"))
