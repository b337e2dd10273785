\name{gandrel_rake}
\alias{gandrel_rake}
\title{Proportional Fitting of an Array to Any List of Margins}
\description{
  Scales an array of any dimension so that its sums over the dimensions of
  each given margin match that margin's target (raking, or iterative
  proportional fitting): one-way margins, two-way margins, or any mix of
  sets of dimensions.
}
\usage{
gandrel_rake(start, margins, targets, tol = NULL, maxiter = 100L,
             verbose = FALSE, threads = gandrel_threads())
}
\arguments{
  \item{start}{the seed: a numeric array of any dimension holding finite
    numbers \eqn{\ge 0}{>= 0}.  Its cells at 0 stay at 0.}
  \item{margins}{a list of margins, each a vector of dimension numbers or
    of names of \code{names(dimnames(start))}; or a one-sided formula such
    as \code{~ A*B + C}, whose largest terms are the margins, in the order
    written (\code{~ A*B + C} is \code{list(c("A", "B"), "C")}).  No margin may
    name a dimension twice, repeat another margin or lie inside another
    (which would fix it already).}
  \item{targets}{a list of one target per margin: an array whose dim is
    that of \code{start} over the margin's dimensions, in the order the
    margin gives them (so \code{c(3, 1)} takes a target with dim
    \code{dim(start)[c(3, 1)]}), or a vector of as many cells without a
    dim.  Targets hold finite numbers \eqn{\ge 0}{>= 0}; where they and
    \code{start} both have dimnames, the labels and names must agree.}
  \item{tol}{the convergence tolerance, as for \code{\link{gandrel}}:
    \code{NULL} stands for \eqn{10^{-10}}{1e-10} times the largest total
    of a target.}
  \item{maxiter, verbose, threads}{as for \code{\link{gandrel}}.}
}
\details{
  Each iteration takes the margins in the order given.  For each, every
  group of cells that share their indices on the margin's dimensions is
  summed, one addition at a time in ascending order of the cells'
  positions in the array, and multiplied by its factor \eqn{t / s}, the
  target over the sum (0 where the sum is 0).  The iteration has converged
  when \eqn{N |change| < tol}{N |change| < tol} in every one of the
  \eqn{N} cells, the change taken from the start of the iteration to its
  end, the test that \code{\link{gandrel}} applies.  The fit of three
  dimensions to the margins \code{list(1:2, c(1, 3), 2:3)} is the one
  \code{gandrel} gives, to the last bit.

  A team of threads shares each margin's pass by its groups: every group is
  summed and scaled by one thread, in the same order as on one thread, so
  the fit, its factors and its record do not depend on the number of
  threads.

  Two margins that share dimensions fix the totals over those dimensions
  twice, and two margins without a common dimension both fix the grand
  total.  Where two targets disagree on such totals by more than a
  relative \eqn{10^{-8}}{1e-8}, no array has all the margins: a warning
  names the first pair and the fit is not converged.
}
\value{
  A list with components
  \item{fit}{the fitted array, with the dim and dimnames of \code{start}.}
  \item{scale}{a list of the accumulated factors of each margin, arrays
    over the margin's dimensions in ascending order: the fit is the start
    times the product of the factors of its cell's groups.}
  \item{converged}{\code{TRUE} when an iteration passed the test, the
    targets agree with one another and \code{margin_error} is at most
    \eqn{\sqrt{tol / T}}{sqrt(tol / T)}, \eqn{T} the total of the first
    target (\eqn{10^{-5}}{1e-5} with the default \code{tol}).  Otherwise
    one warning says why: the first target cell over start cells that are
    all 0 (no fit reaches it), or that the iterations ran out or settled
    short of the margins.}
  \item{niter}{the iterations before the one that passed the test, or
    \code{maxiter} when none did, as \code{gandrel} counts them.}
  \item{iterations}{the number of iterations run.}
  \item{criterion}{\eqn{N \max |change|}{N max |change|} of each
    iteration run.}
  \item{margin_error}{the largest relative deviation
    \eqn{|fitted - target| / target} over the cells of every margin.}
}
\seealso{
  \code{\link{gandrel}} for three two-way margins of a three-way array;
  \code{\link{gandrel_table}} for log-linear models of a table of counts.
}
\examples{
## A seed of five variables raked to the one-way margins of each.
set.seed(1)
seed <- array(runif(3 * 4 * 2 * 5 * 3), c(3, 4, 2, 5, 3))
truth <- array(rpois(length(seed), 20), dim(seed))
one_way <- lapply(1:5, function(q) apply(truth, q, sum))
r <- gandrel_rake(seed, as.list(1:5), one_way, threads = 1)
c(r$converged, r$margin_error)

## A mix of one- and two-way margins, by name.
x <- HairEyeColor
s <- array(1, dim(x), dimnames(x))
r <- gandrel_rake(s, list(c("Hair", "Sex"), "Eye"),
                  list(apply(x, c(1, 3), sum), apply(x, 2, sum)))
l <- loglin(x, list(c(1, 3), 2), fit = TRUE, eps = 1e-10, print = FALSE)
max(abs(r$fit - l$fit))
}
\keyword{array}
\keyword{iteration}
