# The fit against an independent implementation and against identities that
# every fit satisfies.

no_three_way <- list(c(1, 2), c(1, 3), c(2, 3))

test_that("a positive table fitted to its own margins agrees with loglin", {
  set.seed(11)
  for (d in list(c(3, 4, 5), c(6, 2, 7))) {
    x <- array(rgamma(prod(d), 2, 0.2) + 0.1, d)
    r <- gandrel(array(1, d), apply(x, c(1, 2), sum), apply(x, c(1, 3), sum),
                 apply(x, c(2, 3), sum), tol = 1e-10, maxiter = 1000)
    expect_true(r$converged)
    peer <- stats::loglin(x, no_three_way, fit = TRUE, eps = 1e-12, iter = 1000,
                          print = FALSE)$fit
    expect_lt(max(abs(c(r$fit) - c(peer)) / c(peer)), 1e-8)
  }
})

test_that("a converged fit has the target margins and is the start times its factors", {
  set.seed(12)
  d <- c(4, 3, 5)
  x <- array(runif(prod(d), 1, 30), d)
  start <- array(runif(prod(d), 0.5, 2), d)
  m <- list(apply(x, c(1, 2), sum), apply(x, c(1, 3), sum), apply(x, c(2, 3), sum))
  r <- gandrel(start, m[[1]], m[[2]], m[[3]], tol = 1e-10, maxiter = 1000)
  expect_true(r$converged)
  expect_equal(apply(r$fit, c(1, 2), sum), m[[1]], tolerance = 1e-10)
  expect_equal(apply(r$fit, c(1, 3), sum), m[[2]], tolerance = 1e-10)
  expect_equal(apply(r$fit, c(2, 3), sum), m[[3]], tolerance = 1e-10)
  product <- start
  for (i in 1:d[1]) for (j in 1:d[2]) for (k in 1:d[3])
    product[i, j, k] <- start[i, j, k] * r$scale_ij[i, j] * r$scale_ik[i, k] *
        r$scale_jk[j, k]
  expect_equal(r$fit, product, tolerance = 1e-12)
})
