# Targets that no table has: the shared one-way totals or the grand totals
# of two margins disagree.  One warning names them with the largest relative
# difference, and the fit is not called converged.

x <- array(c(12, 7, 5, 9, 4, 11, 8, 6, 10, 3, 7, 5, 2, 4, 6, 8, 1, 3, 5, 7, 9, 2, 3, 4),
           c(2, 3, 4))
own <- margins_of(x)
relative <- function(a, b) max(abs(a - b) / pmax(a, b))

test_that("disagreeing targets give one warning naming them, and converged = FALSE", {
  i_tot <- "the i totals of margin_ij and margin_ik"
  j_tot <- "the j totals of margin_ij and margin_jk"
  k_tot <- "the k totals of margin_ik and margin_jk"
  grand <- "the grand totals"
  moved <- own$margin_jk
  moved[2, 3] <- moved[2, 3] + 2
  moved[1, 3] <- moved[1, 3] - 2
  bumped <- own$margin_ij
  bumped[1, 2] <- bumped[1, 2] + 1
  cases <- list(
    "margin_ik times 1.5" = list(
      args = list(margin_ik = own$margin_ik * 1.5),
      names = paste0(i_tot, ", ", k_tot, " and ", grand), apart = 1 / 3),
    "one cell of margin_ij up by 1" = list(
      args = list(margin_ij = bumped),
      names = paste0(i_tot, ", ", j_tot, " and ", grand),
      apart = max(relative(rowSums(bumped), rowSums(own$margin_ik)),
                  relative(colSums(bumped), rowSums(own$margin_jk)))),
    "two cells of margin_jk moved, the same k totals" = list(
      args = list(margin_jk = moved), names = j_tot,
      apart = relative(colSums(own$margin_ij), rowSums(moved))),
    "margin_ik a relative 1e-7 off" = list(
      args = list(margin_ik = own$margin_ik * (1 + 1e-7)),
      names = paste0(i_tot, ", ", k_tot, " and ", grand), apart = 1e-7 / (1 + 1e-7)))
  for (label in names(cases)) {
    case <- cases[[label]]
    args <- c(list(start = array(1, dim(x))), utils::modifyList(own, case$args),
              list(tol = 1e-6))
    warnings <- character()
    r <- withCallingHandlers(do.call(gandrel, args), warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    expect_identical(warnings, sprintf(
      "the margins disagree, so no table has all three: %s differ by up to a relative %.3g; the fit is not converged",
      case$names, case$apart), label = label)
    expect_false(r$converged, label = label)
  }
})

test_that("a fit to disagreeing targets may pass the test far from them; margin_error shows it", {
  # The i and k totals of margin_ik are half as large again as the others':
  # the fit passes the test in its iteration numbered 10 with its (i, k)
  # sums a third short of their targets.
  expect_warning(r <- gandrel(array(1, dim(x)), own$margin_ij, own$margin_ik * 1.5,
                              own$margin_jk, tol = 1e-6), "margins disagree")
  expect_identical(r$niter, 10L)
  expect_identical(length(r$criterion), 11L)
  expect_lt(r$criterion[11], 1e-6)
  expect_false(r$converged)
  expect_equal(r$margin_error, 1 / 3, tolerance = 1e-9)
  expect_equal(apply(r$fit, c(1, 3), sum), own$margin_ik, tolerance = 1e-9)
})

test_that("targets within a relative 1e-8 of each other pass", {
  for (f in c(1 + 1e-10, 1 - 1e-9, 1 + 5e-9)) {
    expect_no_warning(r <- gandrel(array(1, dim(x)), own$margin_ij, own$margin_ik * f,
                                   own$margin_jk, tol = 1e-6))
    expect_true(r$converged, label = format(f))
  }
})

test_that("margin_error is the largest relative deviation of the three margins", {
  set.seed(2)
  target <- array(rgamma(60, 3), c(3, 4, 5))
  m <- margins_of(target)
  m$margin_ij[2, 3] <- 0
  # Only the (j, k) sums of the start are off, one of them by a tenth.
  off_jk <- margins_of(target)
  off_jk$margin_jk[3, 4] <- off_jk$margin_jk[3, 4] * 1.1
  random <- array(runif(60, 0.5, 2), c(3, 4, 5))
  cases <- list(
    list(random, m, 0), list(random, m, 1), list(random, m, 3), list(target, off_jk, 0))
  for (case in cases) {
    m <- case[[2]]
    r <- suppressWarnings(gandrel(case[[1]], m$margin_ij, m$margin_ik, m$margin_jk,
                                  maxiter = case[[3]]))
    sums <- margins_of(r$fit)
    off <- mapply(function(s, t) ifelse(s == t, 0, abs(s - t) / t), sums, m)
    expect_equal(r$margin_error, max(unlist(off)), tolerance = 1e-12,
                 label = sprintf("maxiter %d", case[[3]]))
  }
  expect_equal(r$margin_error, 0.1 / 1.1, tolerance = 1e-12)
})

test_that("the targets' totals and differences are those of R's sums, exact or not", {
  # What the checks report, from rowSums, colSums and sum (long doubles in
  # ascending order): the relative differences of the shared totals and the
  # grand totals, 0 where two agree.
  apart <- function(a, b) {
    rel <- ifelse(a == b, 0, abs(a - b) / pmax(a, b))
    max(c(0, rel))
  }
  r_checks <- function(m) {
    tot <- c(sum(m[[1]]), sum(m[[2]]), sum(m[[3]]))
    list(apart = c(apart(rowSums(m[[1]]), rowSums(m[[2]])),
                   apart(colSums(m[[1]]), rowSums(m[[3]])),
                   apart(colSums(m[[2]]), colSums(m[[3]])),
                   apart(tot[c(1, 1, 2)], tot[c(2, 3, 3)])),
         totals = tot)
  }
  set.seed(8)
  d <- c(37L, 29L, 31L)
  counts <- lapply(margins_of(array(rpois(prod(d), 4), d)), function(m) m + 0)
  # Whole cells whose sums a double rounds: 2^53 + 1 + 1 is 2^53 in doubles;
  # cells below 2^52 whose total passes 2^53.
  big <- counts
  big$margin_ij[1, 1:3] <- c(2^53, 1, 1)
  big$margin_ik[5, 2] <- 2^53
  past <- counts
  past$margin_jk[1:3, 2] <- 2^52 - 1
  fractional <- lapply(counts, function(m) m / 3)
  mixed <- counts
  mixed$margin_jk <- mixed$margin_jk * (1 + 1e-9)
  cases <- list(whole = counts, "whole, past 2^53" = big,
                "whole cells below 2^52, past 2^53 in total" = past, fractional = fractional,
                "one margin fractional" = mixed,
                "a cell of 2^52" = within(counts, margin_ik[3, 3] <- 2^52))
  for (label in names(cases)) {
    m <- cases[[label]]
    want <- r_checks(m)
    for (threads in 1:3) {
      got <- .Call(gandrel:::C_gandrel_call_targets, unname(m), d, threads)
      expect_identical(got$bad, numeric(0), label = label)
      expect_identical(got$apart, want$apart, label = sprintf("%s, %d threads", label, threads))
      expect_identical(got$totals, want$totals, label = sprintf("%s, %d threads", label, threads))
    }
  }
})
