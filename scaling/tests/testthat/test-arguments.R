# What the R function accepts and refuses.

x <- array(1:24, c(2, 3, 4))
base_args <- c(list(start = x), margins_of(x))
# gandrel() on base_args with some of them replaced (NULL included).
call_with <- function(...)
{
  args <- base_args
  new <- list(...)
  for (name in names(new)) args[name] <- list(new[[name]])
  do.call(gandrel, args)
}
error_of <- function(expr) tryCatch({ expr; "no error" }, error = conditionMessage)

test_that("arguments that the routine cannot take are refused with a clear error", {
  m_ij <- "'margin_ij' must be a numeric matrix with dim c(I, J) = c(2, 3), or a vector of length 6"
  m_ik <- "'margin_ik' must be a numeric matrix with dim c(I, K) = c(2, 4), or a vector of length 8"
  m_jk <- "'margin_jk' must be a numeric matrix with dim c(J, K) = c(3, 4), or a vector of length 12"
  s_ij <- "'scale_ij' must be a numeric matrix with dim c(I, J) = c(2, 3), or a vector of length 6 or 1"
  s_ik <- "'scale_ik' must be a numeric matrix with dim c(I, K) = c(2, 4), or a vector of length 8 or 1"
  s_jk <- "'scale_jk' must be a numeric matrix with dim c(J, K) = c(3, 4), or a vector of length 12 or 1"
  a3 <- "'start' must be a three-way numeric array"
  big <- function(d)
    sprintf("'start' is too large: dim c(%s) gives more than 2147483647 cells or margin cells", d)
  bad <- function(m, v) sprintf("'margin_%s' must hold finite numbers >= 0, not %s", m, v)
  tl <- "'tol' must be a single number or NULL"
  mx <- "'maxiter' must be a single whole number >= 0"
  mx_big <- "'maxiter' must not exceed 2147483647"
  vb <- "'verbose' must be TRUE or FALSE"
  th <- "'threads' must be a single whole number >= 1"
  with_value <- function(m, v) { m[2] <- v; m }
  cases <- list(
    list(list(start = 1:24), a3),
    list(list(start = matrix(1, 2, 3)), a3),
    list(list(start = array(1, c(2, 3, 4, 1))), a3),
    list(list(start = array("1", c(2, 3, 4))), a3),
    list(list(start = array(TRUE, c(2, 3, 4))), a3),
    list(list(start = array(NA, c(2, 3, 4))), a3),
    list(list(start = list(1, 2)), a3),
    list(list(start = NULL), a3),
    list(list(start = array(0, c(65536, 65536, 0))), big("65536, 65536, 0")),
    list(list(start = array(0, c(1e5, 0, 1e5))), big("100000, 0, 100000")),
    list(list(start = array(0, c(0, 46341, 46341))), big("0, 46341, 46341")),
    list(list(margin_ij = 1), m_ij),
    list(list(margin_ij = 1:5), m_ij),
    list(list(margin_ij = "a"), m_ij),
    list(list(margin_ij = matrix("1", 2, 3)), m_ij),
    list(list(margin_ij = data.frame(a = 1:2, b = 1, c = 1)), m_ij),
    list(list(start = array(1:24, c(2, 3, 4), list(c("x", "y"), NULL, NULL)),
              margin_ij = data.frame(a = 1:2, b = 1, c = 1)), m_ij),
    list(list(margin_ij = array(1, c(2, 3, 1))), m_ij),
    list(list(margin_ij = NULL), m_ij),
    list(list(margin_ik = 1:7), m_ik),
    list(list(margin_jk = matrix("1", 3, 4)), m_jk),
    list(list(margin_ij = matrix(1, 3, 2)),
         "'margin_ij' has dim c(3, 2), that of c(J, I): it is transposed; give t(margin_ij), with dim c(I, J) = c(2, 3)"),
    list(list(margin_jk = matrix(1, 4, 3)),
         "'margin_jk' has dim c(4, 3), that of c(K, J): it is transposed; give t(margin_jk), with dim c(J, K) = c(3, 4)"),
    list(list(scale_ik = matrix(1, 4, 2)),
         "'scale_ik' has dim c(4, 2), that of c(K, I): it is transposed; give t(scale_ik), with dim c(I, K) = c(2, 4)"),
    list(list(margin_ij = with_value(base_args$margin_ij, -1)), bad("ij", "-1")),
    list(list(margin_ik = with_value(base_args$margin_ik, NA)), bad("ik", "NA")),
    list(list(margin_ik = with_value(base_args$margin_ik, NaN)), bad("ik", "NaN")),
    list(list(margin_jk = with_value(base_args$margin_jk, Inf)), bad("jk", "Inf")),
    list(list(margin_jk = with_value(base_args$margin_jk, -Inf)), bad("jk", "-Inf")),
    # Several bad cells: the first of the first margin that holds one.
    list(list(margin_ik = replace(base_args$margin_ik, c(2, 5, 7), c(NA, -1, Inf))),
         bad("ik", "NA")),
    list(list(margin_ik = with_value(base_args$margin_ik, -2),
              margin_jk = with_value(base_args$margin_jk, NA)), bad("ik", "-2")),
    list(list(scale_ij = 1:5), s_ij),
    list(list(scale_ik = 1:5), s_ik),
    list(list(scale_jk = numeric(0)), s_jk),
    list(list(tol = NA), tl),
    list(list(tol = NA_real_), tl),
    list(list(tol = NaN), tl),
    list(list(tol = c(1e-6, 1e-3)), tl),
    list(list(tol = numeric(0)), tl),
    list(list(tol = "1e-6"), tl),
    list(list(maxiter = NA), mx),
    list(list(maxiter = NaN), mx),
    list(list(maxiter = -1), mx),
    list(list(maxiter = -Inf), mx),
    list(list(maxiter = 2.5), mx),
    list(list(maxiter = integer(0)), mx),
    list(list(maxiter = NULL), mx),
    list(list(maxiter = "10"), mx),
    list(list(maxiter = 2^31), mx_big),
    list(list(maxiter = Inf), mx_big),
    list(list(maxiter = 1e300), mx_big),
    list(list(verbose = NA), vb),
    list(list(verbose = "yes"), vb),
    list(list(verbose = 1), vb),
    list(list(verbose = NULL), vb),
    list(list(verbose = c(TRUE, FALSE)), vb),
    list(list(threads = 0), th),
    list(list(threads = -1), th),
    list(list(threads = 1.5), th),
    list(list(threads = NA), th),
    list(list(threads = "2"), th),
    list(list(threads = c(1, 2)), th),
    list(list(threads = NULL), th))
  for (case in cases)
    expect_identical(error_of(do.call(call_with, case[[1]])), case[[2]],
                     label = deparse(case[[1]]))
})

