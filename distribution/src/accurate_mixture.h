// accurate_mixture.h: the lower tail of the beta-binomial distribution from its
// mixing identity, in a time that does not grow with the size (accurate_mixture.cpp).
//
// Y ~ BetaBinomial(n, a, b).  Nothing here calls R but its mathematics
// library (pbeta, dbeta), so compiled callers are never longjmp'ed.
#ifndef MORVANE_ACCURATE_MIXTURE_H
#define MORVANE_ACCURATE_MIXTURE_H

#include "shared.h"  // first: the floating-point contract of the whole library


// The relative error the series of accurate_mixture.cpp is held to, by its bound,
// on P (and so, absolutely, on ln P): mixture_tol max(1, |ln P|).
constexpr double mixture_tol = 1e-16;

// What a series gives for one case.
struct mixture_value {
    double lp;     // ln P(Y <= k)
    double bound;  // the bound on its relative truncation error
    int terms;     // terms summed
    int route;     // 1: E[I_Q(a, b)], Q ~ Beta(k + 1, n - k); 2: the roles swapped
};

// ln P(Y <= k) for a whole k with 0 <= k < n, n a whole number up to 2^53
// and shapes positive and finite: true with the value in *v when the bound
// shows the series within mixture_tol max(1, |ln P|) of the truth, false
// (with *v holding what was found, NaN when nothing was) when it does not.
bool korvex_mixture_lower(double n, double a, double b, double k, mixture_value *v);

// Counts from which a direct sum is long enough for the series to pay.
constexpr double mixture_from = 65536;

#endif
