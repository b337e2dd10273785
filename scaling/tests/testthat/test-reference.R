# The compiled routine against the step-by-step reference, bit for bit: the
# fit, the accumulated factors, the convergence flag, the iteration count and
# the printed report, with and without the report.

# Margins of an array, summed by apply(); only their values matter here.
margins_of <- function(x)
  list(ij = apply(x, c(1, 2), sum), ik = apply(x, c(1, 3), sum),
       jk = apply(x, c(2, 3), sum))

# A case: the starting array, three targets, and any further arguments.
scaling_case <- function(start, target = start, ...)
{
  m <- margins_of(target)
  list(start = start, margin_ij = m$ij, margin_ik = m$ik, margin_jk = m$jk, ...)
}

set.seed(20240603)
positive <- function(d) array(runif(prod(d), 0.5, 20), d)

with_zero_group <- positive(c(3, 4, 2))
with_zero_group[2, 3, ] <- 0

negative <- array(c(-3, 1, 4, -1, 5, -9, 2, 6, -5, 3, 5, -8), c(2, 3, 2))
one_negative <- positive(c(3, 2, 2))
one_negative[2, 2, 1] <- -1
mixed_target <- positive(c(2, 3, 2)) - 4

with_nan <- positive(c(3, 2, 4))
with_nan[1, 2, 3] <- NaN
with_nan[3, 1, 1] <- NA

with_inf <- positive(c(2, 2, 3))
with_inf[2, 1, 2] <- Inf

nan_target <- scaling_case(positive(c(3, 3, 2)), positive(c(3, 3, 2)))
nan_target$margin_ik[2, 1] <- NaN
zero_target <- scaling_case(positive(c(2, 4, 3)), positive(c(2, 4, 3)))
zero_target$margin_jk[3, 2] <- 0
zero_target$margin_ij[1, 1] <- 0

cases <- list(
  "1x1x1, worked values" =
      list(start = array(1, c(1, 1, 1)), margin_ij = 2, margin_ik = 3,
           margin_jk = 4, maxiter = 10),
  "2x3x4, foreign margins, factors other than 1" =
      scaling_case(positive(c(2, 3, 4)), positive(c(2, 3, 4)),
                   scale_ij = matrix(runif(6), 2), scale_ik = matrix(runif(8), 2),
                   scale_jk = matrix(runif(12), 3), maxiter = 25),
  "4x5x3 from ones to its own margins" =
      c(list(start = array(1, c(4, 5, 3))),
        scaling_case(positive(c(4, 5, 3)))[-1], maxiter = 60, tol = 1e-9),
  "6x9x2, columns beyond a block of four, to the limit" =
      scaling_case(positive(c(6, 9, 2)), positive(c(6, 9, 2)), maxiter = 7),
  "3x8x3, whole blocks of four columns" =
      scaling_case(positive(c(3, 8, 3)), positive(c(3, 8, 3)), tol = 1e-3),
  "K = 0" = scaling_case(array(0, c(2, 3, 0)), scale_ij = 5, scale_ik = 2, scale_jk = 3),
  "I = 0" = scaling_case(array(0, c(0, 3, 2)), scale_jk = matrix(1:6, 3)),
  "J = 0" = scaling_case(array(0, c(3, 0, 2)), scale_ik = 7, verbose = TRUE),
  "all extents 0" = scaling_case(array(0, c(0, 0, 0))),
  "K = 0, tolerance below 0" = scaling_case(array(0, c(2, 3, 0)), tol = -1),
  "1x4x3" = scaling_case(positive(c(1, 4, 3)), positive(c(1, 4, 3))),
  "5x1x1" = scaling_case(positive(c(5, 1, 1)), positive(c(5, 1, 1))),
  "1x1x6" = scaling_case(positive(c(1, 1, 6)), positive(c(1, 1, 6))),
  "a group that sums to 0" =
      scaling_case(with_zero_group, positive(c(3, 4, 2)), maxiter = 20),
  "negative cells and sums" = scaling_case(negative, positive(c(2, 3, 2)), maxiter = 15),
  "a negative cell in groups with positive sums" =
      scaling_case(one_negative, positive(c(3, 2, 2)), maxiter = 15),
  "negative targets" = scaling_case(positive(c(2, 3, 2)), mixed_target, maxiter = 15),
  "NaN and NA cells" = scaling_case(with_nan, positive(c(3, 2, 4)), maxiter = 5),
  "an infinite cell" = scaling_case(with_inf, positive(c(2, 2, 3)), maxiter = 5),
  "a NaN target" = c(nan_target, maxiter = 5),
  "values that overflow" =
      scaling_case(positive(c(2, 3, 2)) * 1e307, positive(c(2, 3, 2)) * 1e307,
                   maxiter = 5),
  "zero targets" = c(zero_target, maxiter = 30),
  "tolerance 0" = scaling_case(positive(c(2, 2, 2)), tol = 0, maxiter = 12),
  "negative tolerance" = scaling_case(positive(c(3, 2, 2)), tol = -1, maxiter = 4),
  "maxiter 0" = scaling_case(positive(c(2, 3, 2)), positive(c(2, 3, 2)),
                             scale_ij = 2, maxiter = 0)
)

test_that("the routine agrees bit for bit with the reference", {
  for (label in names(cases)) {
    args <- cases[[label]]
    for (verbose in c(FALSE, TRUE)) {
      args$verbose <- verbose
      expect_identical(do.call(gandrel_printed, args),
                       do.call(reference_gandrel, args),
                       label = sprintf("%s, verbose = %s", label, verbose))
    }
  }
})

test_that("the reference gives the worked values of the 1x1x1 case", {
  r <- reference_gandrel(array(1, c(1, 1, 1)), 2, 3, 4, tol = 1e-6,
                         maxiter = 10, verbose = TRUE)
  expect_identical(c(r$fit), 4)
  expect_identical(c(r$scale_ik), 2.25)
  expect_identical(r$niter, 1L)
  expect_identical(r$printed,
                   "\nIteration 0\tCriterion: 3 \nIteration 1\tCriterion: 0 \nConverged.\n")
})

test_that("the routine agrees with the reference on arrays mixing special values", {
  # Small arrays whose cells and targets are drawn from ordinary numbers and
  # from values at the edges of the arithmetic.
  pool <- c(0, -0, 1, 2.5, 7, -3, 1e300, -1e300, 1e-300, Inf, -Inf, NaN, NA)
  draw <- function(n) {
    x <- runif(n, 0.5, 10)
    odd <- runif(n) < 0.06
    x[odd] <- sample(pool, sum(odd), replace = TRUE)
    x
  }
  set.seed(31)
  for (case in 1:40) {
    d <- sample(1:5, 3, replace = TRUE)
    args <- list(start = array(draw(prod(d)), d),
                 margin_ij = matrix(draw(d[1] * d[2]), d[1]),
                 margin_ik = matrix(draw(d[1] * d[3]), d[1]),
                 margin_jk = matrix(draw(d[2] * d[3]), d[2]),
                 scale_ij = draw(1), tol = 1e-3, maxiter = 6, verbose = TRUE)
    expect_identical(do.call(gandrel_printed, args), do.call(reference_gandrel, args),
                     label = sprintf("case %d, dim c(%s)", case, toString(d)))
  }
})
