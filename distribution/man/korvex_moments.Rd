\name{korvex_moments}
\alias{korvex_moments}
\title{Moments of the Beta-Binomial Distribution}
\description{
  Mean, variance, skewness and excess kurtosis of the beta-binomial
  distribution, from the shapes or from the mean proportion and the
  intra-class correlation.
}
\usage{
korvex_moments(size, alpha, beta, prob, rho)
}
\arguments{
  \item{size}{number of trials: whole numbers, zero or more (at most
    \eqn{2^{53}}{2^53}).}
  \item{alpha, beta}{positive, finite shapes.}
  \item{prob, rho}{instead of the shapes: the mean proportion
    \eqn{\alpha / (\alpha + \beta)}{alpha / (alpha + beta)} in [0, 1] and
    the intra-class correlation \eqn{1 / (\alpha + \beta + 1)}{1 / (alpha + beta + 1)}
    in [0, 1]; \code{rho = 0} is the binomial, \code{rho = 1} the
    two-point distribution on 0 and \code{size}.}
}
\details{
  Give either both shapes or both of \code{prob} and \code{rho}. With
  \eqn{\mu}{mu} = \code{prob}, \eqn{v = \mu(1 - \mu)}{v = mu (1 - mu)} and
  \eqn{\bar\rho = 1 - \rho}{rhob = 1 - rho}:
  \deqn{E X = n\mu, \qquad Var X = n v (1 + (n - 1)\rho),}{E X = n mu,  Var X = n v (1 + (n - 1) rho),}
  \deqn{skewness = \frac{(1 - 2\mu)(\bar\rho + 2n\rho)}{(1 + \rho)\sqrt{Var X}},}{skewness = (1 - 2 mu) (rhob + 2 n rho) / ((1 + rho) sqrt(Var X)),}
  and the excess kurtosis is the shape-form expression with its 3 taken
  out exactly and multiplied through by powers of
  \eqn{\bar\rho}{rhob}, so that no factor grows with the shapes. The
  results keep their digits for shapes from \eqn{10^{-12}}{1e-12} to
  \eqn{10^{15}}{1e15} and beyond (about \eqn{10^{-14}}{1e-14} relative
  against 256-bit values). Where the variance is 0 (\code{size = 0}, or
  \code{prob} 0 or 1) skewness and kurtosis are \code{NaN}.

  The arguments are recycled; \code{NA} gives \code{NA}, \code{NaN} gives
  \code{NaN}, and parameters out of range give \code{NaN} with the warning
  \dQuote{NaNs produced}.
}
\value{
  A data frame with columns \code{mean}, \code{variance}, \code{skewness}
  and \code{kurtosis} (excess kurtosis), one row per case.
}
\seealso{\code{\link{dkorvex}}, \code{\link{korvex_fit}}.}
\examples{
korvex_moments(10, 2, 3)
korvex_moments(10, prob = 0.4, rho = 1/6)        # the same distribution
korvex_moments(c(10, 100, 1000), prob = 0.3, rho = 0)  # the binomial's
}
\keyword{distribution}
