# Runs the R code `lines` in a fresh R process that sees this session's
# libraries, with `args` on its command line and a time limit in seconds;
# its output and error lines, with attribute "status" where it did not end
# with status 0 (124 where the time limit stopped it).
run_child <- function(lines, args = character(), timeout = 60) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(lines, script)
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep)))
  suppressWarnings(system2(rscript, c("--vanilla", shQuote(script), shQuote(args)),
                           stdout = TRUE, stderr = TRUE, env = libs, timeout = timeout))
}
