// gandrel.cpp: the .C routine `gandrel`, iterative proportional scaling of a
// three-way array to its (i, j), (i, k) and (j, k) margins, in place: the fit
// routine of fit.cpp on R's thread alone, without its record of criteria.
//
// The iteration has converged when N |change| < tol in every one of the N
// cells; the progress line reports N max |change|, the number that the test
// holds against tol.

#include "gandrel.h"

extern "C" void gandrel(const int *ni, const int *nj, const int *nk,
                        const double *margin_ij, const double *margin_ik,
                        const double *margin_jk, double *fit, double *scale_ij,
                        double *scale_ik, double *scale_jk, const double *tol,
                        const int *maxiter, int *converged, int *niter,
                        const int *verbose)
{
    const int one = 1, none = 0;
    int iterations;
    gandrel_fit(ni, nj, nk, margin_ij, margin_ik, margin_jk, fit, scale_ij, scale_ik,
                scale_jk, tol, maxiter, converged, niter, verbose, &one, nullptr, &none,
                &iterations);
}
