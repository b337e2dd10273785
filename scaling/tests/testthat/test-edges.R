# Fits whose outcome is known exactly, and the progress report.

one <- array(1, c(1, 1, 1))

test_that("the 1x1x1 fit takes the worked values", {
  # Iteration 0 takes the cell from 1 to 2, 3 and 4; iteration 1 from 4 to
  # 2, 3 and 4 again, with the factors 1/2, 3/2 and 4/3.
  expect_identical(
    routine_printed(one, 2, 3, 4, tol = 1e-6, maxiter = 10),
    list(fit = array(4, c(1, 1, 1)), scale_ij = matrix(1),
         scale_ik = matrix(2.25), scale_jk = matrix((4 / 3) * (4 / 3)),
         converged = TRUE, niter = 1L, printed = ""))
  limited <- routine_printed(one, 2, 3, 4, tol = 1e-6, maxiter = 1)
  expect_identical(limited[c("fit", "converged", "niter")],
                   list(fit = array(4, c(1, 1, 1)), converged = FALSE, niter = 1L))
  # No table has the margins 2, 3 and 4: gandrel() runs the same fit but
  # does not call it converged; the cell meets only the last margin.
  expect_warning(r <- gandrel(one, 2, 3, 4, tol = 1e-6, maxiter = 10), "margins disagree")
  expect_identical(r[c("fit", "converged", "niter", "criterion", "margin_error")],
                   list(fit = array(4, c(1, 1, 1)), converged = FALSE, niter = 1L,
                        criterion = c(3, 0), margin_error = 1))
})

test_that("the report numbers iterations from 0 and prints N max |change|", {
  # Two cells move by 1 and by 4 in iteration 0, so N max |change| = 2 * 4.
  two <- array(1, c(2, 1, 1))
  cases <- list(
    list(args = list(one, 2, 3, 4, maxiter = 10),
         printed = "\nIteration 0\tCriterion: 3 \nIteration 1\tCriterion: 0 \nConverged.\n"),
    list(args = list(one, 2, 3, 4, maxiter = 1),
         printed = "\nIteration 0\tCriterion: 3 "),
    list(args = list(two, c(2, 5), c(2, 5), 7, maxiter = 10),
         printed = "\nIteration 0\tCriterion: 8 \nIteration 1\tCriterion: 0 \nConverged.\n"),
    list(args = list(array(NaN, c(1, 1, 1)), 1, 1, 1, maxiter = 2), refused = TRUE,
         printed = "\nIteration 0\tCriterion: nan \nIteration 1\tCriterion: nan "),
    list(args = list(array(0, c(2, 3, 0)), matrix(1, 2, 3), numeric(0), numeric(0)),
         printed = "\nIteration 0\tCriterion: 0 \nConverged.\n"),
    list(args = list(array(0, c(0, 2, 2)), numeric(0), numeric(0), rep(0, 4), maxiter = 2^31 - 1),
         printed = "\nIteration 0\tCriterion: 0 \nConverged.\n"))
  for (case in cases) {
    lab <- deparse(case$args[-1])
    # The routine, and gandrel() whose routine prints the same report.
    expect_identical(do.call(routine_printed, c(case$args, verbose = TRUE))$printed,
                     case$printed, label = lab)
    expect_identical(do.call(routine_printed, case$args)$printed, "", label = lab)
    # gandrel() refuses a start cell that is not a finite number >= 0.
    if (isTRUE(case$refused)) {
      expect_error(do.call(gandrel, case$args), "'start' must hold finite numbers >= 0, not NaN at [1, 1, 1]",
                   fixed = TRUE)
      next
    }
    expect_identical(printed_by(suppressWarnings(do.call(gandrel, c(case$args, verbose = TRUE)))),
                     case$printed, label = lab)
    expect_identical(printed_by(suppressWarnings(do.call(gandrel, case$args))), "", label = lab)
  }
})

test_that("maxiter = 0 computes and prints nothing", {
  x <- array(1:8, c(2, 2, 2))
  r <- NULL
  printed <- printed_by(
    r <- gandrel(x, matrix(1, 2, 2), matrix(1, 2, 2), matrix(1, 2, 2),
                 scale_ij = 3, maxiter = 0, verbose = TRUE))
  expect_identical(printed, "")
  # The start's margins are off by up to x[, 2, 2] summed, 7 + 8 = 15, less 1.
  expect_identical(r, list(fit = array(as.double(1:8), c(2, 2, 2)),
                           scale_ij = matrix(3, 2, 2), scale_ik = matrix(1, 2, 2),
                           scale_jk = matrix(1, 2, 2), converged = FALSE, niter = 0L,
                           iterations = 0L, criterion = numeric(0), margin_error = 14))
})

test_that("a change of exactly tol / N fails the test", {
  # Both cells move from 1 to 1.5 in iteration 0 and stay there: N |change| = 1.
  two <- array(1, c(2, 1, 1))
  fit <- function(tol) gandrel(two, c(1.5, 1.5), c(1.5, 1.5), 3, tol = tol)
  expect_identical(fit(1)$niter, 1L)
  expect_identical(fit(1 + 2^-52)$niter, 0L)
})

test_that("a group that sums to 0 is held at 0 whatever its target", {
  x <- array(1, c(2, 2, 2))
  x[1, 2, ] <- 0
  expect_warning(r <- gandrel(x, matrix(4, 2, 2), matrix(4, 2, 2), matrix(4, 2, 2),
                              scale_ij = 5, tol = 0, maxiter = 10),
                 "margin_ij[1, 2] = 4, but the cells start[1, 2, ] that it sums are all 0",
                 fixed = TRUE)
  expect_identical(r$fit[1, 2, ], c(0, 0))
  expect_identical(r$scale_ij[1, 2], 0)
  expect_true(all(r$fit[-1, , ] > 0) && all(r$fit[, -2, ] > 0))
})

