# A small compiled caller, built at test time the way a downstream package
# builds against Morvane: it includes the installed header and reaches every
# scalar function through R_GetCCallable.  caller(name, ...) evaluates the
# named scalar function element by element over recycled arguments.

# One string per line: R's parser, run under valgrind, reports an overlapping
# copy for a string literal of some 900 characters or more.
caller_src <- c(
  "#include <R.h>",
  "#include <Morvane.h>",
  "",
  "void call_d(int *m, double *x, double *n, double *a, double *b, double *r)",
  "{ for (int i = 0; i < *m; i++) r[i] = Morvane_d_korvex(x[i], n[i], a[i], b[i]); }",
  "void call_p_exact(int *m, double *x, double *n, double *a, double *b, double *r)",
  "{ for (int i = 0; i < *m; i++) r[i] = Morvane_p_korvex_exact(x[i], n[i], a[i], b[i]); }",
  "void call_q_exact(int *m, double *x, double *n, double *a, double *b, double *r)",
  "{ for (int i = 0; i < *m; i++) r[i] = Morvane_q_korvex_exact(x[i], n[i], a[i], b[i]); }",
  "void call_p_hald(int *m, double *x, double *n, double *a, double *b, double *r)",
  "{ for (int i = 0; i < *m; i++) r[i] = Morvane_p_korvex_hald(x[i], n[i], a[i], b[i]); }",
  "void call_pk(int *m, double *x, double *n, double *a, double *b, int *lower, int *method,",
  "             double *r)",
  "{ for (int i = 0; i < *m; i++) r[i] = Morvane_pkorvex(x[i], n[i], a[i], b[i], *lower, method[i]); }",
  "void call_qk(int *m, double *x, double *n, double *a, double *b, int *lower, int *method,",
  "             double *r)",
  "{ for (int i = 0; i < *m; i++) r[i] = Morvane_qkorvex(x[i], n[i], a[i], b[i], *lower, method[i], 100, 1e-9); }",
  "void call_q_hald(int *m, double *x, double *n, double *a, double *b, int *lower, int *method,",
  "                 double *r)",
  "{ for (int i = 0; i < *m; i++) r[i] = Morvane_q_korvex_hald(x[i], n[i], a[i], b[i], *lower, 100, 1e-9); }",
  "void call_p_acc(int *m, double *x, double *n, double *a, double *b, int *lower, int *lg,",
  "                double *r)",
  "{ for (int i = 0; i < *m; i++) r[i] = Morvane_p_korvex_accurate(x[i], n[i], a[i], b[i], *lower, lg[i]); }",
  "void call_q_acc(int *m, double *x, double *n, double *a, double *b, int *lower, int *lg,",
  "                double *r)",
  "{ for (int i = 0; i < *m; i++) r[i] = Morvane_q_korvex_accurate(x[i], n[i], a[i], b[i], *lower, lg[i]); }")

caller_env <- new.env()

caller_dll <- function() {
  if (is.null(caller_env$dll)) {
    dir <- tempfile("morvane-caller")
    dir.create(dir)
    src <- file.path(dir, "caller.c")
    writeLines(caller_src, src)
    inc <- system.file("include", package = "Morvane")
    r <- file.path(R.home("bin"), "R")
    old <- Sys.getenv("PKG_CPPFLAGS", unset = NA)
    Sys.setenv(PKG_CPPFLAGS = paste0("-I", shQuote(inc)))
    on.exit(if (is.na(old)) Sys.unsetenv("PKG_CPPFLAGS") else Sys.setenv(PKG_CPPFLAGS = old))
    out <- system2(r, c("CMD", "SHLIB", "-o", shQuote(file.path(dir, "caller.so")), shQuote(src)),
                   stdout = TRUE, stderr = TRUE)
    so <- file.path(dir, paste0("caller", .Platform$dynlib.ext))
    if (!file.exists(so)) so <- file.path(dir, "caller.so")
    if (!file.exists(so)) stop("building the test caller failed:\n", paste(out, collapse = "\n"))
    caller_env$dll <- dyn.load(so)
  }
  caller_env$dll
}

# For p_acc and q_acc, `method` carries the log_p flag of each element.
caller <- function(name, x, n, a, b, lower = 1L, method = 1L) {
  caller_dll()
  m <- max(length(x), length(n), length(a), length(b))
  args <- lapply(list(x, n, a, b), function(v) rep_len(as.double(v), m))
  sym <- getNativeSymbolInfo(paste0("call_", name), caller_env$dll)
  if (name %in% c("pk", "qk", "q_hald", "p_acc", "q_acc"))
    .C(sym, m, args[[1]], args[[2]], args[[3]], args[[4]], as.integer(lower),
       rep_len(as.integer(method), m), result = double(m), NAOK = TRUE)$result
  else
    .C(sym, m, args[[1]], args[[2]], args[[3]], args[[4]], result = double(m), NAOK = TRUE)$result
}
