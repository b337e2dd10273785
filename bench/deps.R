# Installs the peer packages the benchmarks compare against into the given
# project-local library, once.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[1] else file.path(getwd(), ".rlib")
dir.create(lib, showWarnings = FALSE, recursive = TRUE)
.libPaths(c(lib, .libPaths()))
peers <- c("extraDistr", "VGAM")
missing <- peers[!vapply(peers, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing)) {
  repos <- getOption("repos")
  if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@"))
    repos <- c(CRAN = "https://cloud.r-project.org")
  install.packages(missing, lib = lib, repos = repos,
                   Ncpus = max(1L, parallel::detectCores() - 1L), quiet = TRUE)
}
still <- peers[!vapply(peers, requireNamespace, logical(1), quietly = TRUE)]
if (length(still)) stop("could not install: ", paste(still, collapse = ", "))