test_that("margins may be plain vectors and factors single numbers", {
  as_matrices <- call_with(scale_ik = matrix(2, 2, 4), maxiter = 5L)
  as_vectors <- call_with(margin_ij = as.vector(base_args$margin_ij),
                          margin_ik = as.vector(base_args$margin_ik),
                          margin_jk = as.vector(base_args$margin_jk), scale_ik = 2, maxiter = 5)
  expect_identical(as_vectors, as_matrices)
  expect_identical(call_with(start = x + 0), call_with())
  expect_identical(call_with(margin_ij = unname(as.table(base_args$margin_ij))), call_with())
})

test_that("the fit keeps the dim and dimnames of start, the factors theirs", {
  dn <- list(a = c("a1", "a2"), b = c("b1", "b2", "b3"), c = paste0("c", 1:4))
  r <- call_with(start = array(1:24, c(2, 3, 4), dn))
  expect_identical(dimnames(r$fit), dn)
  expect_identical(dimnames(r$scale_ij), dn[c("a", "b")])
  expect_identical(dimnames(r$scale_ik), dn[c("a", "c")])
  expect_identical(dimnames(r$scale_jk), dn[c("b", "c")])
  expect_identical(dim(call_with(start = as.table(x))$fit), c(2L, 3L, 4L))
  no_labels <- array(0, c(0, 0, 0), list(NULL, NULL, NULL))
  expect_identical(dimnames(gandrel(no_labels, numeric(0), numeric(0), numeric(0))$fit),
                   list(NULL, NULL, NULL))
})

