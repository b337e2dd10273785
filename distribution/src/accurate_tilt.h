// accurate_tilt.h: the lower tail of a beta-binomial distribution whose low
// end carries a large shape, far below its mean, from the mixing identity
// under a tilted law (accurate_tilt.cpp), in a time that does not grow with
// the size or the shape.
//
// Y ~ BetaBinomial(n, a, b).  Nothing here calls R but its mathematics
// library, so compiled callers are never longjmp'ed.
#ifndef MORVANE_ACCURATE_TILT_H
#define MORVANE_ACCURATE_TILT_H

#include "shared.h"  // first: the floating-point contract of the whole library

// What the tilted series gives for one case.
struct tilt_value {
    double lp;     // ln P(Y <= k)
    double bound;  // the bound on its relative error from truncation
    int terms;     // terms of the series in the tilted law's moments
};

// ln P(Y <= k) for a whole k with 0 < k < n, n a whole number up to 2^53
// and shapes positive and finite: true with the value in *v when the bound
// shows it within tol max(1, |ln P|) of the truth (relative, on P), false
// otherwise (*v then holds what was found, NaN when nothing was).
bool korvex_tilt_lower(double n, double a, double b, double k, double tol, tilt_value *v);

// Whether this series is the one likelier to hold (see korvex_series_lower),
// and whether on the first ground, the beta density's steepness.
bool korvex_tilt_first(double n, double a, double b, double k);
bool korvex_tilt_steep(double n, double a, double b, double k);

// Counts from which a direct sum is long enough for this series to pay for
// a single case, where the law is steep (korvex_tilt_steep); a batch of one
// law shares the blocks of its sums, so only steep laws take it there.
constexpr double tilt_from = 4096;

// ln P(Y <= k) in *lp from whichever series' bound holds within
// mixture_tol max(1, |ln P|), this one or the moment series of
// accurate_mixture.h, trying first the one likelier to: this one where
// the beta density's log changes by more than 4 over a standard deviation of
// W ~ Beta(k + 1, n - k) at its mean x (|(a - 1) / x - (b - 1) / (1 - x)|
// sigma_W > 4), or where its sums
// are short and the moment series' are not (a >= 100, b <= 1000, n - k > 1e4
// and c / a < 0.05 for c = x0 / y0 of the tilted law), the moment series
// elsewhere.  False when neither holds.
bool korvex_series_lower(double n, double a, double b, double k, double *lp);

#endif
