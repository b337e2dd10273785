\name{gandrel}
\alias{gandrel}
\title{Three-Way Iterative Proportional Scaling}
\description{
  Fits a three-way array to three two-way margins by iterative proportional
  scaling, and accumulates the factors applied to each margin cell.
}
\usage{
gandrel(start, margin_ij, margin_ik, margin_jk,
        scale_ij = 1, scale_ik = 1, scale_jk = 1,
        tol = 1e-6, maxiter = 100L, verbose = FALSE)
}
\arguments{
  \item{start}{a numeric (double or integer) three-way array of starting
    values, with dim \code{c(I, J, K)}.}
  \item{margin_ij, margin_ik, margin_jk}{the target margins: numeric
    matrices with dim \code{c(I, J)}, \code{c(I, K)} and \code{c(J, K)}.
    The sums of the fit over the third, the second and the first index are
    scaled to them.  A vector without a dim of the same length is taken as
    such a matrix, in column-major order.}
  \item{scale_ij, scale_ik, scale_jk}{starting values of the accumulated
    scaling factors, given like the margins or as a single number for every
    cell.}
  \item{tol}{a single number, the convergence tolerance.  An iteration has
    converged when every one of the \eqn{N = IJK}{N = I*J*K} cells has moved
    by less than \code{tol / N}, that is when \eqn{N |change| < tol}{N * |change| < tol}
    in every cell.  Since the change is multiplied by \eqn{N}, the default
    suits small tables; a large array, or one with large values, whose cells
    cannot move by less than their rounding, may need a larger \code{tol}.
    A \code{tol} of 0 or less is never met by an array with cells, so the
    fit runs \code{maxiter} iterations.}
  \item{maxiter}{a single whole number \eqn{\ge 0}{>= 0}, the iteration
    limit.}
  \item{verbose}{\code{TRUE} to print a progress line per iteration.}
}
\details{
  One iteration rescales the array in three passes: first every group of
  cells sharing \eqn{(i, j)} is multiplied by the factor that takes its sum
  over \eqn{k} to \code{margin_ij[i, j]}, then every group sharing
  \eqn{(i, k)} so that its sum over \eqn{j} becomes \code{margin_ik[i, k]},
  then every group sharing \eqn{(j, k)} so that its sum over \eqn{i} becomes
  \code{margin_jk[j, k]}.  Each pass sums the array as the one before left
  it.  A group whose sum is not greater than 0 (zero, negative or
  \code{NaN}) gets the factor 0: its cells and its accumulated factor are
  multiplied by 0, which holds a group of finite cells at 0 from then on,
  whatever its target.  Negative, missing and infinite
  values are not rejected: they go through the same arithmetic.

  Iterations are numbered from 0.  The fit stops after the first iteration
  that passes the convergence test, or after \code{maxiter} iterations.

  Started from an array of ones with the margins of a positive table, the
  fit is that of the log-linear model without three-way interaction, as
  \code{\link[stats]{loglin}(table, list(c(1, 2), c(1, 3), c(2, 3)), fit = TRUE)}
  computes it.

  With \code{verbose = TRUE}, each iteration prints a line
  \samp{Iteration m} followed by a tab and \samp{Criterion: x}, where
  \eqn{x} is the largest \eqn{N |change|}{N * |change|} over the cells in that
  iteration, the number that the test compares with \code{tol} (0 for an
  array without cells; \code{NaN}, shown as \samp{nan}, when some change
  is not a number); the
  iteration converged exactly when \eqn{x} is below \code{tol}.  The line
  \samp{Converged.} follows the iteration that converged.
}
\value{
  A list with components
  \item{fit}{the fitted array, with the dim and dimnames of \code{start}.}
  \item{scale_ij, scale_ik, scale_jk}{the accumulated scaling factors, as
    matrices with dim \code{c(I, J)}, \code{c(I, K)} and \code{c(J, K)} and
    the matching dimnames of \code{start}: each starting value multiplied by
    every factor applied to its group.}
  \item{converged}{\code{TRUE} when the last iteration passed the
    convergence test; \code{FALSE} when it failed or no iteration ran
    (\code{maxiter = 0}).}
  \item{niter}{an integer: the number of the iteration that converged
    (so 0 when the first one did), or \code{maxiter} when the limit stopped
    the fit.}
}
\seealso{
  \code{\link[stats]{loglin}}, which fits this and other log-linear models
  of any number of ways.
}
\examples{
x <- array(c(12, 7, 5, 9, 4, 11, 8, 6, 10, 3, 7, 5), dim = c(2, 3, 2))
r <- gandrel(array(1, dim(x)), apply(x, c(1, 2), sum),
             apply(x, c(1, 3), sum), apply(x, c(2, 3), sum))
r$converged
r$niter
round(r$fit, 3)

## The fit keeps the margins it was scaled to.
all.equal(apply(r$fit, c(1, 3), sum), apply(x, c(1, 3), sum))

## A fixed number of iterations, with a progress line for each.
r3 <- gandrel(array(1, dim(x)), apply(x, c(1, 2), sum),
              apply(x, c(1, 3), sum), apply(x, c(2, 3), sum),
              tol = 0, maxiter = 3, verbose = TRUE)
}
\keyword{array}
\keyword{models}
