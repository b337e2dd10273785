\name{korvex_fit}
\alias{korvex_fit}
\alias{print.korvex_fit}
\alias{summary.korvex_fit}
\alias{print.summary.korvex_fit}
\alias{coef.korvex_fit}
\alias{vcov.korvex_fit}
\alias{logLik.korvex_fit}
\alias{confint.korvex_fit}
\alias{fitted.korvex_fit}
\alias{nobs.korvex_fit}
\title{Fit the Beta-Binomial Distribution by Maximum Likelihood}
\description{
  Estimates the shapes \code{alpha} and \code{beta} (equivalently the mean
  proportion \code{prob} and the intra-class correlation \code{rho}) of
  the beta-binomial distribution from counts \code{x} out of sizes
  \code{size}, each observation with its own size.
}
\usage{
korvex_fit(x, size, weights = NULL, start = NULL, maxit = 100L)

\method{coef}{korvex_fit}(object, form = c("shape", "prob"), ...)
\method{vcov}{korvex_fit}(object, form = c("shape", "prob"), ...)
\method{confint}{korvex_fit}(object, parm, level = 0.95, form = c("shape", "prob"), ...)
\method{logLik}{korvex_fit}(object, ...)
\method{fitted}{korvex_fit}(object, ...)
\method{nobs}{korvex_fit}(object, ...)
\method{summary}{korvex_fit}(object, ...)
\method{print}{korvex_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{x}{the counts: whole numbers from 0 to \code{size} (values within
    \eqn{10^{-7}}{1e-7} of a whole number count as that number, as in
    \code{\link{dbinom}}).}
  \item{size}{the number of trials of each count: whole numbers, zero or
    more; recycled to the length of \code{x}.}
  \item{weights}{\code{NULL} or non-negative, finite frequency weights:
    the number of times each observation occurred (they need not be whole).}
  \item{start}{\code{NULL} (the method of moments), or a starting point:
    \code{c(alpha = , beta = )} (or unnamed shapes) or
    \code{c(prob = , rho = )}.}
  \item{maxit}{the largest number of Newton iterations.}
  \item{object}{a \code{korvex_fit}.}
  \item{form}{\code{"shape"} for \code{alpha} and \code{beta},
    \code{"prob"} for \code{prob} and \code{rho}.}
  \item{parm}{the parameters of \code{form} to give limits for (names or
    indexes; default both).}
  \item{level}{the confidence level.}
  \item{digits}{significant digits to print.}
  \item{\dots}{not used.}
}
\details{
  With \eqn{\mu = \alpha / (\alpha + \beta)}{mu = alpha / (alpha + beta)}
  (\code{prob}) and \eqn{\theta = 1 / (\alpha + \beta)}{theta = 1 / (alpha + beta)},
  so that \eqn{\rho = \theta / (1 + \theta) = 1 / (\alpha + \beta + 1)}{rho = theta / (1 + theta) = 1 / (alpha + beta + 1)},
  the log-likelihood of the sample is
  \deqn{\ell = C + \sum_j A_j \log(\mu + j\theta) + B_j \log(1 - \mu + j\theta) - N_j \log(1 + j\theta),}{l = C + sum_j A_j log(mu + j theta) + B_j log(1 - mu + j theta) - N_j log(1 + j theta),}
  where \eqn{A_j}, \eqn{B_j} and \eqn{N_j} are the weighted numbers of
  observations with \eqn{x > j}, \eqn{size - x > j} and \eqn{size > j}, and
  \eqn{C} is the sum of \eqn{\log{size \choose x}}{log choose(size, x)}.
  These sums are the sufficient statistics: they are tallied in one pass
  over the data, and the fit then costs a few passes over the sizes, not
  over the observations. The log-likelihood, its gradient and its Hessian
  are sums of terms such as \eqn{j A_j / (\mu + j\theta)}{j A_j / (mu + j theta)},
  each formed directly (with compensated summation), so they keep their
  digits when the shapes are huge (\eqn{\theta}{theta} tiny) or tiny.

  The estimate is found by Newton's method in \eqn{(\mu, \theta)}{(mu, theta)},
  safeguarded (a halved step where the log-likelihood would fall, a
  gradient step where the Hessian is not negative definite) and projected
  on \eqn{\theta \ge 0}{theta >= 0}. It meets the optimum to about
  \eqn{10^{-14}}{1e-14} relative on the test data against 256-bit
  optima.

  \code{rho = 0} is the binomial. When the counts show no more spread than
  the binomial's, the likelihood rises towards \code{rho = 0}: the fit then
  reports that boundary, with the binomial's \code{prob}
  (\code{sum(w x) / sum(w size)}), its log-likelihood, \code{alpha} and
  \code{beta} infinite, and says so in \code{print} and \code{summary}
  (element \code{boundary} is \code{"rho = 0"}). This is a result, not a
  failure; a single observation, for instance, always gives it. When every
  count is 0 or its size (and some sizes exceed 1), the likelihood rises
  towards \code{rho = 1}, the two-point distribution on 0 and the size,
  which is reported the same way (\code{boundary} is \code{"rho = 1"}).

  Observations with \code{NA} or \code{NaN} in \code{x}, \code{size} or
  \code{weights} are dropped, as \code{\link{lm}} drops them by default
  (\code{na.omit}); element \code{na.action} records them and \code{print}
  says how many. It is an error when \code{x} is outside
  \code{0:size} or not whole, a size is negative, not whole or infinite, a
  weight is negative or infinite, every count is 0 (or every count equals
  its size), every size is 0 or 1 (the overdispersion is then not
  identifiable), or no observation is left. Sizes up to
  \eqn{10^7}{1e7} are supported.

  \code{vcov} is the inverse of the observed information, by the delta
  method in the form asked for; on the boundary \code{rho = 0} only the
  variance of \code{prob} is given (the others are \code{NA}).
  \code{confint} gives profile-likelihood limits: the values where twice
  the fall of the profile log-likelihood equals \code{qchisq(level, 1)},
  or the end of the range (\code{rho = 0}, \code{alpha = Inf}) where the
  profile never falls that far. \code{logLik} has \code{df = 2} and
  \code{nobs} (the sum of the weights), so that \code{\link{AIC}} and
  \code{\link{BIC}} work; \code{fitted} gives the fitted mean counts
  \code{prob * size} of the observations used.
}
\value{
  An object of class \code{korvex_fit}: a list with, among others,
  \code{coefficients} (\code{alpha}, \code{beta}), \code{prob}, \code{rho},
  \code{loglik}, \code{boundary} (\code{NULL}, \code{"rho = 0"} or
  \code{"rho = 1"}), \code{converged}, \code{iterations}, \code{nobs},
  \code{na.action} and \code{call}.
}
\seealso{\code{\link{dkorvex}} for the distribution, \code{\link{korvex_moments}}.}
\examples{
set.seed(1)
size <- sample(5:30, 500, replace = TRUE)
x <- rkorvex(500, size, 2, 5)
fit <- korvex_fit(x, size)
fit
summary(fit)
coef(fit, "prob")
confint(fit, form = "prob")
AIC(fit)

## counts with no overdispersion: the binomial, on the boundary rho = 0
korvex_fit(rbinom(200, 10, 0.3), 10)

## tabulated data: each distinct count once, with its frequency as weight
tab <- as.data.frame(table(x = x, size = size), stringsAsFactors = FALSE)
tab <- tab[tab$Freq > 0, ]
coef(korvex_fit(as.numeric(tab$x), as.numeric(tab$size), weights = tab$Freq))
}
\keyword{models}
\keyword{distribution}
