// gandrel.cpp: the .C routine `gandrel`, iterative proportional scaling of a
// three-way array to its (i, j), (i, k) and (j, k) margins, in place: the fit
// routine of fit.cpp on R's thread alone, without its record of criteria.
//
// The iteration has converged when N |change| < tol in every one of the N
// cells; the progress line reports N max |change|, the number that the test
// holds against tol.

#include "gandrel.h"
#include "gandrel_fit.h"

extern "C" void gandrel(const int *ni, const int *nj, const int *nk,
                        const double *margin_ij, const double *margin_ik,
                        const double *margin_jk, double *fit, double *scale_ij,
                        double *scale_ik, double *scale_jk, const double *tol,
                        const int *maxiter, int *converged, int *niter,
                        const int *verbose)
{
    gandrel_problem p = {};
    p.ni = *ni;
    p.nj = *nj;
    p.nk = *nk;
    p.margin_ij = margin_ij;
    p.margin_ik = margin_ik;
    p.margin_jk = margin_jk;
    p.tol = *tol;
    p.maxiter = *maxiter;
    p.verbose = *verbose;
    p.threads = 1;
    p.crit_len = 0;
    p.fit = fit;
    p.scale_ij = scale_ij;
    p.scale_ik = scale_ik;
    p.scale_jk = scale_jk;
    p.converged = *converged;
    p.criterion = nullptr;
    gandrel_fit(&p);
    *converged = p.converged;
    *niter = p.niter;
}
