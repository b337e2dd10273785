# What the R functions compute in compiled code beside the fit: the table's
# margins (to the bit) and the margin error against the R expressions they
# replace, the statistics against 256-bit sums; the honest convergence flag;
# the start's scale.

# The R expressions that gandrel() and gandrel_table() evaluated before they
# moved to compiled code (R's rowSums, colSums and sum accumulate in long
# doubles).
r_margins <- function(x)
  list(ij = rowSums(x, dims = 2L), ik = rowSums(aperm(x, c(1L, 3L, 2L)), dims = 2L),
       jk = colSums(x))
r_margin_error <- function(fit, target) {
  d <- dim(fit)
  s <- list(ij = .rowSums(fit, d[1L] * d[2L], d[3L]),
            ik = .rowSums(aperm(fit, c(1L, 3L, 2L)), d[1L] * d[3L], d[2L]),
            jk = .colSums(fit, d[1L], d[2L] * d[3L]))
  worst <- 0
  for (m in names(s)) {
    a <- as.double(s[[m]]); t <- as.double(target[[m]])
    dev <- abs(a - t)
    rel <- dev / t
    rel[!is.na(dev) & dev == 0] <- 0
    if (length(rel)) worst <- max(worst, rel)
  }
  worst
}

set.seed(15)
counts <- list(
  "7x9x11" = array(rpois(693, 6), c(7, 9, 11)),
  "integer 23x3x31" = array(rpois(2139, 2), c(23, 3, 31)),
  "40x30x20, large counts" = array(rpois(24000, 1e5) + 0, c(40, 30, 20)),
  # Counts that are not whole numbers, whose sums need the long doubles.
  "fractional 13x11x17" = array(rgamma(2431, 2) * 10, c(13, 11, 17)),
  # Whole counts whose total a double does not hold exactly.
  "whole, past 2^53 in total 6x5x4" = array(2^51 + rpois(120, 3), c(6, 5, 4)),
  "1x1x1" = array(5, c(1, 1, 1)),
  "3x0x2" = array(0, c(3, 0, 2)))
