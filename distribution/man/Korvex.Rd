\name{Korvex}
\alias{Korvex}
\alias{dkorvex}
\alias{pkorvex}
\alias{qkorvex}
\alias{rkorvex}
\title{The Beta-Binomial Distribution}
\description{
  Mass function, distribution function and quantile function (each exact or
  by the Hald approximation) and random generation for the beta-binomial distribution with \code{size}
  trials and shape parameters \code{alpha} and \code{beta}.
}
\usage{
dkorvex(x, size, alpha, beta)
pkorvex(q, size, alpha, beta, lower.tail = TRUE, method = c("exact", "hald"))
qkorvex(p, size, alpha, beta, lower.tail = TRUE, method = c("exact", "hald"),
        maxiter = 10000L, tol = 1e-8)
rkorvex(n, size, alpha, beta)
}
\arguments{
  \item{x, q}{vector of quantiles (counts).}
  \item{p}{vector of probabilities.}
  \item{size}{number of trials: a whole number, zero or more.}
  \item{alpha, beta}{positive, finite shape parameters of the beta
    distribution of the success probability; \code{alpha} goes with
    successes.}
  \item{lower.tail}{logical; if \code{TRUE} (default) probabilities are
    \eqn{P[X \le x]}{P[X <= x]}, otherwise \eqn{P[X > x]}.}
  \item{method}{\code{"exact"} (default) sums the mass function;
    \code{"hald"} uses the Hald approximation.}
  \item{maxiter}{for \code{method = "hald"}: the largest number of
    evaluations of the approximation in one search: a whole number from 0
    (no evaluation) to \code{.Machine$integer.max} (default 10000).}
  \item{tol}{for \code{method = "hald"}: the search ends when the
    approximation at its best point is within \code{tol} of the target
    probability (default \code{1e-8}); a \code{tol} of 0 or less never
    ends it.}
  \item{n}{number of observations; if \code{length(n) > 1}, the length is
    taken to be the number required.}
}
\details{
  X counts the successes in \code{size} trials whose common success
  probability follows a beta distribution with parameters \code{alpha} and
  \code{beta}:
  \deqn{f(k) = {n \choose k} \frac{B(k + \alpha, n - k + \beta)}{B(\alpha, \beta)},
    \qquad k = 0, \ldots, n.}{f(k) = choose(n, k) B(k + alpha, n - k + beta) / B(alpha, beta), k = 0, ..., n.}

  The exact distribution function adds \eqn{f(0), f(1), \ldots}{f(0), f(1), ...}
  one at a time with the term recurrence
  \deqn{f(k) = f(k-1) \frac{(n - k + 1)(k - 1 + \alpha)}{k (n - k + \beta)},}{f(k) = f(k - 1) (n - k + 1)(k - 1 + alpha) / (k (n - k + beta)),}
  in a fixed order of operations, so results are reproducible to the last
  bit; near the top of the distribution the rounded sum can pass 1 in the
  last digits (so the upper tail can be a tiny negative number), and at
  \code{q = size} the value is exactly 1. When \eqn{f(0)} lies below the range of doubles (large \code{size} and
  \code{alpha}), the terms are carried with a power-of-two scale, so that the
  sums stay accurate. The upper tail is \code{1} minus the lower tail. One
  call walks each distribution once: consecutive cases with the same
  \code{size}, \code{alpha} and \code{beta} and non-decreasing \code{q} (as in
  \code{pkorvex(0:n, n, a, b)}) continue one running sum, at the cost of one
  term per count. The walk counts with a 32-bit integer: when the smaller of
  \code{q} and \code{size} reaches \eqn{2^{31} - 1}{2^31 - 1}, the exact
  value is \code{NaN} (with a warning).

  The exact method and \code{dkorvex} form the logarithm of the mass from
  differences of \code{\link{lgamma}} values of order
  \eqn{s \log s}{s log(s)}, \eqn{s} = \code{size + alpha + beta}, and so
  lose about \eqn{10^{-16} s \log s}{1e-16 s log(s)} in relative accuracy:
  0.4\% at \code{size = 1e12}. Where \code{size + alpha + beta} exceeds
  \eqn{2^{40}}{2^40} (about 1.1e12) they give \code{NaN} with a warning;
  the Hald method serves any size.

  The Hald approximation is
  \deqn{P[X \le x] \approx I_t(\alpha, \beta) + b(t; \alpha, \beta)
    \frac{1 + \alpha - (\alpha + \beta) t}{2n}, \qquad t = x / n,}{P[X <= x] ~ I_t(alpha, beta) + b(t; alpha, beta) (1 + alpha - (alpha + beta) t) / (2 n),  t = x / n,}
  with \eqn{I_t} the beta distribution function (\code{\link{pbeta}}) and
  \eqn{b} the beta density (\code{\link{dbeta}}). It costs the same for
  every \code{size}, takes any real \code{q} (it is not rounded down), is
  neither clamped to [0, 1] nor monotone for small \code{size}, and is
  exactly 0 at \code{q = 0} when \code{size > 0}.

  The exact quantile is the smallest count \eqn{k} whose distribution
  function reaches \code{p}: \eqn{P[X \le k] \ge p}{P[X <= k] >= p} in the
  lower tail and \eqn{P[X > k] \le p}{P[X > k] <= p} in the upper tail,
  with the very sums that \code{pkorvex} returns, so that
  \code{qkorvex(pkorvex(k, ...), ...)} gives \code{k} back in both tails
  (or the smallest count with the same value). A \code{p} above what the
  computed sums reach gives \code{size}. Consecutive cases of one
  distribution with \code{p} in search order (increasing in the lower tail,
  decreasing in the upper) continue one walk.

  The Hald quantile solves \eqn{F(x) = p}{F(x) = p} (\eqn{1 - p} in the
  upper tail) for the approximation \eqn{F} over a continuous \eqn{x} in
  \eqn{[0, n]}, by a bracketing search that takes the secant point when it
  lies near the better end and the midpoint otherwise. It stops when
  \eqn{F} is within \code{tol} of the target, when the bracket is narrower
  than 0.3, or after \code{maxiter} evaluations; in the last case it writes
  \dQuote{No convergence of _q_korvex_continuous after N iterations} to R's
  error stream and still returns its best point. That point is rounded down
  in the lower tail and up in the upper tail. As the approximation
  interpolates the distribution function between counts, the root for a
  \code{p} between \eqn{F(k-1)} and \eqn{F(k)} lies between \eqn{k-1} and
  \eqn{k}, so in the lower tail the Hald quantile is mostly one below the
  exact one. Where one bracket end stays put while the other creeps towards
  the root (near \code{p = 0} or \code{1}, where the approximation is flat
  to rounding, and now and then elsewhere: about 1 search in 3000 needs more
  than 1000 evaluations) the search may use all of \code{maxiter}; each
  evaluation costs about as much as one \code{pbeta} and one
  \code{dbeta}. A search whose state stops changing ends at once, as the
  limit would. \code{p = 0} and \code{p = 1} give the ends \code{0} and
  \code{size} without a search.

  As with \code{\link{pbinom}}, \code{pkorvex} gives 0 below 0 and 1 at and
  above \code{size} (for both methods), and the exact method evaluates a
  fractional \code{q} at its whole part. \code{dkorvex} gives 0, with a
  warning, for a non-integer \code{x}, and 0 outside \code{0:size}.
  \code{rkorvex} draws \code{rbinom(n, size, rbeta(n, alpha, beta))}.

  The arguments are recycled to the length of the longest (the result is
  empty if any is empty); the result keeps the attributes of the first of
  \code{x} (or \code{q}), \code{size}, \code{alpha}, \code{beta} that has the
  full length. \code{NA} gives \code{NA} and \code{NaN} gives \code{NaN};
  invalid parameters (a negative, fractional or infinite \code{size}, a
  shape that is not positive and finite) give \code{NaN} with the warning
  \dQuote{NaNs produced}; a non-numeric argument is an error.

  The same functions are available to the compiled code of other packages:
  see \file{include/Morvane.h} in the installed package
  (\code{LinkingTo: Morvane}, \code{Imports: Morvane}).
}
\value{
  \code{dkorvex} gives the mass, \code{pkorvex} the distribution function,
  \code{qkorvex} the quantile function (\code{NaN} with a warning for a
  \code{p} outside [0, 1]) and \code{rkorvex} random counts (as a double vector where \code{rbinom} gives
  one).
}
\references{
  Hald, A. (1968). The mixed binomial distribution and the posterior
  distribution of p for a continuous prior distribution.
  \emph{Journal of the Royal Statistical Society B}, \bold{30}, 359--367.
}
\seealso{\code{\link{pbinom}}, \code{\link{pbeta}}.}
\examples{
dkorvex(0:10, 10, 2, 3)
pkorvex(0:10, 10, 2, 3)
pkorvex(0:10, 10, 2, 3, method = "hald")
pkorvex(5, 10, 2, 3, lower.tail = FALSE)

## the exact distribution function is the cumulated mass
all.equal(pkorvex(0:50, 50, 0.7, 4), cumsum(dkorvex(0:50, 50, 0.7, 4)))

## the Hald approximation improves as size grows
n <- c(10, 100, 1000)
pkorvex(0.3 * n, n, 2, 3) - pkorvex(0.3 * n, n, 2, 3, method = "hald")

## quantiles come back to their counts
k <- 0:10
qkorvex(pkorvex(k, 10, 2, 3), 10, 2, 3)
qkorvex(c(0.1, 0.5, 0.9), 10, 2, 3, lower.tail = FALSE)
qkorvex(c(0.1, 0.5, 0.9), 1000, 2, 3, method = "hald")

set.seed(1)
table(rkorvex(1000, 5, 2, 3))
}
\keyword{distribution}
