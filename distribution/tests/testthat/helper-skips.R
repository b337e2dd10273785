# What each run of these suites leaves out.  The runner sets the variable;
# `make test` sets none and runs every case.
#   TEST_QUICK      make valgrind: heavy cases (long walks, package builds,
#                   large arrays), with skip_if_quick() of helper-cases.R.
#   TEST_MEMCHECK   make valgrind: work done in R alone, such as a check of a
#                   fixture or of a pure-R reference against known values,
#                   which the ordinary run has done; every compiled call stays.
#   TEST_RCMDCHECK  R CMD check of the tarball (make check): the long walks,
#                   which make test runs on the same code.
skip_if_memcheck <- function()
  testthat::skip_if(nzchar(Sys.getenv("TEST_MEMCHECK")), "R-only work, done by the ordinary run")
skip_if_rcmdcheck <- function()
  testthat::skip_if(nzchar(Sys.getenv("TEST_RCMDCHECK")), "long walk, run by make test")
