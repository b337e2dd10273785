# What the R function accepts and refuses.

x <- array(1:24, c(2, 3, 4))
base_args <- list(start = x, margin_ij = matrix(1, 2, 3), margin_ik = matrix(1, 2, 4),
                  margin_jk = matrix(1, 3, 4))
call_with <- function(...) do.call(gandrel, utils::modifyList(base_args, list(...)))

test_that("arguments that the routine cannot take are refused with a clear error", {
  m_ij <- "'margin_ij' must be a numeric matrix with dim c(I, J) = c(2, 3), or a vector of length 6"
  m_ik <- "'margin_ik' must be a numeric matrix with dim c(I, K) = c(2, 4), or a vector of length 8"
  m_jk <- "'margin_jk' must be a numeric matrix with dim c(J, K) = c(3, 4), or a vector of length 12"
  s_ik <- "'scale_ik' must be a numeric matrix with dim c(I, K) = c(2, 4), or a vector of length 8 or 1"
  s_jk <- "'scale_jk' must be a numeric matrix with dim c(J, K) = c(3, 4), or a vector of length 12 or 1"
  a3 <- "'start' must be a three-way numeric array"
  tl <- "'tol' must be a single number"
  mx <- "'maxiter' must be a single whole number >= 0"
  vb <- "'verbose' must be TRUE or FALSE"
  cases <- list(
    list(list(start = 1:24), a3),
    list(list(start = matrix(1, 2, 3)), a3),
    list(list(start = array(1, c(2, 3, 4, 1))), a3),
    list(list(start = array("1", c(2, 3, 4))), a3),
    list(list(start = array(TRUE, c(2, 3, 4))), a3),
    list(list(start = array(0, c(65536, 65536, 0))), "'start' is too large"),
    list(list(margin_ij = matrix(1, 3, 2)), m_ij),
    list(list(margin_ij = 1), m_ij),
    list(list(margin_ij = array(1, c(2, 3, 1))), m_ij),
    list(list(margin_ik = 1:7), m_ik),
    list(list(margin_jk = matrix("1", 3, 4)), m_jk),
    list(list(scale_ik = matrix(1, 4, 2)), s_ik),
    list(list(scale_jk = numeric(0)), s_jk),
    list(list(tol = NA_real_), tl),
    list(list(tol = c(1e-6, 1e-3)), tl),
    list(list(tol = "1e-6"), tl),
    list(list(maxiter = NA), mx),
    list(list(maxiter = -1), mx),
    list(list(maxiter = 2.5), mx),
    list(list(maxiter = integer(0)), mx),
    list(list(maxiter = "10"), mx),
    list(list(maxiter = 2^31), "'maxiter' must not exceed 2147483647"),
    list(list(verbose = NA), vb),
    list(list(verbose = "yes"), vb),
    list(list(verbose = c(TRUE, FALSE)), vb))
  for (case in cases)
    expect_error(do.call(call_with, case[[1]]), case[[2]], fixed = TRUE,
                 label = deparse(case[[1]]))
})

test_that("margins may be plain vectors and factors single numbers", {
  as_matrices <- call_with(scale_ik = matrix(2, 2, 4), maxiter = 5L)
  as_vectors <- call_with(margin_ij = rep(1, 6), margin_ik = rep(1, 8),
                          margin_jk = rep(1, 12), scale_ik = 2, maxiter = 5)
  expect_identical(as_vectors, as_matrices)
  expect_identical(call_with(start = x + 0), call_with())
})

test_that("the fit keeps the dim and dimnames of start, the factors theirs", {
  dn <- list(a = c("a1", "a2"), b = c("b1", "b2", "b3"), c = paste0("c", 1:4))
  r <- call_with(start = array(1:24, c(2, 3, 4), dn))
  expect_identical(dimnames(r$fit), dn)
  expect_identical(dimnames(r$scale_ij), dn[c("a", "b")])
  expect_identical(dimnames(r$scale_ik), dn[c("a", "c")])
  expect_identical(dimnames(r$scale_jk), dn[c("b", "c")])
  expect_identical(dim(call_with(start = as.table(x))$fit), c(2L, 3L, 4L))
})