teams <- if (nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_"))) 1:2 else c(1L, 2L, 3L, 5L)

test_that("a table's margins are those of rowSums and colSums, on every team", {
  for (label in names(counts)) {
    x <- counts[[label]]
    want <- lapply(r_margins(x), as.double)
    for (threads in teams) {
      m <- .Call(gandrel:::C_gandrel_call_table, x, threads)
      expect_identical(m[c("margin_ij", "margin_ik", "margin_jk")], unname(want) |>
                         stats::setNames(c("margin_ij", "margin_ik", "margin_jk")),
                       label = sprintf("%s, %d threads", label, threads))
    }
  }
})

test_that("margin_error agrees with R's sums, and the fit with its statistics is the same on every team", {
  for (label in setdiff(names(counts), "3x0x2")) {
    x <- counts[[label]]
    fits <- lapply(teams, function(threads) gandrel_table(x, threads = threads, maxiter = 5,
                                                          tol = 0) |> suppressWarnings())
    for (g in fits[-1]) expect_identical(g, fits[[1]], label = label)
    g <- fits[[1]]
    # The fit's margins are summed in doubles, R's in long doubles: each
    # deviation, and so the margin error, moves by a few units of 2^-52.
    expect_lte(abs(g$margin_error - r_margin_error(g$fit, r_margins(x))),
               max(dim(x)) * .Machine$double.eps, label = label)
  }
})

test_that("the statistics are those of 256-bit sums, to a few units of the sum of |terms|", {
  want <- utils::read.csv(test_path("fixtures", "statistics-reference.csv"))
  cases <- statistics_cases()
  expect_identical(sort(want$case), sort(names(cases)))
  for (r in seq_len(nrow(want))) {
    case <- cases[[want$case[r]]]
    for (threads in teams) {
      got <- .Call(gandrel:::C_gandrel_call_statistics, case$x, case$fit, threads)
      label <- sprintf("%s, %d threads", want$case[r], threads)
      # The terms of X2 are >= 0: their sum is its own scale.
      expect_lte(abs(got[1L] - want$lrt[r]), 8 * .Machine$double.eps * want$lrt_abs[r],
                 label = label)
      if (is.finite(want$pearson[r]))
        expect_lte(abs(got[2L] - want$pearson[r]), 8 * .Machine$double.eps * want$pearson[r],
                   label = label)
      else expect_identical(got[2L], want$pearson[r], label = label)
      # Whole counts stored as R's integers give the same bits.
      if (all(case$x == round(case$x)) && max(abs(case$x)) < .Machine$integer.max) {
        counts <- case$x
        storage.mode(counts) <- "integer"
        expect_identical(.Call(gandrel:::C_gandrel_call_statistics, counts, case$fit, threads),
                         got, label = label)
      }
    }
  }
})

test_that("the statistics' kernel gives the same bits in lanes of 8, 4, 2 doubles", {
  # Each width this processor has (a narrower one where it lacks a width).
  cases <- statistics_cases()
  x <- array(c(rep_len(c(0, 3, 17, 2^40 + 1), 5000), 1e-300, 7), c(2, 2501, 1))
  cases$mixed <- list(x = x, fit = array(rev(as.double(x)) + 0.25, dim(x)))
  for (label in names(cases)) {
    case <- cases[[label]]
    widest <- .Call(gandrel:::C_gandrel_call_statistics_in, case$x, case$fit, 2L, 0L)
    for (lanes in c(8L, 4L, 2L))
      expect_identical(.Call(gandrel:::C_gandrel_call_statistics_in, case$x, case$fit, 2L, lanes),
                       widest, label = sprintf("%s, %d lanes", label, lanes))
  }
})

test_that("a run of cells taken one at a time gives the bits of one taken eight at a time", {
  # The last cell of every run of 32 is x = 1, fit = 1 (both terms 0, taken
  # with the others eight at a time), or x = -1, fit = 0 (both terms 0 too,
  # but the whole run is then taken cell by cell).
  # Fits close to their counts, where a term of other_terms would differ.
  case <- statistics_cases()[["counts near their fit"]]
  last <- seq(32L, length(case$x), by = 32L)
  case$x[last] <- 1
  case$fit[last] <- 1
  lanes <- .Call(gandrel:::C_gandrel_call_statistics, case$x, case$fit, 1L)
  case$x[last] <- -1
  case$fit[last] <- 0
  expect_identical(.Call(gandrel:::C_gandrel_call_statistics, case$x, case$fit, 1L), lanes)
})

# The fit's margins as its margin error takes them, in doubles: each sum from
# 0, one addition at a time in ascending order of its summed index.
ascending_margins <- function(fit) {
  d <- dim(fit)
  slice <- function(q, a) {
    at <- list(TRUE, TRUE, TRUE)
    at[[q]] <- a
    matrix(do.call(`[`, c(list(fit), at, drop = FALSE)), d[-q][1L], d[-q][2L])
  }
  sums <- lapply(3:1, function(q) {
    acc <- matrix(0, d[-q][1L], d[-q][2L])
    for (a in seq_len(d[q])) acc <- acc + slice(q, a)
    acc
  })
  stats::setNames(sums, c("ij", "ik", "jk"))
}
ascending_error <- function(fit, target) {
  s <- ascending_margins(fit)
  rel <- unlist(lapply(names(s), function(m) {
    a <- as.double(s[[m]]); t <- as.double(target[[m]])
    ifelse(a == t, 0, abs(a - t) / t)
  }))
  if (anyNA(rel)) NaN else max(0, rel)
}

test_that("margin_error is that of the fit's margins summed in order, whichever iteration ends", {
  set.seed(31)
  shapes <- list(c(9, 7, 6), c(5, 3, 11), c(1, 13, 4), c(16, 2, 1), c(12, 17, 9))
  for (d in shapes) {
    x <- array(rgamma(prod(d), 3) * 7, d)
    m <- r_margins(x)
    # Targets that disagree in one (i, k) cell, so that the margin error is
    # that of a sum over j, and in one (i, j) cell.
    off_ik <- m; off_ik$ik[1, 1] <- off_ik$ik[1, 1] * 1.1
    off_ij <- m; off_ij$ij[1, 1] <- off_ij$ij[1, 1] * 1.1
    random <- array(runif(prod(d), 0.2, 3), d)
    # The limit, convergence foreseen from the criteria (to the rounding, with
    # tol 0 and a limit far off), convergence in the first iteration (a start
    # that fits already), and limits of one and none.
    cases <- list(list(random, 3L, 0, m), list(random, 100L, NULL, m),
                  list(random, 60L, 0, m), list(x + 0, 100L, NULL, m),
                  list(random, 1L, NULL, m), list(random, 0L, NULL, m),
                  list(random, 4L, 0, off_ik), list(random, 100L, NULL, off_ik),
                  list(random, 4L, 0, off_ij))
    for (case in cases) {
      t <- case[[4]]
      fits <- lapply(teams, function(threads) suppressWarnings(
        gandrel(case[[1]], t$ij, t$ik, t$jk, maxiter = case[[2]], tol = case[[3]],
                threads = threads)))
      lab <- sprintf("dim %s, maxiter %d", paste(d, collapse = "x"), case[[2]])
      for (r in fits[-1]) expect_identical(r, fits[[1]], label = lab)
      r <- fits[[1]]
      expect_identical(r$margin_error, ascending_error(r$fit, t), label = lab)
    }
  }
})

test_that("a start refused or rescaled on a team gives what it gives on one thread", {
  x <- array(rpois(5 * 9 * 7, 4) + 1, c(5, 9, 7))
  m <- r_margins(x)
  sij <- matrix(seq(0.5, 2, length.out = 45), 5, 9)
  bad <- array(1, dim(x))
  bad[3, 8, 6] <- -2
  for (threads in teams) {
    expect_error(gandrel(bad, m$ij, m$ik, m$jk, threads = threads),
                 "'start' must hold finite numbers >= 0, not -2 at [3, 8, 6]", fixed = TRUE)
  }
  # The first iteration of a team reads the start where it lies and checks it
  # on the way: one of an extreme scale starts again from the factors given.
  for (v in c(1e-250, 1e250)) {
    fits <- lapply(teams, function(threads)
      gandrel(array(v, dim(x)), m$ij, m$ik, m$jk, scale_ij = sij, threads = threads))
    for (r in fits[-1]) expect_identical(r, fits[[1]], label = format(v))
    expect_equal(fits[[1]]$scale_ij / sij * v * fits[[1]]$scale_ik[, 1] *
                   rep(fits[[1]]$scale_jk[, 1], each = 5),
                 fits[[1]]$fit[, , 1], tolerance = 1e-12, label = format(v))
  }
})

test_that("the statistics' logarithm is within an ulp or so of the C library's", {
  # One cell at a time: lrt = 2 x log(x / 1), for x across the double range.
  q <- c(2^seq(-1020, 1000, by = 7.37), exp(seq(-3, 3, length.out = 1001)),
         1 + (-500:500) * 2^-40, sqrt(2) * (1 + (-20:20) * 2^-52))
  got <- vapply(q, function(v)
    .Call(gandrel:::C_gandrel_call_statistics, array(v, c(1, 1, 1)), array(1, c(1, 1, 1)),
          1L)[1L], 0)
  want <- 2 * q * log(q)
  ulp <- ifelse(want == 0, 0, abs(got - want) / (abs(want) * .Machine$double.eps))
  expect_lte(max(ulp), 2)
})

test_that("a positive count over a fit that is not a normal double keeps its exact terms", {
  # A run of 32 cells with a fit below the normal range beside a count 5,
  # then one that is normal, with quotients near 1 after them.
  x <- array(c(1e-10, 5, 0, rep(3, 61)), c(4, 4, 4))
  fit <- array(c(1e300, 1e-310, 0, rep(2.5, 61)), c(4, 4, 4))
  got <- .Call(gandrel:::C_gandrel_call_statistics, x, fit, 1L)
  expect_identical(got[1L], Inf)
  fit[2] <- 1e-300
  got <- .Call(gandrel:::C_gandrel_call_statistics, x, fit, 1L)
  expect_equal(got[1L], 2 * (1e-10 * log(1e-310) + 5 * log(5e300) + 61 * 3 * log(3 / 2.5)),
               tolerance = 8 * .Machine$double.eps)
  # (1e-10 - 1e300)^2 / 1e300 overflows as R writes it; the term is 1e300.
  expect_equal(got[2L], 1e300 + 25 / 1e-300 + 61 * 0.5^2 / 2.5,
               tolerance = 8 * .Machine$double.eps)
})

test_that("a positive target over start cells that are all 0 is named, and not converged", {
  x <- UCBAdmissions
  m <- r_margins(x)
  s <- array(1, dim(x))
  s[1, 1, ] <- 0
  expect_warning(r <- gandrel(s, m$ij, m$ik, m$jk),
                 "margin_ij[1, 1] = 1198, but the cells start[1, 1, ] that it sums are all 0: no fit reaches it, so the fit is not converged",
                 fixed = TRUE)
  # The iterations settle (the criterion meets tol): only the margins say no.
  expect_lt(r$criterion[r$iterations], 1e-10 * sum(x))
  expect_false(r$converged)
  expect_gt(r$margin_error, 1)
  # A zero group of each of the other two margins.
  s <- array(1, dim(x)); s[2, , 3] <- 0
  expect_warning(gandrel(s, m$ij, m$ik, m$jk), "margin_ik[2, 3] = ", fixed = TRUE)
  s <- array(1, dim(x)); s[, 2, 5] <- 0
  expect_warning(gandrel(s, m$ij, m$ik, m$jk), "margin_jk[2, 5] = ", fixed = TRUE)
  # A zero group under a zero target is no obstacle.
  m0 <- m; m0$ij[1, 1] <- 0
  x0 <- x; x0[1, 1, ] <- 0
  m0 <- r_margins(x0)
  s <- array(1, dim(x)); s[1, 1, ] <- 0
  expect_true(gandrel(s, m0$ij, m0$ik, m0$jk)$converged)
})

test_that("converged means the margins are within sqrt(tol / total) of their targets", {
  x <- HairEyeColor
  m <- r_margins(x)
  r <- gandrel(array(1, dim(x)), m$ij, m$ik, m$jk)
  expect_true(r$converged)
  expect_lte(r$margin_error, sqrt(1e-10))
  # Counts whose model has no fit with every cell positive: the iterations
  # creep towards cells of 0, their margin error falling only as the square
  # root of their criterion, and they settle with the margins still off.
  creep <- array(c(0, 10, 15, 9, 1, 1, 14, 0), c(2, 2, 2))
  mc <- r_margins(creep)
  expect_warning(loose <- gandrel(array(1, c(2, 2, 2)), mc$ij, mc$ik, mc$jk, tol = 1e-4,
                                  maxiter = 1e5),
                 "the iterations settled with the margins a relative", fixed = TRUE)
  expect_false(loose$converged)
  expect_lt(loose$criterion[loose$iterations], 1e-4)
  expect_gt(loose$margin_error, sqrt(1e-4 / sum(creep)))
  expect_warning(short <- gandrel(array(1, dim(x)), m$ij, m$ik, m$jk, maxiter = 2),
                 "the margins were not reached in 2 iterations", fixed = TRUE)
  expect_identical(short[c("converged", "niter", "iterations")],
                   list(converged = FALSE, niter = 2L, iterations = 2L))
  expect_identical(r$iterations, r$niter + 1L)
})

test_that("a negative, NA or infinite start cell is an error naming the start", {
  m <- r_margins(UCBAdmissions)
  for (v in c(-1, NA, NaN, Inf, -Inf)) {
    s <- array(1, dim(UCBAdmissions))
    s[2, 2, 4] <- v
    expect_error(gandrel(s, m$ij, m$ik, m$jk),
                 sprintf("'start' must hold finite numbers >= 0, not %s at [2, 2, 4]", format(v)),
                 fixed = TRUE)
  }
  s <- array(1L, dim(UCBAdmissions)); s[1] <- NA
  expect_error(gandrel(s, m$ij, m$ik, m$jk), "not NA at [1, 1, 1]", fixed = TRUE)
})

test_that("the fit does not depend on the start's scale, down to the smallest doubles", {
  x <- UCBAdmissions
  m <- r_margins(x)
  fit_from <- function(v) gandrel(array(v, dim(x)), m$ij, m$ik, m$jk)
  one <- fit_from(1)
  for (v in c(1e-308, 4.9e-324, 1e-200, 1e300, 1.7e308)) {
    r <- fit_from(v)
    lab <- format(v)
    expect_true(r$converged, label = lab)
    # The fit of a multiple of the start by a power of two, to the bit.
    e <- -floor(log2(v)) - 1  # 2^e may overflow: multiply in two halves
    same <- fit_from(v * 2^(e %/% 2) * 2^(e - e %/% 2))
    expect_identical(r$fit, same$fit, label = lab)
    expect_equal(r$fit, one$fit, tolerance = 1e-12, label = lab)
  }
})

test_that("the result is made once: the fit is a fresh array, the arguments untouched", {
  x <- HairEyeColor + 0
  m <- r_margins(x)
  s <- array(1, dim(x)); s0 <- s + 0
  sij <- matrix(2, 4, 4); sij0 <- sij + 0
  r <- gandrel(s, m$ij, m$ik, m$jk, scale_ij = sij)
  expect_identical(s, s0)
  expect_identical(sij, sij0)
  expect_false(identical(r$fit, s))
})

test_that("the margin error of a large fit is that of one thread on every team", {
  # Margins of more than 30,000 cells in all, which a team shares.
  set.seed(41)
  d <- c(180L, 170L, 3L)
  x <- array(rpois(prod(d), 3), d)
  m <- margins_of(x)
  m$margin_ik[7, 2] <- m$margin_ik[7, 2] * 1.25
  fits <- lapply(teams, function(threads)
    suppressWarnings(gandrel(array(1, d), m$margin_ij, m$margin_ik, m$margin_jk,
                             maxiter = 2, threads = threads)))
  for (g in fits[-1]) expect_identical(g$margin_error, fits[[1]]$margin_error)
  expect_lte(abs(fits[[1]]$margin_error -
                   r_margin_error(fits[[1]]$fit, list(ij = m$margin_ij, ik = m$margin_ik,
                                                      jk = m$margin_jk))),
             max(d) * .Machine$double.eps)
})
