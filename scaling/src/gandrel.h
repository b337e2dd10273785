// gandrel.h: the package's compiled routines, as init.cpp registers them.
#ifndef GANDREL_H
#define GANDREL_H

#include <Rinternals.h>  // SEXP

// Fits the ni x nj x nk array `fit` in place to margin_ij, margin_ik and
// margin_jk by iterative proportional scaling, multiplying scale_ij, scale_ik
// and scale_jk by the factors applied; writes converged (when an iteration
// ran) and niter, and prints a progress line per iteration when verbose.
extern "C" void gandrel(const int *ni, const int *nj, const int *nk,
                        const double *margin_ij, const double *margin_ik,
                        const double *margin_jk, double *fit, double *scale_ij,
                        double *scale_ik, double *scale_jk, const double *tol,
                        const int *maxiter, int *converged, int *niter,
                        const int *verbose);

// The .Call routines of call.cpp, for the R functions.
extern "C" {
SEXP gandrel_call_fit(SEXP start, SEXP dim, SEXP margins, SEXP scales, SEXP controls,
                      SEXP dimnames);
SEXP gandrel_call_table(SEXP x, SEXP threads);
SEXP gandrel_call_statistics(SEXP x, SEXP fit, SEXP threads);
SEXP gandrel_call_statistics_in(SEXP x, SEXP fit, SEXP threads, SEXP lanes);
SEXP gandrel_call_targets(SEXP margins, SEXP dim, SEXP threads);
SEXP gandrel_call_unreachable(SEXP start, SEXP dim, SEXP margins);
SEXP gandrel_call_thread_cap();
SEXP gandrel_call_result(SEXP release);
}

#endif
