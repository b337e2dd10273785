# A large result takes the memory of the last one that R freed, where its
# size fits: the fit made there must be the fit made in fresh memory, whatever
# the memory held before, and a result still in use is never handed out
# again.  Results from 4 MB on are served so.

test_that("a fit in the memory of a freed result is the fit in fresh memory", {
  set.seed(8)
  table_of <- function(d) array(rpois(prod(d), 12) + 1, d)
  small <- c(80, 80, 90)     # 4.6 MB
  large <- c(100, 100, 100)  # 8 MB
  x <- table_of(small)
  other <- table_of(small)
  big <- table_of(large)
  fit <- function(x, start = array(1, dim(x))) suppressWarnings(
    gandrel(start, rowSums(x, dims = 2), apply(x, c(1, 3), sum), colSums(x),
            tol = 0, maxiter = 3, threads = 2))
  # Whether the last large result took the memory of a freed one.
  reused <- function() .Call(gandrel:::C_gandrel_call_result, FALSE)
  .Call(gandrel:::C_gandrel_call_result, TRUE)
  invisible(gc())
  fresh <- fit(x)
  seen <- reused()
  # The fit routine itself on one thread, on a copy of the start.
  routine <- routine_printed(array(1, small), rowSums(x, dims = 2), apply(x, c(1, 3), sum),
                             colSums(x), tol = 0, maxiter = 3)
  expect_identical(fresh[c("fit", "scale_ij", "scale_ik", "scale_jk")],
                   routine[c("fit", "scale_ij", "scale_ik", "scale_jk")])
  # Freed, then a larger result (which cannot take it), then a smaller one
  # (which the larger block would hold with too much to spare), then the
  # fit of another table in the memory of the one before.
  r <- fit(x)
  rm(r); invisible(gc())
  r <- fit(big)
  seen <- c(seen, reused())
  rm(r); invisible(gc())
  r <- fit(other)
  seen <- c(seen, reused())
  expect_identical(r$fit, fit(other)$fit)
  rm(r); invisible(gc())
  kept <- fit(x)
  seen <- c(seen, reused())
  expect_identical(kept, fresh)
  # With `kept` in use, the next result takes fresh memory, and `kept` holds.
  invisible(gc())
  r <- fit(other, start = array(2, small))
  seen <- c(seen, reused())
  expect_identical(kept, fresh)
  if (Sys.info()[["sysname"]] == "Linux")
    expect_identical(seen, c(FALSE, FALSE, FALSE, TRUE, FALSE))
})

# R frees a result through the package's allocator wherever the result goes,
# also after the package's compiled code has been unloaded: that code stays
# mapped for the life of the process, so a result freed then is handed back
# instead of calling into unmapped memory.  Run in a fresh R process.
test_that("a large result outlives the unloading of the package's library", {
  skip_on_os("windows")
  out <- run_child(c(
    "suppressPackageStartupMessages(library(gandrel))",
    "x <- array(rpois(100^3, 9) + 1, c(100, 100, 100))",
    "r <- gandrel(array(1, dim(x)), rowSums(x, dims = 2), apply(x, c(1, 3), sum), colSums(x))",
    "t <- gandrel_table(x)",
    "library.dynam.unload('gandrel', system.file(package = 'gandrel'))",
    "rm(r, t); invisible(gc()); invisible(gc())",
    "cat('freed\\n')"))
  expect_null(attr(out, "status"))
  expect_match(paste(out, collapse = "\n"), "freed")
})
