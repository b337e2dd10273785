# gandrel_table() against stats::loglin() on models of four- and five-way
# tables, whole calls as a user makes them, side by side in one run: a 40^4
# table of counts with all six two-way margins and a 20^5 table with all ten,
# on 1 and 8 threads; and gandrel_rake() on the three-way model of a 200^3
# array against gandrel(), which runs the fused three-way passes.
#
# loglin runs at the largest eps of 1e-1, 1e-2, ... that brings its largest
# relative margin error within twice gandrel_table's at its default
# tolerance, so that both fits are equally close to the table's margins.
#
# The calls are timed in rounds, each round one loglin call and then three
# gandrel_table calls on 1 thread and three on 8 (each after a garbage
# collection, as system.time() makes one), so that each round's ratios,
# loglin's time over the median of gandrel_table's three, come from figures
# taken a second or two apart, in one state of a machine shared with other
# work.  The figure held to the goal is the median of the rounds' ratios
# (7 rounds), printed with their quartiles; the times printed are the
# fastest of all the calls of each kind.  Peak resident memory is that of a
# child Rscript making one call (/usr/bin/time -v), beside that of a child
# that only makes the table.
#
# Goals: at least 10x loglin on one thread and 30x on 8, on both tables; the
# fit identical() on 1 and 8 threads.

suppressPackageStartupMessages(library(gandrel))
options(width = 200)

fastest_of <- function(f, times = 5L)
  min(vapply(seq_len(times), function(r) system.time(f())[["elapsed"]], 0))

# Peak resident memory (MB) of a child Rscript running `code`.
peak_mb <- function(code) {
  script <- tempfile(fileext = ".R")
  writeLines(c("suppressPackageStartupMessages(library(gandrel))", code), script)
  out <- suppressWarnings(system2("/usr/bin/time", c("-v", file.path(R.home("bin"), "Rscript"), script),
                                  stdout = TRUE, stderr = TRUE))
  line <- grep("Maximum resident set size", out, value = TRUE)
  if (!length(line)) return(NA_real_)
  as.numeric(sub(".*: *", "", line)) / 1024
}

rows <- list()
for (d in list(rep(40L, 4L), rep(20L, 5L))) {
  set.seed(1)
  x <- array(rpois(prod(d), 10) + 0, d)
  m <- utils::combn(length(d), 2L, simplify = FALSE)
  sets <- lapply(m, as.integer)
  target <- gandrel:::margin_sums(x, sets)
  g <- gandrel_table(x, m, threads = 1L)
  for (eps in 10^-(1:9)) {
    l <- stats::loglin(x, m, fit = TRUE, eps = eps, iter = 1000, print = FALSE)
    if (gandrel:::margins_error(gandrel:::margin_sums(l$fit, sets), target) <= 2 * g$margin_error) break
  }
  fits <- list()
  call <- function(th) system.time(fits[[as.character(th)]] <<- gandrel_table(x, m, threads = th))[["elapsed"]]
  rounds <- t(vapply(seq_len(7L), function(r) {
    t_l <- system.time(stats::loglin(x, m, fit = TRUE, eps = eps, iter = 1000, print = FALSE))[["elapsed"]]
    t_1 <- c(call(1L), call(1L), call(1L))
    t_8 <- c(call(8L), call(8L), call(8L))
    c(loglin = t_l, one = min(t_1), eight = min(t_8),
      x1 = t_l / median(t_1), x8 = t_l / median(t_8))
  }, numeric(5)))
  q <- function(v) sprintf("%.1f [%.1f, %.1f]", median(v), quantile(v, 0.25), quantile(v, 0.75))
  make <- sprintf("set.seed(1); x <- array(rpois(%d, 10) + 0, c(%s)); m <- utils::combn(%d, 2, simplify = FALSE)",
                  prod(d), paste(d, collapse = ", "), length(d))
  base <- peak_mb(make)
  rows[[length(rows) + 1L]] <- data.frame(
    table = paste0(d[1L], "^", length(d)), margins = length(m),
    `loglin s` = min(rounds[, "loglin"]), `loglin eps` = eps,
    `gandrel 1 thr s` = min(rounds[, "one"]), `gandrel 8 thr s` = min(rounds[, "eight"]),
    `x loglin, 1 thr` = q(rounds[, "x1"]),
    `x loglin, 8 thr` = q(rounds[, "x8"]),
    iterations = g$iterations,
    `margin error gandrel` = signif(g$margin_error, 2),
    `margin error loglin` = signif(gandrel:::margins_error(gandrel:::margin_sums(l$fit, sets), target), 2),
    `max rel diff` = signif(max(abs(g$fit / l$fit - 1)), 2),
    `1 = 8 thr` = identical(fits[["1"]][names(g) != "call"], fits[["8"]][names(g) != "call"]),
    `peak MB: table` = round(base),
    `gandrel` = round(peak_mb(c(make, "g <- gandrel_table(x, m, threads = 1)"))),
    `loglin` = round(peak_mb(c(make, sprintf("l <- loglin(x, m, fit = TRUE, eps = %g, iter = 1000, print = FALSE)", eps)))),
    check.names = FALSE)
}
cat("\nWhole calls of gandrel_table() and loglin(fit = TRUE), all two-way margins\n")
print(do.call(rbind, rows), row.names = FALSE)

# The three-way model: the general passes against the fused three-way ones.
set.seed(2)
d <- c(200L, 200L, 200L)
x <- array(rgamma(prod(d), 2) + 0.1, d)
st <- array(1, d)
m3 <- list(rowSums(x, dims = 2L), apply(x, c(1L, 3L), sum), colSums(x))
three <- list()
for (th in c(1L, 8L)) {
  # tol = 0: exactly 20 iterations, each call warning that it stopped short.
  a <- fastest_of(function() suppressWarnings(
    gandrel(st, m3[[1L]], m3[[2L]], m3[[3L]], maxiter = 20L, tol = 0, threads = th)))
  b <- fastest_of(function() suppressWarnings(
    gandrel_rake(st, list(1:2, c(1L, 3L), 2:3), m3, maxiter = 20L, tol = 0, threads = th)))
  three[[length(three) + 1L]] <- data.frame(threads = th, `gandrel s` = a, `gandrel_rake s` = b,
                                            ratio = round(b / a, 2), check.names = FALSE)
}
cat("\n200^3, three two-way margins, 20 iterations: the fused three-way passes and the general ones\n")
print(do.call(rbind, three), row.names = FALSE)