test_that("where start has no dimnames the fit takes those of the margins", {
  dn <- list(a = c("a1", "a2"), b = c("b1", "b2", "b3"), c = paste0("c", 1:4))
  labelled <- margins_of(array(1:24, c(2, 3, 4), dn))
  unnamed <- lapply(labelled, function(m) { names(dimnames(m)) <- NULL; m })
  cases <- list(
    list(margins = labelled, want = dn),
    list(margins = labelled["margin_jk"], want = stats::setNames(list(NULL, dn$b, dn$c), c("", "b", "c"))),
    list(margins = labelled["margin_ik"], want = stats::setNames(list(dn$a, NULL, dn$c), c("a", "", "c"))),
    list(margins = unnamed, want = unname(dn)),
    list(margins = c(unnamed["margin_ij"], labelled["margin_jk"]),
         want = stats::setNames(dn, c("", "b", "c"))),
    list(start = array(1:24, c(2, 3, 4), list(NULL, dn$b, NULL)),
         margins = labelled["margin_ik"], want = stats::setNames(dn, c("a", "", "c"))))
  for (case in cases) {
    lab <- paste(names(case$margins), collapse = ", ")
    args <- utils::modifyList(base_args, case$margins)
    if (!is.null(case$start)) args$start <- case$start
    r <- do.call(gandrel, args)
    expect_identical(dimnames(r$fit), case$want, label = lab)
    expect_identical(dimnames(r$scale_jk), case$want[2:3], label = lab)
  }
})

test_that("labels that disagree are an error, and a square margin labelled the other way round is transposed", {
  dn <- list(a = c("a1", "a2"), b = c("b1", "b2", "b3"), c = paste0("c", 1:4))
  m <- margins_of(array(1:24, c(2, 3, 4), dn))
  relabel <- function(x, p, value) { dimnames(x)[[p]] <- value; x }
  rename <- function(x, value) { names(dimnames(x)) <- value; x }
  labelled <- array(1:24, c(2, 3, 4), dn)
  sq_dn <- list(a = c("a1", "a2"), b = c("b1", "b2"), c = paste0("c", 1:3))
  square <- array(1:12, c(2, 2, 3), sq_dn)
  sq <- margins_of(square)
  # A table with as many j as k, so that margin_ik and margin_jk have one dim.
  jk_square <- array(1:18, c(2, 3, 3), list(a = c("a1", "a2"), b = c("b1", "b2", "b3"),
                                             c = c("c1", "c2", "c3")))
  sq_swap <- margins_of(jk_square)
  cases <- list(
    list(list(start = labelled, margin_ij = relabel(m$margin_ij, 1, c("a2", "a1"))),
         "the labels of index i differ between 'start' and 'margin_ij'"),
    list(list(margin_ij = m$margin_ij, margin_ik = relabel(m$margin_ik, 1, c("x", "y"))),
         "the labels of index i differ between 'margin_ij' and 'margin_ik'"),
    list(list(margin_jk = relabel(m$margin_jk, 2, paste0("k", 1:4)), margin_ik = m$margin_ik),
         "the labels of index k differ between 'margin_ik' and 'margin_jk'"),
    list(list(start = labelled, margin_jk = rename(m$margin_jk, c("b", "z"))),
         "the names of index k differ between 'start' and 'margin_jk'"),
    list(list(start = square, margin_ij = t(sq$margin_ij), margin_ik = sq$margin_ik,
              margin_jk = sq$margin_jk),
         "'margin_ij' is labelled as c(J, I): it is transposed; give t(margin_ij)"),
    # Without labels on the start, a square table's margin_ij the other way
    # round looks like margin_ik and margin_jk in each other's places.
    list(list(start = array(1, c(2, 2, 3)), margin_ij = t(sq$margin_ij),
              margin_ik = sq$margin_ik, margin_jk = sq$margin_jk),
         paste("'margin_ik' is labelled as the margin over (j, k) and 'margin_jk' as the one over (i, k):",
               "give the margins over (i, j), (i, k) and (j, k) in that order;",
               "or else 'margin_ij' is labelled as c(J, I): it is transposed; give t(margin_ij)")),
    # Two margins swapped, margin_ij right: they are named, by their labels
    # where their dims are alike, else by their dims.
    list(list(start = square, margin_ij = sq$margin_ij, margin_ik = sq$margin_jk,
              margin_jk = sq$margin_ik),
         "'margin_ik' is labelled as the margin over (j, k) and 'margin_jk' as the one over (i, k): give the margins over (i, j), (i, k) and (j, k) in that order"),
    list(list(start = jk_square, margin_ij = sq_swap$margin_ij, margin_ik = sq_swap$margin_jk,
              margin_jk = sq_swap$margin_ik),
         "'margin_ik' has dim c(3, 3), that of margin_jk over (j, k): give the margins over (i, j), (i, k) and (j, k) in that order"))
  for (case in cases) {
    args <- utils::modifyList(base_args, case[[1]])
    expect_identical(error_of(do.call(gandrel, args)), case[[2]], label = case[[2]])
  }
})
