// accurate_front.h: the .Call routines behind R's korvex_fit and korvex_moments
// (accurate_fit.cpp, accurate_moments.cpp) and a helper of R's d/p/q fronts (accurate_front.cpp), for
// the registration in init.cpp; and pbinom's reading of q, which that helper
// and the exact distribution function's loop (accurate_call.cpp) share.
#ifndef MORVANE_ACCURATE_FRONT_H
#define MORVANE_ACCURATE_FRONT_H

#include "shared.h"  // first, as in every header of the library

// R's SEXP, declared as Rinternals.h declares it.
typedef struct SEXPREC *SEXP;

extern "C" {
// The sufficient statistics of a weighted sample of counts (accurate_fit.cpp).
SEXP korvex_fit_tally_call(SEXP x, SEXP size, SEXP weights, SEXP max_size);
// The log-likelihood and its derivatives on those statistics (accurate_fit.cpp).
SEXP korvex_fit_loglik_call(SEXP A, SEXP B, SEXP N, SEXP par, SEXP deriv);
// Mean, variance, skewness and excess kurtosis, case by case (accurate_moments.cpp).
SEXP korvex_moments_call(SEXP size, SEXP p1, SEXP p2, SEXP prob_form);
// q with every element within 1e-7 below a whole number raised to it (accurate_front.cpp).
SEXP korvex_whole_fuzz_call(SEXP q);
}

#include <cmath>
#include <cstdint>

// Whether pbinom's reading of a q >= 0, floor(q + 1e-7), is past floor(q): q
// within 1e-7 below a whole number (false for NaN and the infinities).  A q
// below 0 stays, as pbinom gives 0 for it before it reads q so.
inline bool korvex_q_raised(double v)
{
    // Below 2^52 floor(v) is the conversion to a whole number w, and
    // floor(v + 1e-7) > w exactly when v + 1e-7 >= w + 1: no library call.
    if (v >= 0 && v < 0x1p52) {
        const double w = (double) (std::int64_t) v;
        return v + 1e-7 >= w + 1;
    }
    return v >= 0 && std::floor(v + 1e-7) > std::floor(v);
}

// q as pkorvex reads it: floor(q + 1e-7) where that is raised, else q itself.
inline double korvex_q_read(double v)
{
    return korvex_q_raised(v) ? std::floor(v + 1e-7) : v;
}

#endif
