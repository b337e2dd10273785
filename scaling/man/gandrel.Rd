\name{gandrel}
\alias{gandrel}
\alias{gandrel_threads}
\title{Three-Way Iterative Proportional Scaling}
\description{
  Fits a three-way array to three two-way margins by iterative proportional
  scaling, and accumulates the factors applied to each margin cell.
  \code{gandrel_threads} says how many threads a fit runs on by default.
}
\usage{
gandrel(start, margin_ij, margin_ik, margin_jk,
        scale_ij = 1, scale_ik = 1, scale_jk = 1,
        tol = NULL, maxiter = 100L, verbose = FALSE,
        threads = gandrel_threads())

gandrel_threads(verbose = FALSE)
}
\arguments{
  \item{start}{a numeric (double or integer) three-way array of starting
    values, with dim \code{c(I, J, K)}, holding finite numbers
    \eqn{\ge 0}{>= 0}; a negative, missing or infinite cell is an error.}
  \item{margin_ij, margin_ik, margin_jk}{the target margins: numeric
    matrices with dim \code{c(I, J)}, \code{c(I, K)} and \code{c(J, K)},
    holding finite numbers \eqn{\ge 0}{>= 0}.  The sums of the fit over
    the third, the second and the first index are scaled to them.  A vector
    without a dim of the same length is taken as such a matrix, in
    column-major order.  A matrix whose dim (or, for a square one, whose
    dimnames) fit only the other way round is an error, as are two margins
    whose dims or dimnames are those of each other's places; the message
    names them.}
  \item{scale_ij, scale_ik, scale_jk}{starting values of the accumulated
    scaling factors, given like the margins or as a single number for every
    cell.}
  \item{tol}{the convergence tolerance: \code{NULL} (the default) for
    \eqn{10^{-10}}{1e-10} times the grand total of the targets, or a single
    number; see \sQuote{Convergence}.}
  \item{maxiter}{a single whole number \eqn{\ge 0}{>= 0}, the iteration
    limit.}
  \item{verbose}{\code{TRUE} to print a progress line per iteration; for
    \code{gandrel_threads}, to print the count and where it came from.}
  \item{threads}{a single whole number \eqn{\ge 1}{>= 1}, the number of
    threads the fit runs on; never more than the processors that the
    process may use nor than \env{OMP_THREAD_LIMIT} allows (a larger count
    is held to that, with a message once a session), 1 where the package
    was built without OpenMP, and 1 in a child process forked after the
    package was loaded (as by \code{\link[parallel]{mclapply}}), where
    OpenMP's threads are not to be had.  The results do not depend on it, to the last bit.
    When it is not given, the default is held to one thread per 100,000
    cells of the array, since a team costs more than it saves on small
    arrays.}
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
  whatever its target.

  The fit does not depend on the scale of \code{start}: a start whose
  largest cell lies below \eqn{2^{-600}}{2^-600} or above
  \eqn{2^{600}}{2^600} is fitted from its multiple by the power of two that
  brings that cell between 1 and 2 (an exact multiplication), so that the
  factors of the first pass neither overflow nor underflow; \code{fit} and
  \code{criterion} are those of the multiple, and \code{scale_ij} is taken
  back to \code{start}.

  The result is allocated once and filled by the first iteration, which
  reads a start of doubles where it lies and checks it on the way (a start
  of integers, or one to be taken at a multiple, is first copied into the
  result by the team of threads).  The sums that \code{margin_error} and the
  checks of the targets need are taken in compiled code, each in a fixed
  order, so that they too do not depend on the thread count; the fit's
  margins are taken by the iteration that looks likely to be the last as it
  stores the cells, else in a pass of their own.

  On Linux, a result of 4 MB or more takes the memory of the last such
  result that R freed when its size fits, so that fits in a loop do not pay
  the system for fresh pages each time: the memory of that one freed result
  stays mapped in the process, marked free for the kernel to take back
  should it run short, until the next large result takes it or one of
  another size hands it back.

  Started from an array of ones with the margins of a positive table, the
  fit is that of the log-linear model without three-way interaction, as
  \code{\link[stats]{loglin}(table, list(c(1, 2), c(1, 3), c(2, 3)), fit = TRUE)}
  computes it; \code{\link{gandrel_table}} fits that model to a table and
  gives its test statistics.

  \subsection{Targets that no table has}{
    Before fitting, the one-way totals that two margins share are compared:
    the \eqn{i} totals of \code{margin_ij} and \code{margin_ik} (their sums
    over \eqn{j} and over \eqn{k}), the \eqn{j} totals of \code{margin_ij}
    and \code{margin_jk}, the \eqn{k} totals of \code{margin_ik} and
    \code{margin_jk}, and the three grand totals.  Where two of them differ
    by more than a relative \eqn{10^{-8}}{1e-8} (\eqn{|a - b| / \max(a, b)}{|a - b| / max(a, b)}),
    no array has all three margins: the fit is run all the same, one
    warning names the totals that disagree and the largest relative
    difference, and \code{converged} is \code{FALSE}, although the iterations
    may settle and pass the test; \code{margin_error} then shows how far the
    fit is from the targets.
  }

  \subsection{Convergence}{
    An iteration has converged when every one of the
    \eqn{N = IJK}{N = I*J*K} cells has moved by less than \code{tol / N},
    that is when the criterion \eqn{N \max |change|}{N * max |change|} is
    below \code{tol}.  Iterations are numbered from 0.  The fit stops after
    the first iteration that passes the test, or after \code{maxiter}
    iterations.  A \code{tol} of 0 or less is never met by an array with
    cells, so the fit then runs \code{maxiter} iterations; an array without
    cells passes at once.

    Since the change is multiplied by \eqn{N}, a fixed \code{tol} asks less
    and less of each cell as the table grows, until no cell can move by less
    than its rounding and the fit never converges.  The default,
    \eqn{10^{-10}}{1e-10} times the grand total \eqn{T} of the targets (the
    largest of the three when they differ), scales with the table: it asks
    every cell to move by less than \eqn{10^{-10}}{1e-10} of the average
    cell \eqn{T / N}, whatever the size and the scale of the counts.  The
    rounding of a cell is some \eqn{10^{-16}}{1e-16} of its value, so the
    test can be met unless a cell holds more than about \eqn{10^5}{1e5}
    times the average; at that point the fit's margins are within about
    \eqn{10^{-10}}{1e-10} of an average margin cell of their targets.  When
    every target is 0 the default is the smallest positive double, which
    the fit meets once it has fallen to 0.
  }

  \subsection{Dimnames}{
    The fit takes the dimnames of \code{start}, index by index; where
    \code{start} gives an index no labels (or no name), those of a margin
    over that index are taken.  Labels or names of the same index that
    differ between \code{start} and a margin, or between two margins, are an
    error.
  }

  \subsection{Threads}{
    \code{gandrel_threads()} is the one place where the default thread count
    is decided: the option \code{gandrel.threads} when it is set, else the
    environment variable \env{OMP_NUM_THREADS} (its first number), else half
    the cores that \code{\link[parallel]{detectCores}} finds (at least 1);
    never more than those cores, nor than \env{OMP_THREAD_LIMIT}.  A value
    of the option or of either variable that is not a whole number
    \eqn{\ge 1}{>= 1} is ignored, with a warning that names it, once a
    session.  \code{gandrel_threads(verbose = TRUE)} prints the count, where
    it came from, and the settings it read.  Small arrays gain nothing from
    more than one thread.
  }

  With \code{verbose = TRUE}, each iteration prints a line
  \samp{Iteration m} followed by a tab and \samp{Criterion: x}, where
  \eqn{x} is that iteration's element of \code{criterion} (shown as
  \samp{nan} when it is \code{NaN}); the line \samp{Converged.} follows the
  iteration that passed the test.
}
\value{
  For \code{gandrel}, a list with components
  \item{fit}{the fitted array, with the dim of \code{start} and the dimnames
    described under \sQuote{Dimnames}.}
  \item{scale_ij, scale_ik, scale_jk}{the accumulated scaling factors, as
    matrices with dim \code{c(I, J)}, \code{c(I, K)} and \code{c(J, K)} and
    the matching dimnames of the fit: each starting value multiplied by
    every factor applied to its group.}
  \item{converged}{\code{TRUE} when the fitted margins match the targets:
    the last iteration passed the convergence test, the targets agree, and
    \code{margin_error} is at most \eqn{\sqrt{tol / T}}{sqrt(tol / T)},
    \eqn{T} the total of \code{margin_ij} (\eqn{10^{-5}}{1e-5} with the
    default \code{tol}; 0 when \eqn{T} or \code{tol} is not positive).
    Otherwise \code{FALSE}, with one warning that says why: the first margin
    cell that no fit from \code{start} can reach (a positive target whose
    group of start cells is all 0), or that the margins were not reached in
    \code{maxiter} iterations, or that the iterations settled short of them
    (as they do, slowly, on counts whose model has no fit with every cell
    positive), or that the targets disagree (see \sQuote{Targets that no
    table has}).  No iteration (\code{maxiter = 0}) gives \code{FALSE}
    without a warning.}
  \item{niter}{an integer: the number of the iteration that passed the
    test, which is one less than the iterations run (so 0 when the first one
    passed), or \code{maxiter} when the limit stopped the fit.}
  \item{iterations}{an integer: the number of iterations run.}
  \item{criterion}{a double vector with one element per iteration run, in
    order: that iteration's \eqn{N \max |change|}{N * max |change|}, the
    number the test compares with \code{tol} and the progress line prints
    (\code{NaN} when some change is not a number, 0 for an array without
    cells).  \code{numeric(0)} when \code{maxiter = 0}; only the first
    \eqn{10^6}{1e6} iterations are kept.  Its length is \code{niter + 1}
    when the test passed and \code{niter} otherwise.}
  \item{margin_error}{the largest relative deviation
    \eqn{|s - t| / t}{|s - t| / t} of a sum \eqn{s} of the fit from its
    target \eqn{t}, over the cells of the three margins (0 where \eqn{s =
    t}, \code{Inf} where \eqn{t = 0 < s}).}
  For \code{gandrel_threads}, the thread count, an integer \eqn{\ge 1}{>= 1}.
}
\seealso{
  \code{\link{gandrel_table}} for the model of no three-way interaction on
  a table of counts; \code{\link[stats]{loglin}}, which fits this and other
  log-linear models of any number of ways.
}
\examples{
op <- options(gandrel.threads = 2)  # the default thread count from here on
x <- array(c(12, 7, 5, 9, 4, 11, 8, 6, 10, 3, 7, 5), dim = c(2, 3, 2))
r <- gandrel(array(1, dim(x)), apply(x, c(1, 2), sum),
             apply(x, c(1, 3), sum), apply(x, c(2, 3), sum))
r$converged
r$niter            # the iteration that passed, numbered from 0
r$criterion        # one number per iteration run
r$margin_error
round(r$fit, 3)

## The fit keeps the margins it was scaled to.
all.equal(apply(r$fit, c(1, 3), sum), apply(x, c(1, 3), sum))

## A fixed number of iterations, with a progress line for each.
r3 <- gandrel(array(1, dim(x)), apply(x, c(1, 2), sum),
              apply(x, c(1, 3), sum), apply(x, c(2, 3), sum),
              tol = 0, maxiter = 3, verbose = TRUE)

## Margins that no table has: a warning, and converged is FALSE.
r15 <- gandrel(array(1, dim(x)), apply(x, c(1, 2), sum),
               1.5 * apply(x, c(1, 3), sum), apply(x, c(2, 3), sum))
c(r15$converged, r15$margin_error)

## A start cell of 0 under every cell of a positive target: no fit
## reaches that target, and the warning names it.
s <- array(1, dim(x)); s[1, 2, ] <- 0
rz <- gandrel(s, apply(x, c(1, 2), sum), apply(x, c(1, 3), sum),
              apply(x, c(2, 3), sum))
c(rz$converged, rz$margin_error)

## Threads change the speed, never the result.
gandrel_threads(verbose = TRUE)
identical(gandrel(array(1, dim(x)), apply(x, c(1, 2), sum),
                  apply(x, c(1, 3), sum), apply(x, c(2, 3), sum), threads = 1),
          r)
options(op)
}
\keyword{array}
\keyword{models}
