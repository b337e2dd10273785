// accurate_smooth.h: the lower tail of a beta-binomial distribution whose
// mass is smooth over many counts (both shapes at least 1, a standard
// deviation in the hundreds or more, the tail's terms far from both ends),
// as an integral with the end corrections of Euler and Maclaurin, in a time
// that does not grow with the size or the shapes (accurate_smooth.cpp).
//
// Y ~ BetaBinomial(n, a, b).  Nothing here calls R but its mathematics
// library, so compiled callers are never longjmp'ed.
#ifndef MORVANE_ACCURATE_SMOOTH_H
#define MORVANE_ACCURATE_SMOOTH_H

#include "shared.h"  // first: the floating-point contract of the whole library

// What the method gives for one case.
struct smooth_value {
    double lp;     // ln P(Y <= k)
    double bound;  // the bound on its relative error from the quadrature, the
                   // corrections left out and the terms dropped
    int masses;    // log masses formed
    int panels;    // panels of the quadrature
    int order;     // M: the corrections up to the derivative of order 2M - 3
};

// ln P(Y <= k) for a whole k with 0 < k < n, n a whole number up to 2^53
// and shapes positive and finite: true with the value in *v when the bound
// shows it within tol max(1, |ln P|) of the truth (relative, on P), false
// otherwise (*v then holds what was found, NaN when nothing was).
bool korvex_smooth_lower(double n, double a, double b, double k, double tol, smooth_value *v);

// Whether the method is worth trying at a whole k: both shapes at least 1,
// a log mass that is concave at k, and a quadrature whose first panel is
// long and whose whole range stays far from both ends, judged from the
// first two derivatives of the log mass at k alone.
bool korvex_smooth_fits(double n, double a, double b, double k);

#endif
