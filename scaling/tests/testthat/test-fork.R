# Fits on a team in a process and in the children that it forks, in both
# orders: GNU OpenMP's pool of threads does not survive fork, so a child that
# started a team of its own after the parent had one would wait for threads
# that are not there.  A forked child runs its fits on one thread; each run
# here is a fresh R process with a time limit, so that a hang fails the test
# instead of stopping the suite.

test_that("fits in forked children finish and match, before and after a team in the parent", {
  skip_on_os("windows")
  script <- c(
    "suppressPackageStartupMessages({library(gandrel); library(parallel)})",
    "order <- commandArgs(TRUE)[1]",
    "set.seed(3)",
    "x <- array(rpois(40^3, 5) + 1, c(40, 40, 40))",
    "m <- list(rowSums(x, dims = 2), apply(x, c(1, 3), sum), colSums(x))",
    "fit <- function() gandrel(array(1, dim(x)), m[[1]], m[[2]], m[[3]], threads = 2)$fit",
    "table <- function() gandrel_table(x, threads = 2)$lrt",
    # The other package of the project, where it is installed.
    "korvex <- function() if (requireNamespace('Morvane', quietly = TRUE))",
    "  Morvane::pkorvex(0:20, 20, 2.5, 1.5)",
    "work <- function(i) list(fit(), table(), korvex())",
    "if (order == 'parent first') here <- work(0)",
    "kids <- mclapply(1:2, work, mc.cores = 2)",
    "if (order == 'children first') here <- work(0)",
    "for (k in kids) stopifnot(identical(k, here))",
    "cat(if (is.null(here[[3]])) 'done without Morvane' else 'done with Morvane', '\\n')")
  for (order in c("parent first", "children first")) {
    out <- run_child(script, order, timeout = 30)
    status <- attr(out, "status")
    expect_null(status, label = sprintf("%s: exit status (124 is the time limit)", order))
    expect_match(paste(out, collapse = "\n"), "done with(out)? Morvane", label = order)
    # A child runs on one thread without a word about it.
    expect_false(any(grepl("threads asked for", out, fixed = TRUE)), label = order)
  }
})
