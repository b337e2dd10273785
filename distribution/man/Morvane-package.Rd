\name{Morvane-package}
\alias{Morvane-package}
\alias{Morvane}
\docType{package}
\title{Morvane: The Beta-Binomial Distribution}
\description{
  The beta-binomial distribution: the number of successes in \code{size}
  trials whose common success probability follows a beta distribution. It
  is the binomial with overdispersion: counts that vary more between
  groups (litters, classes, batches) than a binomial allows.

  \tabular{ll}{
    \code{\link{dkorvex}} \tab the mass function \cr
    \code{\link{pkorvex}} \tab the distribution function, exact or by the Hald approximation \cr
    \code{\link{qkorvex}} \tab the quantile function \cr
    \code{\link{rkorvex}} \tab random counts \cr
    \code{\link{korvex_moments}} \tab mean, variance, skewness, excess kurtosis \cr
    \code{\link{korvex_fit}} \tab maximum-likelihood fit to counts, with
      \code{coef}, \code{vcov}, \code{confint}, \code{logLik}, \code{summary} \cr
  }

  Every function takes the distribution in either of two forms: the beta
  shapes \code{alpha} and \code{beta}, or the mean proportion
  \code{prob = alpha / (alpha + beta)} and the intra-class correlation
  \code{rho = 1 / (alpha + beta + 1)}, in which \code{rho = 0} is the
  binomial itself.

  Which function for what: to estimate the overdispersion of counts, use
  \code{korvex_fit(x, size)}; to test or bound a count, \code{pkorvex}
  (exact by default at every size up to \eqn{2^{53}}{2^53}, accurate in far
  tails and on the log scale; \code{method = "hald"} where an approximation
  of order \eqn{1/n}{1 / n}, a real-valued count or a continuous quantile is
  wanted); for simulation, \code{rkorvex}. The scalar functions are also registered for
  the compiled code of other packages: see \file{include/Morvane.h} in the
  installed package.
}
\seealso{\code{\link{Korvex}}, \code{\link{korvex_fit}}, \code{\link{korvex_moments}}.}
\examples{
dkorvex(0:5, 5, prob = 0.3, rho = 0.2)
fit <- korvex_fit(c(1, 4, 0, 2, 5, 3, 0, 1), 6)
coef(fit, "prob")
}
\keyword{package}
