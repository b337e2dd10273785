// shared_hald.cpp: the Hald approximation of the beta-binomial distribution
// function, which both tiers use.
//
//   P(X <= x) ~ I_t(alpha, beta) + b(t; alpha, beta) (1 + alpha - (alpha + beta) t) / (2 n),
//   t = x / n,
//
// with I_t the beta distribution function and b the beta density.  It takes
// any real x, which the continuous quantile search relies on.  The series
// also has a term of order 1 / n^2; it carries a weight of 0 here, so it is
// left out: with it, zero times an infinite polynomial or 0 / 0 at t (1 - t)
// = 0 would turn finite values into NaN and change nothing else.
#include "shared.h"

#include <R.h>
#include <Rmath.h>
#undef beta  // Rmath's beta function; here beta is always the shape parameter

// x = 0 gives exactly 0 and x = n exactly 1 (x = 0 is tested first, so n = 0,
// x = 0 gives 0).  Both are exact comparisons; a NaN x goes on to R's beta
// functions.  The value is not clamped to [0, 1].
extern "C" double _p_korvex_hald(double x, double n, double alpha, double beta)
{
    if (x == 0) return 0;
    if (x == n) return 1;
    const double t = x / n;
    const double D = Rf_dbeta(t, alpha, beta, 0);
    // C1 = ((((1 + alpha) - (alpha + beta) t) 0.5) D) / n, in this grouping.
    const double C1 = (((1 + alpha) - (alpha + beta) * t) * 0.5 * D) / n;
    const double P = Rf_pbeta(t, alpha, beta, 1, 0);
    return P + C1;
}
