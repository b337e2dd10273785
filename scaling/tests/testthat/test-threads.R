# The fit routine on one thread and on two against the .C routine gandrel,
# bit for bit: the fit, the accumulated factors, the convergence flag, the
# iteration count and the printed report; its record of criteria against the
# report and against the changes of the fit, iteration by iteration.

# The .C routine gandrel, called directly; `printed` is what it prints.
plain_fit <- function(case) {
  out <- NULL
  printed <- capture.output(
    out <- with(case, .C(gandrel:::C_gandrel,
                         dim(start)[1L], dim(start)[2L], dim(start)[3L],
                         margin_ij, margin_ik, margin_jk, fit = as.double(start),
                         scale_ij = scale_ij, scale_ik = scale_ik, scale_jk = scale_jk,
                         tol, maxiter, converged = converged, niter = -1L, verbose,
                         NAOK = TRUE)))
  c(out[c("fit", "scale_ij", "scale_ik", "scale_jk", "converged", "niter")],
    list(printed = printed))
}

# The fit routine on a team of `threads` threads (not held to the processors
# there are, so that every team size runs here), through the .Call routine
# that the R functions use, with the start taken as it is; the record of
# criteria has room for crit_len numbers.
threaded_fit <- function(case, threads, crit_len = max(case$maxiter, 0L)) {
  out <- NULL
  printed <- capture.output(
    out <- with(case, .Call(gandrel:::C_gandrel_call_fit, start, dim(start),
                            list(margin_ij, margin_ik, margin_jk),
                            list(scale_ij, scale_ik, scale_jk),
                            list(tol, maxiter, verbose, as.integer(threads),
                                 as.integer(crit_len), converged, 0L, 1L),
                            list(NULL, NULL, NULL, NULL))))
  out$fit <- c(out$fit)
  for (m in c("scale_ij", "scale_ik", "scale_jk")) out[[m]] <- c(out[[m]])
  c(out[c("fit", "scale_ij", "scale_ik", "scale_jk", "converged", "niter",
          "criterion", "iterations")],
    list(printed = printed))
}

