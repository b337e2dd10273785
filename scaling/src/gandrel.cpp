// gandrel.cpp: the .C routine `gandrel`, iterative proportional scaling of a
// three-way array to its (i, j), (i, k) and (j, k) margins, in place, on R's
// thread: the loop of iterations, the convergence test and the progress
// report, over the fused iteration of passes.cpp.
//
// The iteration has converged when N |change| < tol in every one of the N
// cells; the progress line reports N max |change|, the number that the test
// holds against tol.

#include <cmath>  // NAN

#include <R_ext/Memory.h>  // R_alloc
#include <R_ext/Print.h>   // Rprintf
#include <R_ext/Utils.h>   // R_CheckUserInterrupt

#include "gandrel.h"
#include "passes.h"

extern "C" void gandrel(const int *ni, const int *nj, const int *nk,
                        const double *margin_ij, const double *margin_ik,
                        const double *margin_jk, double *fit, double *scale_ij,
                        double *scale_ik, double *scale_jk, const double *tol,
                        const int *maxiter, int *converged, int *niter,
                        const int *verbose)
{
    const index_t I = *ni, J = *nj, K = *nk, IJ = I * J;
    const double N = (double) (I * J * K);

    // Workspace, taken once: the pass-1 factors and sums, and one thread's
    // scratch for the slabs.
    const Fit w = {I, J, K, IJ, margin_ij, margin_ik, margin_jk, fit,
                   scale_ij, scale_ik, scale_jk,
                   (double *) R_alloc(IJ, sizeof(double)),
                   (double *) R_alloc(IJ, sizeof(double))};
    const Scratch s = scratch_in((double *) R_alloc(scratch_length(I), sizeof(double)), I);

    int iter = 0;
    if (*maxiter > 0) {
        sum_over_k(w, 0, IJ);
        for (;;) {
            R_CheckUserInterrupt();

            const Moves moves = fused_iteration(w, s);

            // NaN when some change is NaN, 0 for an array without cells,
            // which passes whatever tol is.
            const double criterion = moves.unordered ? NAN : N * moves.widest;
            const int pass = N == 0.0 || criterion < *tol;
            *converged = pass;
            if (*verbose) {
                Rprintf("\nIteration %d", iter);
                Rprintf("\tCriterion: %g ", criterion);
            }
            if (pass) {
                if (*verbose)
                    Rprintf("\nConverged.\n");
                break;
            }
            if (++iter >= *maxiter)
                break;
        }
    }
    *niter = iter;
}
