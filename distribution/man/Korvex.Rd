\name{Korvex}
\alias{Korvex}
\alias{dkorvex}
\alias{pkorvex}
\alias{qkorvex}
\alias{rkorvex}
\title{The Beta-Binomial Distribution}
\description{
  Mass function, distribution function, quantile function and random
  generation for the beta-binomial distribution with \code{size} trials,
  given by its shapes \code{alpha} and \code{beta} or by its mean
  proportion \code{prob} and intra-class correlation \code{rho}. The
  distribution and quantile functions are exact by default, or by the Hald
  approximation.
}
\usage{
dkorvex(x, size, alpha, beta, log = FALSE, prob, rho)
pkorvex(q, size, alpha, beta, lower.tail = TRUE, log.p = FALSE,
        method = c("exact", "hald"), prob, rho)
qkorvex(p, size, alpha, beta, lower.tail = TRUE, log.p = FALSE,
        method = c("exact", "hald"), maxiter = 10000L, tol = 1e-8, prob, rho)
rkorvex(n, size, alpha, beta, prob, rho)
}
\arguments{
  \item{x, q}{vector of quantiles (counts).}
  \item{p}{vector of probabilities.}
  \item{n}{number of observations; if \code{length(n) > 1}, the length is
    taken to be the number required.}
  \item{size}{number of trials: a whole number, zero or more (at most
    \eqn{2^{53}}{2^53}, where counts stop being exact in a double, for the
    exact method and \code{dkorvex}).}
  \item{alpha, beta}{positive, finite shape parameters of the beta
    distribution of the success probability; \code{alpha} goes with
    successes.}
  \item{prob, rho}{instead of the shapes: the mean proportion
    \eqn{\alpha / (\alpha + \beta)}{alpha / (alpha + beta)} and the
    intra-class correlation \eqn{1 / (\alpha + \beta + 1)}{1 / (alpha + beta + 1)},
    each in [0, 1]. \code{rho = 0} is the binomial, \code{rho = 1} the
    two-point distribution on 0 and \code{size}.}
  \item{log, log.p}{logical; if \code{TRUE}, probabilities p are given as
    \code{log(p)}.}
  \item{lower.tail}{logical; if \code{TRUE} (default) probabilities are
    \eqn{P[X \le x]}{P[X <= x]}, otherwise \eqn{P[X > x]}.}
  \item{method}{\code{"exact"} (default) computes the distribution itself
    (by summing the mass function, or where that sum would be long by a
    series of the mixing identity or an integral of the mass; see Details);
    \code{"hald"} uses the Hald approximation, of first order in
    \eqn{1/size}{1 / size}.}
  \item{maxiter}{for \code{method = "hald"}: the largest number of
    evaluations of the approximation in one search: a whole number from 0
    (no evaluation) to \code{.Machine$integer.max} (default 10000).}
  \item{tol}{for \code{method = "hald"}: the search ends when the
    approximation at its best point is within \code{tol} of the target
    probability: a number in (0, 1) (default \code{1e-8}).}
}
\details{
  X counts the successes in \code{size} trials whose common success
  probability follows a beta distribution with parameters \code{alpha} and
  \code{beta}:
  \deqn{f(k) = {n \choose k} \frac{B(k + \alpha, n - k + \beta)}{B(\alpha, \beta)},
    \qquad k = 0, \ldots, n.}{f(k) = choose(n, k) B(k + alpha, n - k + beta) / B(alpha, beta), k = 0, ..., n.}
  Its mean is \code{size * prob} and its variance
  \code{size * prob * (1 - prob) * (1 + (size - 1) * rho)}: \code{rho} is
  the correlation between two trials of one count, the overdispersion
  beyond the binomial (see \code{\link{korvex_moments}}; to estimate it from
  counts, \code{\link{korvex_fit}}).

  \strong{Two forms.} Give either both shapes or both of \code{prob} and
  \code{rho} (by name), as \code{\link{dnbinom}} takes \code{mu} in place of
  \code{prob}; both forms or neither is an error. In the \code{prob} form,
  \code{alpha = prob * (1 - rho) / rho} and
  \code{beta = (1 - prob) * (1 - rho) / rho}; \code{rho = 0} gives the values
  of \code{\link{dbinom}}, \code{pbinom}, \code{qbinom} and \code{rbinom}
  exactly (the same random draws too), \code{rho = 1} the two-point law of
  \code{size} times a Bernoulli(\code{prob}) count, and \code{prob} 0 or 1
  the point mass at 0 or \code{size}. Between them the shape form is used,
  and keeps its accuracy as \code{rho} tends to 0 (shapes of
  \eqn{10^{15}}{1e15} and far beyond); where the shapes pass the range of
  doubles (\code{rho} below about \eqn{10^{-308}}{1e-308}) the binomial's
  values are given.

  \strong{R's conventions.} As \code{\link{pbinom}} does, \code{pkorvex}
  gives 0 below 0 and 1 at and above \code{size} (for both methods), and
  a \code{q} within \eqn{10^{-7}}{1e-7} below a count (\code{0.3 * 3 / 0.1})
  is that count; the exact method then takes the whole part of \code{q}, as
  \code{pbinom} reads \code{floor(q + 1e-7)}, while the Hald method takes
  any other real \code{q} as it is. \code{dkorvex} gives 0,
  with a warning, for an \code{x} more than \eqn{10^{-7}}{1e-7} from a whole
  number, and 0 outside \code{0:size}. The flags \code{log}, \code{log.p}
  and \code{lower.tail} take \code{TRUE}/\code{FALSE} or 1/0, and a longer
  vector gives its first element; \code{NA} is an error.

  The arguments are recycled to the length of the longest (the result is
  empty if any is empty); the result keeps the attributes of the first of
  \code{x} (or \code{q}, \code{p}), \code{size} and the two parameters that
  has the full length. \code{NA} gives \code{NA} and \code{NaN} gives
  \code{NaN}; invalid parameters (a negative, fractional or infinite
  \code{size}, a shape that is not positive and finite, a \code{prob} or
  \code{rho} outside [0, 1], a \code{size} past \eqn{2^{53}}{2^53} for the
  exact method and \code{dkorvex}) give \code{NaN} with one warning
  \dQuote{NaNs produced}; a non-numeric argument is an error.

  \code{rkorvex} draws \code{rbinom(n, size, rbeta(n, alpha, beta))}; a case
  whose parameters break the same rule as for \code{dkorvex} gives
  \code{NA}, with \code{rbinom}'s one warning \dQuote{NAs produced}.
}
\value{
  \code{dkorvex} gives the mass, \code{pkorvex} the distribution function,
  \code{qkorvex} the quantile function (\code{NaN} with a warning for a
  \code{p} outside [0, 1], or a \code{log(p)} above 0) and \code{rkorvex}
  random counts (as \code{rbinom} gives them).
}
\section{Numerical notes}{
  \code{dkorvex} works on the log scale throughout. With \eqn{x = k},
  \eqn{y = n - k}, \eqn{s = \alpha + \beta}{s = alpha + beta}, \eqn{N = n + s}
  and \eqn{u = k + \alpha}{u = k + alpha}, the logarithm of the mass is
  written as Stirling remainders of the nine gamma functions (each near
  \eqn{1/(12z)}), half-logarithms of their arguments, and the deviance
  \eqn{n KL(k/n, u/N) + s KL(\alpha/s, u/N)}{n KL(k/n, u/N) + s KL(alpha/s, u/N)},
  a sum of non-negative terms each formed from the distance of \eqn{k}
  from its conditional mean, which is itself taken without rounding in its
  products. No difference of large logarithms is ever formed, so the mass
  keeps its digits at every size: within about \eqn{10^{-13}}{1e-13}
  relative (absolute on the log scale, where the mass is below the range
  of doubles) for sizes up to \eqn{10^{15}}{1e15} and shapes from 0.01 to
  \eqn{10^6}{1e6}, against 256-bit references. At the ends, where the
  log mass can lie near 0 (a shape tiny against the other or against the
  size), it is the sum of the logarithms of the mass's factors, accurate
  relative to its own size however near 0 it is.

  The exact distribution function sums each tail from its own terms: the
  upper tail \eqn{P[X > q]} is the lower tail of \eqn{n - X}, a
  beta-binomial with the shapes swapped, so it is never 1 minus a number
  near 1. The tail on the far side of \code{q} from the mean is summed
  (the other one when that sum would pass 3/4, unless the other would run
  over nearly the whole range, as beside a law piled at an end by a shape
  far below 1: there a sum of at most \eqn{1 - 2^{-8}}{1 - 2^-8} is kept,
  its complement losing at most eight bits), and the tail asked for is
  that sum or 1 minus it. The terms are formed in blocks of 128 counts,
  each block anchored at its first count by the log mass and continued by
  the term recurrence
  \deqn{f(k) = f(k-1) \frac{(n - k + 1)(k - 1 + \alpha)}{k (n - k + \beta)},}{f(k) = f(k - 1) (n - k + 1)(k - 1 + alpha) / (k (n - k + beta)),}
  so that no recurrence drifts over more than 128 steps; the blocks are
  added from the nearest outward with compensated summation, and the sum
  stops where a geometric bound shows that the remaining terms cannot
  change it. On the log scale (\code{log.p = TRUE}) the sum is kept
  relative to its largest block, so that tails far below the range of
  doubles keep their digits. The accuracy is that of the mass: within
  about \eqn{10^{-13}}{1e-13} relative where the tail is at least
  \eqn{10^{-300}}{1e-300}, and on the log scale everywhere. A vector of
  cases gives each case exactly the value it gives alone; cases of one
  distribution share the blocks they use (as in \code{pkorvex(0:n, n, a, b)}),
  which changes no value.

  Where that sum would form more than 65536 terms, the tail below the
  count's group of four blocks (512 counts) comes instead from the mixing
  identity
  \deqn{P[X \le k] = E[I_Q(\alpha, \beta)], \qquad Q \sim Beta(k + 1, n - k)}{P[X <= k] = E[I_Q(alpha, beta)],  Q ~ Beta(k + 1, n - k)}
  (from \eqn{P[Bin(n, p) \le k] = P[Q > p]}{P[Bin(n, p) <= k] = P[Q > p]}),
  or its mirror \eqn{E[1 - I_P(k + 1, n - k)]} for \eqn{P \sim Beta(\alpha,
  \beta)}{P ~ Beta(alpha, beta)} when the shapes are large beside the size:
  the beta distribution function is expanded about the mean of the narrower
  beta law and integrated term by term against that law's central moments,
  both from recurrences. A bound on what the series leaves out (Cauchy's
  estimate of the Taylor coefficients on a circle inside the radius of
  convergence, with the mass of the beta law beyond it bounded by a high
  moment) decides case by case: the series serves where the bound is below
  \eqn{10^{-16}}{1e-16} of the tail (times its log's size), and costs a
  few microseconds at any size; elsewhere the terms are summed. The at
  most 512 terms from there to the count are summed as above, so that the
  cases of one distribution share one series per 512 counts: the whole
  distribution function \code{pkorvex(0:n, n, a, b)} costs some
  nanoseconds per count at any size. Within
  65536 counts of an end where a law is piled (tiny shapes, say), the series
  is taken from 65536 counts in and the few terms between are summed. The
  choice is a function of the law and the count's block alone, so a vector
  still gives each case exactly its value alone. Against closed forms worked in 2048 bits, at
  sizes from \eqn{10^4}{1e4} to \eqn{2^{53}}{2^53} over the whole range of
  counts, both tails agree to within about \eqn{2.5 \times 10^{-13}}{2.5e-13}
  relative on both scales (most of it from \code{\link{pbeta}}).
  Where the shape at the low end is large and the
  count lies below the mean, the factor \eqn{x^\alpha (1 - x)^\beta}{x^alpha
  (1 - x)^beta} of \eqn{I_x(\alpha, \beta)}{I_x(alpha, beta)} is moved into
  the law of \eqn{Q}, which becomes \eqn{Beta(k + 1 + \alpha, n - k +
  \beta)}{Beta(k + 1 + alpha, n - k + beta)}; what is left of the beta
  distribution function is a hypergeometric function that is smooth there,
  and the same expansion, with its own bound, gives the tail in a few
  microseconds, however steep the law and however far out the count (the
  upper tail, with the shapes' roles swapped, likewise). Against closed
  forms in 1024 bits for such laws, at sizes from \eqn{10^{12}}{1e12} to
  \eqn{2^{53}}{2^53}, the tails agree within about
  \eqn{10^{-14}}{1e-14}. With both shapes large the hypergeometric
  function is itself summed as an integral (a Laplace-type expansion with a
  Cauchy bound) where its series would be long.

  Where both shapes are at least 1 and the mass is smooth over many counts
  (a standard deviation of some tens of counts or more, the tail's terms far
  from both ends: both shapes large, say, at sizes of the order of the
  shapes), the tail is tried first as an integral of the mass, which is an
  analytic function of the count, with the end corrections of Euler and
  Maclaurin: the integral by Gauss-Legendre quadrature on a panel or two,
  its error bounded through the size of the mass on an ellipse about each
  panel, and what the corrections leave out through Cauchy's estimate of
  the mass's derivatives. Where the bounds together are below
  \eqn{10^{-16}}{1e-16} of the tail (times its log's size) it serves, at
  some 10 microseconds a tail at any size; against sums of the terms in 256
  bits (shapes \eqn{10^5}{1e5} to \eqn{10^{15}}{1e15}, sizes 7200 to
  \eqn{2.5 \times 10^{15}}{2.5e15}) the tails agree within about
  \eqn{10^{-13}}{1e-13} relative, \eqn{10^{-14}}{1e-14} of the log's
  size. The sums check for a user interrupt every million terms or
  so.

  The Hald method still serves where an approximation of order
  \eqn{1/n}{1 / n} is enough and a real-valued \code{q} or a continuous
  quantile is wanted; it is no longer needed for speed.

  The Hald approximation is
  \deqn{P[X \le x] \approx I_t(\alpha, \beta) + b(t; \alpha, \beta)
    \frac{1 + \alpha - (\alpha + \beta) t}{2n}, \qquad t = x / n,}{P[X <= x] ~ I_t(alpha, beta) + b(t; alpha, beta) (1 + alpha - (alpha + beta) t) / (2 n),  t = x / n,}
  with \eqn{I_t} the beta distribution function (\code{\link{pbeta}}) and
  \eqn{b} the beta density (\code{\link{dbeta}}). It costs the same for
  every \code{size} and takes any real \code{q} (it is not rounded down).
  It can stray outside [0, 1] for small \code{size}; \code{pkorvex} clamps
  it to [0, 1], and with \code{log.p = TRUE} gives the logarithm of the
  clamped value. Its upper tail is 1 minus its lower tail.

  The exact quantile is the smallest count \eqn{k} whose distribution
  function reaches \code{p}: \eqn{P[X \le k] \ge p}{P[X <= k] >= p} in the
  lower tail and \eqn{P[X > k] \le p}{P[X > k] <= p} in the upper tail,
  with the very values that \code{pkorvex} returns (on the scale that
  \code{log.p} chooses). As in \code{\link{qbinom}}, a \code{p} within
  the values' own accuracy of a tail's value counts as equal to it: within
  a relative \eqn{10^{-13}}{1e-13} of \code{p} (on the log scale within
  \eqn{10^{-13} \max(1, |p|)}{1e-13 max(1, |p|)}), so that exact lattice
  probabilities find their count although a sum may round just below them
  (\code{qkorvex(0.125, 7, 1, 1)} is 0). So \code{qkorvex(pkorvex(k, ...),
  ...)} gives \code{k} back in both tails and both scales wherever the mass
  that separates \code{k} from its neighbour is larger than that allowance,
  and otherwise the smallest count within it. The search starts at the
  normal approximation and takes Newton steps on the logarithm of the
  smaller tail, each slope the exact change of that logarithm over one
  count (from the mass there), within a bracket of counts already tested;
  so a quantile costs a few tails at any size (two to five mostly; 10 to
  30 in the bulk at sizes of 1e15 and beyond, where neighbouring tails
  differ by less than their rounding); many \code{p} of one law (a whole
  \code{ppoints} vector, say: a \code{p} for every 16 counts or fewer,
  past 131072 counts for every 256 or fewer, up to sizes of about 16
  million) share one pass over its tails.

  The Hald quantile solves \eqn{F(x) = p}{F(x) = p} (\eqn{1 - p} in the
  upper tail) for the approximation \eqn{F} over a continuous \eqn{x} in
  \eqn{[0, n]}, by a bracketing search that takes the secant point when it
  lies near the better end and the midpoint otherwise. It stops when
  \eqn{F} is within \code{tol} of the target, when the bracket is narrower
  than 0.3, or after \code{maxiter} evaluations; the searches that end at
  the limit still return their best point, and \code{qkorvex} gives one
  warning that names how many there were (the compiled entry point writes
  a message per search instead). With \code{log.p = TRUE} the search is made
  for \code{exp(p)}. The best point is rounded down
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

  The same functions are available to the compiled code of other packages:
  see \file{include/Morvane.h} in the installed package
  (\code{LinkingTo: Morvane}, \code{Imports: Morvane}). What
  \code{dkorvex(log = TRUE)}, \code{pkorvex} and \code{qkorvex} compute is
  there as \code{Morvane_d_korvex_log}, \code{Morvane_p_korvex_log},
  \code{Morvane_p_korvex_accurate} (either tail and scale) and
  \code{Morvane_q_korvex_accurate}; the older scalar functions keep their
  own arithmetic (lgamma differences and one running sum, the upper tail as
  1 minus the lower), as the header says.
}
\references{
  Hald, A. (1968). The mixed binomial distribution and the posterior
  distribution of p for a continuous prior distribution.
  \emph{Journal of the Royal Statistical Society B}, \bold{30}, 359--367.
}
\seealso{
  \code{\link{korvex_fit}} to estimate the parameters from counts,
  \code{\link{korvex_moments}}; \code{\link{pbinom}}, \code{\link{pbeta}}.
}
\examples{
## the mass and distribution function, from the shapes
dkorvex(0:10, 10, 2, 3)
pkorvex(0:10, 10, 2, 3)

## the same law from its mean proportion and intra-class correlation
dkorvex(0:10, 10, prob = 0.4, rho = 1/6)
## rho = 0 is the binomial
all.equal(dkorvex(0:10, 10, prob = 0.4, rho = 0), dbinom(0:10, 10, 0.4))

## tails and quantiles
pkorvex(5, 10, 2, 3, lower.tail = FALSE)
qkorvex(c(0.1, 0.5, 0.9), 10, 2, 3)
k <- 0:10
qkorvex(pkorvex(k, 10, 2, 3), 10, 2, 3)    # back to the counts

## random counts, overdispersed next to the binomial
set.seed(1)
x <- rkorvex(1000, 20, prob = 0.3, rho = 0.2)
c(var(x), var(rbinom(1000, 20, 0.3)))

## masses and tails far below the range of doubles, on the log scale
dkorvex(0, 1e5, 2000, 1, log = TRUE)
pkorvex(95, 100, 2, 30, lower.tail = FALSE)          # summed, not 1 - P[X <= 95]
pkorvex(1e6, 1e7, 2, 3, log.p = TRUE)
qkorvex(-50, 1e9, 2, 3, lower.tail = FALSE, log.p = TRUE)  # a tail of a large law
pkorvex(2.7e15, 2^53, 1e9, 2, log.p = TRUE)  # a steep law far below its mean

## the middle of a huge law, exactly, in microseconds
pkorvex(0.4 * 1e12, 1e12, 2, 3)
qkorvex(0.5, 1e15, 2, 3)
## exact lattice probabilities find their count
qkorvex(0.125, 7, 1, 1)

## the Hald approximation improves as size grows
n <- c(10, 100, 1000)
pkorvex(0.3 * n, n, 2, 3) - pkorvex(0.3 * n, n, 2, 3, method = "hald")
}
\keyword{distribution}
