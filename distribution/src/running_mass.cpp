// running_mass.cpp: the beta-binomial mass function of the running-sum tier.
//
//   f(x) = choose(n, x) B(x + alpha, n - x + beta) / B(alpha, beta),  0 <= x <= n.
//
// The order and grouping of every operation below is part of the result:
// other groupings give other last digits.
#include "running.h"

#include <R.h>
#include <Rmath.h>
#include <cmath>
#undef beta  // Rmath's beta function; here beta is always the shape parameter

// ln f(x) = ln choose(n, x) + ln B(x + alpha, n - x + beta) - ln B(alpha, beta),
// written out in ln Gamma and summed in this order.  Evaluated for any x: a
// fractional x gives the gamma-function interpolation, not 0.
extern "C" double _d_korvex(double x, double n, double alpha, double beta)
{
    const double m = n - x;
    double L = Rf_lgammafn(n + 1);
    L = L - Rf_lgammafn(x + 1);
    L = L - Rf_lgammafn(m + 1);
    L = L + Rf_lgammafn(x + alpha);
    L = L + Rf_lgammafn(m + beta);
    L = L - Rf_lgammafn((n + alpha) + beta);
    L = L - Rf_lgammafn(alpha);
    L = L - Rf_lgammafn(beta);
    return exp(Rf_lgammafn(alpha + beta) + L);
}
