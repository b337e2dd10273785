\name{gandrel_table}
\alias{gandrel_table}
\alias{print.gandrel_table}
\title{No Three-Way Interaction in a Three-Way Table}
\description{
  Fits the log-linear model of no three-way interaction to a three-way
  table of counts by iterative proportional scaling, and gives the
  likelihood-ratio and Pearson statistics of the fit, as
  \code{\link[stats]{loglin}} does for that model.
}
\usage{
gandrel_table(x, tol = NULL, maxiter = 1000L,
              threads = gandrel_threads(), verbose = FALSE)

\method{print}{gandrel_table}(x, digits = max(3L, getOption("digits") - 3L), \dots)
}
\arguments{
  \item{x}{for \code{gandrel_table}, a three-way table or array of counts:
    finite numbers \eqn{\ge 0}{>= 0}, not necessarily whole.  For
    \code{print}, a \code{"gandrel_table"} object.}
  \item{tol, maxiter, verbose, threads}{as for \code{\link{gandrel}}:
    \code{tol = NULL} stands for \eqn{10^{-10}}{1e-10} times the total of
    \code{x}.}
  \item{digits}{significant digits of the printed statistics.}
  \item{\dots}{passed on to \code{\link{print.data.frame}}.}
}
\details{
  The fit starts from an array of ones and is scaled to the three two-way
  margins of \code{x} by \code{\link{gandrel}}; it is the maximum-likelihood
  fit of the model in which every two of the three factors may be
  associated but the association of any two does not depend on the third.
  A fit that does not converge (whose margins are not within the bound that
  \code{\link{gandrel}} gives under \code{converged}) gives a warning, as
  \code{loglin} does.

  The table is read as it is, double or integer, without a copy: its cells
  are checked, its margins taken (as \code{rowSums} and \code{colSums} take
  them, to the last bit) and the statistics summed in compiled code on the
  fit's team of threads, each sum in an order that does not depend on the
  thread count.  The statistics are sums over fixed blocks of cells in
  extended precision, the blocks' sums then added in order, so that they
  may differ from \code{sum()} over the cells in the last bit or two.

  The statistics are
  \deqn{G^2 = 2 \sum x \log(x / m)}{G2 = 2 sum x log(x / m)}
  over the cells with \eqn{x > 0} (\eqn{0 \log 0 = 0}{0 log 0 = 0}), and
  \deqn{X^2 = \sum (x - m)^2 / m}{X2 = sum (x - m)^2 / m}
  over the cells with a fitted value \eqn{m > 0}, with
  \eqn{(I - 1)(J - 1)(K - 1)} degrees of freedom, counted as
  \code{loglin} counts them: the cells less one, less the free parameters
  of the one- and two-way terms, without an adjustment for zeros.  Where a
  fitted value is 0, \code{loglin}'s Pearson statistic is \code{NaN}; here
  the cell adds nothing.

  The print method shows the shape of the table, how the fit ended, how
  close its margins came to those of \code{x}, and the two statistics with
  their degrees of freedom and upper chi-squared tail probabilities.
}
\value{
  A list of class \code{"gandrel_table"} with components
  \item{fit}{the fitted table, an array with the dim and dimnames of
    \code{x}.}
  \item{lrt}{the likelihood-ratio statistic \eqn{G^2}{G2}.}
  \item{pearson}{Pearson's statistic \eqn{X^2}{X2}.}
  \item{df}{the degrees of freedom (0 for a table without cells).}
  \item{converged, niter, iterations, criterion, margin_error}{as
    \code{\link{gandrel}} returns them.}
}
\seealso{
  \code{\link{gandrel}}; \code{\link[stats]{loglin}}.
}
\examples{
g <- gandrel_table(UCBAdmissions, threads = 1)
g
## The same statistics from loglin:
l <- loglin(UCBAdmissions, list(c(1, 2), c(1, 3), c(2, 3)), fit = TRUE,
            print = FALSE)
c(g$lrt - l$lrt, g$pearson - l$pearson, g$df - l$df)

## A collapse of Titanic with sampling zeros.
gandrel_table(margin.table(Titanic, c(1, 3, 4)), threads = 2)
}
\keyword{models}
\keyword{htest}
