\name{gandrel_table}
\alias{gandrel_table}
\alias{print.gandrel_table}
\alias{summary.gandrel_table}
\alias{print.summary.gandrel_table}
\alias{fitted.gandrel_table}
\alias{residuals.gandrel_table}
\alias{deviance.gandrel_table}
\alias{df.residual.gandrel_table}
\alias{nobs.gandrel_table}
\alias{logLik.gandrel_table}
\alias{coef.gandrel_table}
\alias{update.gandrel_table}
\alias{anova.gandrel_table}
\title{Log-Linear Models of a Table of Counts}
\description{
  Fits a hierarchical log-linear model to a table of counts of any
  dimension by iterative proportional scaling of the table's own margins,
  as \code{\link[stats]{loglin}} does, and returns a model object with the
  likelihood-ratio and Pearson statistics, the log-linear parameters, and
  the methods of R's model functions.
}
\usage{
gandrel_table(x, margins = NULL, start = NULL, tol = NULL, maxiter = 1000L,
              threads = gandrel_threads(), param = FALSE, verbose = FALSE)

\method{print}{gandrel_table}(x, digits = max(3L, getOption("digits") - 3L), \dots)
\method{summary}{gandrel_table}(object, \dots)
\method{fitted}{gandrel_table}(object, \dots)
\method{residuals}{gandrel_table}(object, type = c("deviance", "pearson", "response"), \dots)
\method{deviance}{gandrel_table}(object, \dots)
\method{df.residual}{gandrel_table}(object, \dots)
\method{nobs}{gandrel_table}(object, \dots)
\method{logLik}{gandrel_table}(object, \dots)
\method{coef}{gandrel_table}(object, \dots)
\method{update}{gandrel_table}(object, margins, \dots, evaluate = TRUE)
\method{anova}{gandrel_table}(object, \dots)
}
\arguments{
  \item{x}{for \code{gandrel_table}, a table or array of counts of any
    dimension: finite numbers \eqn{\ge 0}{>= 0}, not necessarily whole.
    For \code{print}, a \code{"gandrel_table"} object.}
  \item{margins}{the model: a list of margins, each a vector of dimension
    numbers or names, as \code{loglin} takes it, or a one-sided formula as
    \code{\link[MASS]{loglm}} takes it (\code{~ A*B + C}), whose largest
    terms are the margins.  No margin may name a dimension that does not
    exist or name one twice, repeat another margin or lie inside another.
    \code{NULL} stands for every margin of all dimensions but one (for a
    three-way table, the model of no three-way interaction).}
  \item{start}{the starting table, an array with the dim of \code{x}
    holding finite numbers \eqn{\ge 0}{>= 0} (its cells at 0 are
    structural zeros), or \code{NULL} for a table of ones.}
  \item{tol, maxiter, verbose, threads}{as for \code{\link{gandrel}}:
    \code{tol = NULL} stands for \eqn{10^{-10}}{1e-10} times the total of
    \code{x}.}
  \item{param}{whether to keep the log-linear parameters in the result;
    \code{coef} computes them in any case.}
  \item{digits}{significant digits of the printed statistics.}
  \item{object}{a \code{"gandrel_table"} object.}
  \item{type}{the kind of residual: deviance, Pearson or response.}
  \item{evaluate}{whether \code{update} fits the new model or returns its
    call.}
  \item{\dots}{for \code{print}, passed on to
    \code{\link{print.data.frame}}; for \code{anova}, further models of the
    same table; for \code{update}, further arguments of the new call.}
}
\details{
  The fit starts from \code{start} and is scaled to the margins of
  \code{x} over each set of dimensions in \code{margins}, in the order
  given, by the passes of \code{\link{gandrel_rake}}; the model of no
  three-way interaction of a three-way table, its margins in the order
  \code{(1, 2), (1, 3), (2, 3)}, runs the fused passes of
  \code{\link{gandrel}}, which give the same fit.  The fit is the
  maximum-likelihood fit of the hierarchical model whose largest terms are
  the margins.  A fit that does not converge (whose margins are not within
  the bound that \code{\link{gandrel}} gives under \code{converged}) gives
  a warning, as \code{loglin} does.

  The table is read as it is, without a copy where it is a double array:
  its cells are checked, its margins taken and the statistics summed in
  compiled code on the fit's team of threads, each sum in an order that
  does not depend on the thread count.  For the three-way model the margins
  are those of \code{rowSums} and \code{colSums} to the last bit, and the
  statistics sums over fixed blocks of cells in extended precision; for
  the others, each margin cell is summed in ascending order of its cells as
  the passes sum them, and the statistics over fixed blocks in doubles, so
  that they may differ from \code{sum()} over the cells in the last bits.

  The statistics are
  \deqn{G^2 = 2 \sum x \log(x / m)}{G2 = 2 sum x log(x / m)}
  over the cells with \eqn{x > 0} (\eqn{0 \log 0 = 0}{0 log 0 = 0}), and
  \deqn{X^2 = \sum (x - m)^2 / m}{X2 = sum (x - m)^2 / m}
  over the cells with a fitted value \eqn{m > 0}, each summed in a fixed
  order whatever the threads.  Each term is taken from \eqn{x} and
  \eqn{m} themselves, without rounding \eqn{x / m} first, so that a fit
  close to its counts keeps the digits of its terms (where \eqn{x} and
  \eqn{m} agree to 10 digits, \code{2 * sum(x * log(x / m))} keeps about
  6 of \eqn{G^2}{G2}).  The degrees of freedom are counted as
  \code{loglin} counts them: the cells less one, less
  \eqn{\prod_{q \in t} (d_q - 1)}{prod(d[t] - 1)} for every term \eqn{t}
  of the model (every non-empty subset of a margin), without an
  adjustment for zeros.  Where a fitted value is 0, \code{loglin}'s
  Pearson statistic is \code{NaN}; here the cell adds nothing.

  The parameters (\code{coef}, or \code{param = TRUE}) are those of
  \code{loglin(param = TRUE)}: with \eqn{l = \log m}{l = log m}, the
  intercept is the mean of \eqn{l}, and the parameter of a term is the
  mean of \eqn{l} over the dimensions outside it less the parameters of
  every smaller term inside it, so that each sums to zero over each of its
  indices.  They are named as \code{loglin} names them (\code{"Hair.Eye"}).

  The residuals are Poisson residuals: response \eqn{x - m}, Pearson
  \eqn{(x - m) / \sqrt{m}}{(x - m) / sqrt(m)}, deviance
  \eqn{sign(x - m) \sqrt{2 (x \log(x / m) - (x - m))}}{sign(x - m) sqrt(2 (x log(x / m) - (x - m)))}.
  \code{logLik} is the Poisson log-likelihood
  \eqn{\sum x \log m - m - \log x!}{sum x log m - m - log x!}, with as
  many parameters as the cells less the degrees of freedom, and
  \code{nobs} is the number of cells, so that \code{AIC} and \code{BIC}
  are those of the Poisson log-linear \code{glm}.  \code{update} refits
  with other margins, a list or a formula that may refer to the model's
  own (\code{~ . - A:B}).  \code{anova} tests nested models of one table
  in the order given, each against the one before it, and the last
  against the saturated model, by the difference of their \eqn{G^2}{G2}
  on the difference of their degrees of freedom.

  The print method shows the model, the shape of the table, how the fit
  ended, how close its margins came to those of \code{x}, and the two
  statistics with their degrees of freedom and upper chi-squared tail
  probabilities; \code{summary} adds the call, the model's formula and the
  parameters.
}
\value{
  A list of class \code{"gandrel_table"} with components
  \item{fit}{the fitted table, an array with the dim and dimnames of
    \code{x}.}
  \item{lrt}{the likelihood-ratio statistic \eqn{G^2}{G2}.}
  \item{pearson}{Pearson's statistic \eqn{X^2}{X2}.}
  \item{df}{the degrees of freedom (0 for a table without cells).}
  \item{margin}{the margins as \code{loglin} gives them: dimension names
    where the dimensions are named, else numbers.}
  \item{param}{with \code{param = TRUE}, the log-linear parameters.}
  \item{converged, niter, iterations, criterion, margin_error}{as
    \code{\link{gandrel_rake}} returns them.}
  \item{observed, sets, call}{the counts, the margins as sorted dimension
    numbers, and the call.}
}
\seealso{
  \code{\link{gandrel}}, \code{\link{gandrel_rake}};
  \code{\link[stats]{loglin}}, \code{\link[MASS]{loglm}}.
}
\examples{
g <- gandrel_table(UCBAdmissions, threads = 1)
g
## The same statistics from loglin:
l <- loglin(UCBAdmissions, list(c(1, 2), c(1, 3), c(2, 3)), fit = TRUE,
            print = FALSE)
c(g$lrt - l$lrt, g$pearson - l$pearson, g$df - l$df)

## A four-way model: Survived associated with each of the others, which
## are associated among themselves.
t4 <- gandrel_table(Titanic, ~ Class * Sex * Age + Class * Survived +
                      Sex * Survived + Age * Survived, threads = 1)
t4
## The parameters, as loglin(param = TRUE) gives them.
coef(gandrel_table(HairEyeColor, ~ Hair * Eye + Sex))$Hair.Eye
## Nested models: anova and update.
t3 <- update(t4, ~ . - Age:Survived)
anova(t3, t4)
round(residuals(t4, "pearson")[, , "Adult", "Yes"], 2)
c(AIC(t3), AIC(t4))

## A collapse of Titanic with sampling zeros.
gandrel_table(margin.table(Titanic, c(1, 3, 4)), threads = 2)
}
\keyword{models}
\keyword{htest}
