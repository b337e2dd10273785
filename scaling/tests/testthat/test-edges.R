# Fits whose outcome is known exactly, and the progress report.

one <- array(1, c(1, 1, 1))

test_that("the 1x1x1 fit takes the worked values", {
  # Iteration 0 takes the cell from 1 to 2, 3 and 4; iteration 1 from 4 to
  # 2, 3 and 4 again, with the factors 1/2, 3/2 and 4/3.
  expect_identical(
    gandrel(one, 2, 3, 4, tol = 1e-6, maxiter = 10),
    list(fit = array(4, c(1, 1, 1)), scale_ij = matrix(1),
         scale_ik = matrix(2.25), scale_jk = matrix((4 / 3) * (4 / 3)),
         converged = TRUE, niter = 1L))
  limited <- gandrel(one, 2, 3, 4, tol = 1e-6, maxiter = 1)
  expect_identical(limited[c("fit", "converged", "niter")],
                   list(fit = array(4, c(1, 1, 1)), converged = FALSE, niter = 1L))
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
    list(args = list(array(NaN, c(1, 1, 1)), 1, 1, 1, maxiter = 2),
         printed = "\nIteration 0\tCriterion: nan \nIteration 1\tCriterion: nan "),
    list(args = list(array(0, c(2, 3, 0)), matrix(1, 2, 3), numeric(0), numeric(0)),
         printed = "\nIteration 0\tCriterion: 0 \nConverged.\n"))
  for (case in cases) {
    expect_identical(printed_by(do.call(gandrel, c(case$args, verbose = TRUE))),
                     case$printed)
    expect_identical(printed_by(do.call(gandrel, case$args)), "")
  }
})

test_that("maxiter = 0 computes and prints nothing", {
  x <- array(1:8, c(2, 2, 2))
  r <- NULL
  printed <- printed_by(
    r <- gandrel(x, matrix(1, 2, 2), matrix(1, 2, 2), matrix(1, 2, 2),
                 scale_ij = 3, maxiter = 0, verbose = TRUE))
  expect_identical(printed, "")
  expect_identical(r, list(fit = array(as.double(1:8), c(2, 2, 2)),
                           scale_ij = matrix(3, 2, 2), scale_ik = matrix(1, 2, 2),
                           scale_jk = matrix(1, 2, 2), converged = FALSE, niter = 0L))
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
  r <- gandrel(x, matrix(4, 2, 2), matrix(4, 2, 2), matrix(4, 2, 2),
               scale_ij = 5, tol = 0, maxiter = 10)
  expect_identical(r$fit[1, 2, ], c(0, 0))
  expect_identical(r$scale_ij[1, 2], 0)
  expect_true(all(r$fit[-1, , ] > 0) && all(r$fit[, -2, ] > 0))
})

test_that("an array without cells converges at once, whatever tol, zeroing the factors of its empty groups", {
  # With one extent 0 the groups of the margin over the other two are empty.
  cases <- list("I = 0" = c(0, 2, 3), "J = 0" = c(2, 0, 3), "K = 0" = c(2, 3, 0))
  zeroed <- c("I = 0" = "scale_jk", "J = 0" = "scale_ik", "K = 0" = "scale_ij")
  for (label in names(cases)) {
    d <- cases[[label]]
    r <- gandrel(array(0, d), matrix(1, d[1], d[2]), matrix(1, d[1], d[3]),
                 matrix(1, d[2], d[3]), scale_ij = 2, scale_ik = 2, scale_jk = 2,
                 tol = -1)
    expect_identical(r[c("converged", "niter")], list(converged = TRUE, niter = 0L),
                     label = label)
    expect_identical(c(r[[zeroed[[label]]]]), rep(0, 6), label = label)
  }
})

# The routine itself, called by name, with what the R function would refuse.
routine <- function(tol, maxiter, converged = 0L)
  .C("gandrel", 1L, 1L, 1L, 2, 3, 4, fit = 1, 1, 1, 1, tol, maxiter,
     converged = converged, niter = 99L, 0L, PACKAGE = "gandrel", NAOK = TRUE)

test_that("the routine is registered and found by its name", {
  registered <- getDLLRegisteredRoutines("gandrel")$.C
  expect_identical(names(registered), "gandrel")
  expect_identical(registered$gandrel$numParameters, 15L)
  r <- routine(1e-6, 10L)
  expect_identical(r[c("fit", "converged", "niter")],
                   list(fit = 4, converged = 1L, niter = 1L))
})

test_that("a tolerance that is not a positive number is never met", {
  for (tol in c(0, -1, NaN)) {
    r <- routine(tol, 6L)
    expect_identical(r[c("converged", "niter")], list(converged = 0L, niter = 6L),
                     label = format(tol))
  }
})

test_that("a negative maxiter runs nothing and leaves converged as it came", {
  r <- routine(1e-6, -3L, converged = 7L)
  expect_identical(r[c("fit", "converged", "niter")],
                   list(fit = 1, converged = 7L, niter = 0L))
})
