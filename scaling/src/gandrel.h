// gandrel.h: the package's compiled routines, as init.cpp registers them.
#ifndef GANDREL_H
#define GANDREL_H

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

// The same fit, with the same results and report, on `threads` threads (at
// least 1, at most omp_get_thread_limit(); 1 in a build without OpenMP).  It
// also writes criterion[t] = N max |change| of iteration t for t < crit_len
// (NaN when a change is NaN, 0 for an array without cells), the number that
// the report prints, and the number of iterations run (0 when maxiter <= 0).
extern "C" void gandrel_fit(const int *ni, const int *nj, const int *nk,
                            const double *margin_ij, const double *margin_ik,
                            const double *margin_jk, double *fit, double *scale_ij,
                            double *scale_ik, double *scale_jk, const double *tol,
                            const int *maxiter, int *converged, int *niter,
                            const int *verbose, const int *threads, double *criterion,
                            const int *crit_len, int *iterations);

#endif
