// accurate_front.h: the .Call routines behind R's korvex_fit and korvex_moments
// (accurate_fit.cpp, accurate_moments.cpp) and a helper of R's d/p/q fronts (accurate_front.cpp), for
// the registration in init.cpp.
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

#endif