test_that("an array without cells converges at once, whatever tol and maxiter", {
  # With one extent 0 every margin that can be met is 0; a positive one
  # cannot be, and the fit then is not converged.
  for (d in list(c(0, 2, 3), c(2, 0, 3), c(2, 3, 0), c(2, 0, 0), c(0, 0, 0),
                 c(40000, 0, 2), c(3, 0, 40000))) {
    zero <- list(matrix(0, d[1], d[2]), matrix(0, d[1], d[3]), matrix(0, d[2], d[3]))
    start <- array(0, d, lapply(d, function(n) if (n > 0 && n < 10) letters[seq_len(n)]))
    # The largest limit only where a tol that cannot be met would let a fit
    # spin: its record of criteria costs 8 MB a call.
    for (tol in list(NULL, -Inf, 0, 1e-6))
      for (maxiter in if (identical(tol, -Inf)) c(1, 2^31 - 1) else 1) {
        lab <- sprintf("dim c(%s), tol %s, maxiter %g", toString(d), format(tol), maxiter)
        r <- gandrel(start, zero[[1]], zero[[2]], zero[[3]], tol = tol, maxiter = maxiter)
        expect_identical(dimnames(r$fit), dimnames(start), label = lab)
        expect_identical(r[c("converged", "niter", "criterion", "margin_error")],
                         list(converged = TRUE, niter = 0L, criterion = 0, margin_error = 0),
                         label = lab)
        expect_identical(lapply(r[1:4], dim), list(fit = as.integer(d), scale_ij = as.integer(d[1:2]),
                                                   scale_ik = as.integer(d[c(1, 3)]),
                                                   scale_jk = as.integer(d[2:3])),
                         label = lab)
      }
  }
  expect_warning(r <- gandrel(array(0, c(2, 3, 0)), matrix(1, 2, 3), numeric(0), numeric(0)),
                 "the i totals of margin_ij and margin_ik")
  expect_identical(r[c("converged", "niter", "margin_error")],
                   list(converged = FALSE, niter = 0L, margin_error = 1))
})

test_that("the routine zeroes the factors of the empty groups of an array without cells", {
  # (i, j) groups are empty when K = 0, (i, k) when J = 0, (j, k) when I = 0;
  # the first iteration passes whatever tol is.
  for (d in list(c(0, 3, 2), c(2, 0, 0), c(0, 0, 0), c(1, 0, 5), c(0, 0, 7), c(4, 3, 0),
                 c(2, 0, 3)))
    for (tol in c(NaN, -Inf, -1, 0, 1e-6)) for (maxiter in c(1L, .Machine$integer.max)) {
      lab <- sprintf("dim c(%s), tol %s, maxiter %d", toString(d), tol, maxiter)
      r <- routine_printed(array(0, d), 2, 3, 4, scale_ij = 5, scale_ik = 6, scale_jk = 7,
                           tol = tol, maxiter = maxiter)
      expect_identical(r[c("converged", "niter")], list(converged = TRUE, niter = 0L),
                       label = lab)
      want <- list(rep(if (d[3] == 0) 0 else 5, d[1] * d[2]),
                   rep(if (d[2] == 0) 0 else 6, d[1] * d[3]),
                   rep(if (d[1] == 0) 0 else 7, d[2] * d[3]))
      expect_identical(list(c(r$scale_ij), c(r$scale_ik), c(r$scale_jk)), want,
                       label = lab)
    }
})

# The routine itself, called by name, with what the R function would refuse.
routine <- function(tol, maxiter, converged = 0L)
  .C("gandrel", 1L, 1L, 1L, 2, 3, 4, fit = 1, 1, 1, 1, tol, maxiter,
     converged = converged, niter = 99L, 0L, PACKAGE = "gandrel", NAOK = TRUE)

test_that("the routines are registered, found by name and checked for types", {
  registered <- getDLLRegisteredRoutines("gandrel")$.C
  expect_setequal(names(registered), "gandrel")
  expect_identical(registered$gandrel$numParameters, 15L)
  r <- routine(1e-6, 10L)
  expect_identical(r[c("fit", "converged", "niter")],
                   list(fit = 4, converged = 1L, niter = 1L))
  expect_identical(gandrel:::C_gandrel$name, "gandrel")
  expect_error(.C(gandrel:::C_gandrel, 1L, 1L, 1L, 1, 1, 1, 1L, 1, 1, 1, 1e-6, 10L, 0L, 0L, 0L),
               "wrong type for argument 7 in call to gandrel", fixed = TRUE)
})

test_that("a tolerance that is not a positive number is never met", {
  for (tol in c(0, -1, NaN)) {
    r <- routine(tol, 6L)
    expect_identical(r[c("converged", "niter")], list(converged = 0L, niter = 6L),
                     label = format(tol))
  }
})

test_that("a maxiter <= 0 runs and prints nothing and leaves converged as it came", {
  x <- array(1:8, c(2, 2, 2))
  for (maxiter in c(0L, -3L, NA_integer_)) for (converged in c(0L, 7L)) {
    r <- routine_printed(x, 1, 1, 1, maxiter = maxiter, converged = converged, verbose = TRUE)
    expect_identical(r[c("fit", "converged", "niter", "printed")],
                     list(fit = array(as.double(1:8), c(2, 2, 2)), converged = converged != 0L,
                          niter = 0L, printed = ""),
                     label = sprintf("maxiter %d, converged %d", maxiter, converged))
  }
})