# The teams that run here: one thread and two everywhere, and where the
# suites run outside R CMD check (which allows two threads) also teams of
# three and five, in which a thread carries on the partial sums of the one
# before it and hands them on.
teams <- if (nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_"))) 1:2 else c(1L, 2L, 3L, 5L)

# A case: the starting array, the array whose margins are the targets, and
# the routine's further arguments.
fit_case <- function(start, target = start, scale = 1, tol = 1e-9, maxiter = 50L,
                     converged = 5L) {
  d <- dim(start)
  list(start = start,
       margin_ij = as.double(apply(target, c(1, 2), sum)),
       margin_ik = as.double(apply(target, c(1, 3), sum)),
       margin_jk = as.double(apply(target, c(2, 3), sum)),
       scale_ij = rep_len(as.double(scale), d[1] * d[2]),
       scale_ik = rep_len(as.double(scale), d[1] * d[3]),
       scale_jk = rep_len(as.double(scale), d[2] * d[3]),
       tol = as.double(tol), maxiter = as.integer(maxiter),
       converged = as.integer(converged), verbose = 1L)
}

set.seed(20251222)
positive <- function(d) array(runif(prod(d), 0.5, 20), d)

with_zeros <- positive(c(7, 5, 3))
with_zeros[c(2, 9, 30, 31, 77, 100)] <- 0
zero_group <- positive(c(7, 5, 3))
zero_group[4, 2, ] <- 0                 # an (i, j) group
zero_group[, 3, 2] <- 0                 # a (j, k) group
with_nan <- positive(c(5, 6, 4))
with_nan[2, 3, 1] <- NaN
with_nan[4, 1, 3] <- NA
nan_target <- fit_case(with_nan, positive(c(5, 6, 4)), maxiter = 4L)
nan_target$margin_ik[7] <- NaN
nan_target$margin_jk[2] <- NA
negative <- positive(c(6, 4, 5)) - 3

cases <- list(
  "7x5x3" = fit_case(positive(c(7, 5, 3)), positive(c(7, 5, 3)),
                     scale = runif(1, 0.5, 2)),
  "1x9x2" = fit_case(positive(c(1, 9, 2)), positive(c(1, 9, 2))),
  "13x1x6" = fit_case(positive(c(13, 1, 6)), positive(c(13, 1, 6))),
  "9x10x7, to the limit" = fit_case(positive(c(9, 10, 7)), positive(c(9, 10, 7)),
                                    maxiter = 6L),
  "3x17x11 from ones" = fit_case(array(1, c(3, 17, 11)), positive(c(3, 17, 11))),
  "zero cells" = fit_case(with_zeros, positive(c(7, 5, 3))),
  "groups that sum to 0" = fit_case(zero_group, positive(c(7, 5, 3)), maxiter = 20L),
  "negative cells and sums" = fit_case(negative, positive(c(6, 4, 5)), maxiter = 9L),
  "NaN and NA cells" = fit_case(with_nan, positive(c(5, 6, 4)), maxiter = 4L),
  "NaN and NA cells and targets" = nan_target,
  "an infinite cell" = fit_case(replace(positive(c(4, 3, 5)), 17, Inf),
                                positive(c(4, 3, 5)), maxiter = 3L),
  "K = 0" = fit_case(array(0, c(3, 4, 0)), scale = 2),
  "I = 0" = fit_case(array(0, c(0, 4, 3)), scale = 2),
  "J = 0" = fit_case(array(0, c(5, 0, 2)), scale = 2),
  "K = 0, tolerance below 0" = fit_case(array(0, c(3, 4, 0)), tol = -1),
  "tolerance 0" = fit_case(positive(c(4, 4, 3)), tol = 0, maxiter = 7L),
  "maxiter 0" = fit_case(positive(c(7, 5, 3)), positive(c(7, 5, 3)), maxiter = 0L),
  "maxiter below 0" = fit_case(positive(c(7, 5, 3)), positive(c(7, 5, 3)),
                               maxiter = -2L),
  "maxiter 1" = fit_case(positive(c(7, 5, 3)), positive(c(7, 5, 3)), maxiter = 1L),
  "1x1x1" = fit_case(array(1, c(1, 1, 1)), array(2, c(1, 1, 1)), tol = 1e-6),
  # Long enough in k that a team of two moves several slabs a step (2 and 8
  # here), the last step short.
  "5x9x13" = fit_case(positive(c(5, 9, 13)), positive(c(5, 9, 13))),
  "6x7x53" = fit_case(positive(c(6, 7, 53)), positive(c(6, 7, 53)), maxiter = 8L),
  # Teams of three and five: K / (3 n) slabs a step (at most 8), so that on
  # 19 slabs a team of three moves 2 a step, on 31 slabs teams of three and
  # five move 3 and 2, and on 29 3 and 1; every iteration takes many steps,
  # the last step of the 19 and of the 31 slabs short, and every thread has
  # columns of its own.
  "6x11x19" = fit_case(positive(c(6, 11, 19)), positive(c(6, 11, 19)), maxiter = 12L),
  "4x13x31" = fit_case(positive(c(4, 13, 31)), positive(c(4, 13, 31)), maxiter = 12L),
  "5x17x29, zero cells" = fit_case(replace(positive(c(5, 17, 29)), c(3, 50, 700, 701), 0),
                                   positive(c(5, 17, 29)), maxiter = 10L))

# A double as C's "%g" prints it.
c_g <- function(x)
  vapply(x, function(v) if (is.nan(v)) "nan" else if (v == Inf) "inf"
                        else if (v == -Inf) "-inf" else sprintf("%g", v), "")

test_that("every team gives the results and report of the .C routine", {
  for (label in names(cases)) {
    case <- cases[[label]]
    plain <- plain_fit(case)
    for (threads in teams) {
      fit <- threaded_fit(case, threads)
      expect_identical(fit[names(plain)], plain, label = sprintf("%s, %d threads", label, threads))
      # Also without the report, which changes nothing else.
      quiet <- threaded_fit(modifyList(case, list(verbose = 0L)), threads)
      expect_identical(quiet$printed, character(0), label = label)
      expect_identical(quiet[names(plain)][-7], plain[-7], label = label)
    }
  }
})

test_that("the iteration count is the number of iterations run", {
  for (label in names(cases)) {
    case <- cases[[label]]
    for (threads in teams) {
      fit <- threaded_fit(case, threads)
      expected <- if (case$maxiter <= 0L) 0L
                  else if (fit$converged == 1L) fit$niter + 1L
                  else case$maxiter
      expect_identical(fit$iterations, expected, label = sprintf("%s, %d threads", label, threads))
    }
  }
})

test_that("criterion[t] is the number the report prints for iteration t", {
  for (label in names(cases)) {
    case <- cases[[label]]
    for (threads in teams) {
      fit <- threaded_fit(case, threads)
      report <- paste(fit$printed, collapse = "\n")
      shown <- regmatches(report, gregexpr("(?<=Criterion: )[^ ]+", report, perl = TRUE))[[1]]
      ran <- seq_len(fit$iterations)
      expect_identical(c_g(fit$criterion), shown, label = sprintf("%s, %d threads", label, threads))
    }
  }
})

test_that("criterion[t] is N max |change| of iteration t", {
  # The fit after t iterations, by the .C routine stopped there; an iteration
  # that meets a NaN change gives NaN, and an array without cells gives 0.
  after <- function(case, t) {
    if (t == 0L) return(as.double(case$start))
    plain_fit(modifyList(case, list(maxiter = t, tol = -1, verbose = 0L)))$fit
  }
  for (label in c("7x5x3", "1x9x2", "13x1x6", "zero cells", "groups that sum to 0",
                  "negative cells and sums", "NaN and NA cells", "an infinite cell",
                  "K = 0", "J = 0")) {
    case <- cases[[label]]
    N <- prod(dim(case$start))
    for (threads in teams) {
      # A tolerance below 0 is never met, but by an array without cells.
      fit <- threaded_fit(modifyList(case, list(tol = -1, maxiter = 5L)), threads)
      ran <- if (N == 0) 1L else 5L
      expect_identical(fit$iterations, ran, label = label)
      for (t in seq_len(ran) - 1L) {
        change <- abs(after(case, t + 1L) - after(case, t))
        expected <- if (N == 0) 0 else if (anyNA(change)) NaN else N * max(change)
        expect_identical(fit$criterion[t + 1L], expected,
                         label = sprintf("%s, iteration %d, %d threads", label, t, threads))
      }
    }
  }
})

test_that("the record holds the criteria of the first crit_len iterations", {
  case <- modifyList(cases[["9x10x7, to the limit"]], list(verbose = 0L))
  full <- threaded_fit(case, 1L)
  for (threads in teams) {
    for (len in c(0L, 1L, 4L)) {
      fit <- threaded_fit(case, threads, crit_len = len)
      expect_identical(fit$criterion, full$criterion[seq_len(len)],
                       label = sprintf("crit_len %d, %d threads", len, threads))
      expect_identical(fit$fit, full$fit, label = sprintf("crit_len %d", len))
    }
  }
})

test_that("a fit on two threads stops at an interrupt between iterations", {
  # R's elapsed-time limit is met at the interrupt check before an
  # iteration; uninterrupted, the fit would run for many minutes.
  case <- modifyList(fit_case(positive(c(40, 40, 40)), positive(c(40, 40, 40))),
                     list(tol = -1, maxiter = 1000000L, verbose = 0L))
  t0 <- proc.time()[["elapsed"]]
  err <- tryCatch({
    setTimeLimit(elapsed = 0.5, transient = TRUE)
    threaded_fit(case, 2L, crit_len = 0L)
    NULL
  }, error = function(e) conditionMessage(e), finally = setTimeLimit())
  expect_match(err, "reached elapsed time limit", fixed = TRUE)
  expect_lt(proc.time()[["elapsed"]] - t0, 5)
  # The team still works: a short fit matches the .C routine.
  short <- modifyList(case, list(maxiter = 3L))
  expect_identical(threaded_fit(short, 2L)[1:6], plain_fit(short)[1:6])
})
