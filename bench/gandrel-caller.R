# Builds bench/gandrel_caller.c against the installed gandrel's public header
# and loads it; sourced by the gandrel benchmarks.  Gives copy_time() and
# routine_time(), and unload_caller() to end with.
caller_build <- tempfile("gandrel-caller")
dir.create(caller_build)
local({
  here <- Sys.getenv("BENCH_DIR", "bench")
  file.copy(file.path(here, "gandrel_caller.c"), caller_build)
  writeLines(c(sprintf("PKG_CPPFLAGS = -I'%s'", system.file("include", package = "gandrel")),
               "PKG_CFLAGS = $(SHLIB_OPENMP_CFLAGS)", "PKG_LIBS = $(SHLIB_OPENMP_CFLAGS)"),
             file.path(caller_build, "Makevars"))
  old <- setwd(caller_build)
  on.exit(setwd(old))
  status <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "gandrel_caller.c"),
                    stdout = FALSE, stderr = FALSE)
  if (status != 0L) stop("could not compile bench/gandrel_caller.c")
})
caller_dll <- dyn.load(file.path(caller_build, paste0("gandrel_caller", .Platform$dynlib.ext)))

# The fastest memcpy() of x on `threads` threads, in seconds.
copy_time <- function(x, threads, reps = 10L)
  .C(caller_dll$copy_timed, x, 0, length(x), reps, as.integer(threads),
     best = 0)$best

# The fastest fresh array of n doubles (from malloc, on huge pages), its
# pages mapped by `threads` threads, in seconds.
fresh_time <- function(n, threads, reps = 6L)
  .C(caller_dll$fresh_timed, as.integer(n), as.integer(reps), as.integer(threads),
     best = 0)$best

# The fastest of `reps` runs of the fit routine on `threads` threads for lo
# and for hi iterations: c(lo = seconds, hi = seconds).
routine_time <- function(tab, threads, lo, hi, reps)
  .Call(caller_dll$fit_timed, as.integer(dim(tab$start)), tab$m_ij, tab$m_ik, tab$m_jk,
        as.double(tab$start), as.integer(threads), as.integer(c(lo, hi)), as.integer(reps))

unload_caller <- function() {
  dyn.unload(caller_dll[["path"]])
  unlink(caller_build, recursive = TRUE)
}
