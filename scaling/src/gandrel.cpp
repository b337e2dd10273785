// gandrel.cpp: iterative proportional scaling of a three-way array to its
// (i, j), (i, k) and (j, k) margins, in place.
//
// One iteration is three passes.  Pass 1 multiplies the cells of each (i, j)
// group by f1(i, j) = margin_ij(i, j) / sum_k fit(i, j, k), pass 2 those of
// each (i, k) group by f2(i, k) = margin_ik(i, k) / sum_j fit(i, j, k), pass 3
// those of each (j, k) group by f3(j, k) = margin_jk(j, k) / sum_i fit(i, j, k),
// each pass summing the array as the one before left it.  The iteration has
// converged when N |change| < tol in every one of the N cells.
//
// Two orders decide the last digits, and both are kept: every group is summed
// one addition at a time from 0.0, in ascending order of its summed index, and
// a cell is rescaled as ((c f1) f2) f3, rounded after each factor.  Nothing
// else is fixed, so the loops are laid out for memory traffic instead:
//
//  - the groups of passes 2 and 3 lie inside one k slab (the I x J cells that
//    share k), so passes 2 and 3 and the test run slab by slab while the slab
//    is in cache: one sweep sums the pass-2 groups, and then, a few columns at
//    a time, one sweep sums the pass-3 groups and a last one rescales, tests
//    and stores the cells;
//  - a rescaled value is never stored between passes: it is recomputed from
//    the value the cell had at the start of the iteration by the same products
//    in the same order, so `fit` keeps that value until the last sweep and
//    the test needs no copy of the array;
//  - the last sweep adds every new value into the pass-1 sums of the next
//    iteration, which are thereby summed in ascending k as the slabs go by.
//
// An iteration therefore reads and writes the array once, in memory order.

// The rounding after each product is part of the result: a compiler must not
// fuse a product and a sum into one multiply-add, which rounds only once.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <cmath>    // std::fabs
#include <cstddef>  // std::ptrdiff_t

#include <R_ext/Memory.h>  // R_alloc
#include <R_ext/Print.h>   // Rprintf
#include <R_ext/Utils.h>   // R_CheckUserInterrupt

#include "gandrel.h"

typedef std::ptrdiff_t index_t;

// The factor that takes a group with sum s to its target t.  A sum that is
// not greater than 0 (zero, negative or NaN) gives 0, which holds the group
// at 0 from then on.
static inline double factor(double t, double s)
{
    return s > 0.0 ? t / s : 0.0;
}

// Largest |change| so far; NaN, once seen, is kept, since a NaN change fails
// the test whatever the other cells do.
static inline double widen(double widest, double d)
{
    return (d > widest || d != d) ? d : widest;
}

// Pass-1 sums of the starting array: sums[i + I j] = sum over ascending k.
static void sums_over_k(index_t IJ, index_t K, const double *fit, double *sums)
{
    for (index_t m = 0; m < IJ; ++m)
        sums[m] = 0.0;
    for (index_t k = 0; k < K; ++k) {
        const double *slab = fit + IJ * k;
        for (index_t m = 0; m < IJ; ++m)
            sums[m] += slab[m];
    }
}

// Pass 3, the test and the store for the B adjacent columns j0 .. j0 + B - 1
// of one slab.  cell(i) after passes 1 and 2 is (cell(i) f1(i)) f2(i).  The B
// column sums run side by side as B independent chains of additions, each in
// ascending i.  The new values are also added into next, the pass-1 sums of
// the next iteration.
template <int B, bool Report>
static inline void columns(index_t I, index_t j0, double *slab, const double *f1,
                           const double *f2, const double *target, double *scale,
                           double *next, double N, double tol, int &pass,
                           double &widest)
{
    double *cell[B];
    const double *g[B];
    double s[B], f3[B];
    for (int b = 0; b < B; ++b) {
        cell[b] = slab + I * (j0 + b);
        g[b] = f1 + I * (j0 + b);
        s[b] = 0.0;
    }
    for (index_t i = 0; i < I; ++i)
        for (int b = 0; b < B; ++b)
            s[b] += (cell[b][i] * g[b][i]) * f2[i];
    for (int b = 0; b < B; ++b) {
        f3[b] = factor(target[b], s[b]);
        scale[b] = f3[b] * scale[b];
    }
    for (int b = 0; b < B; ++b) {
        double *c = cell[b], *acc = next + I * (j0 + b);
        const double *h = g[b];
        const double f = f3[b];
        for (index_t i = 0; i < I; ++i) {
            const double old = c[i];
            const double now = ((old * h[i]) * f2[i]) * f;
            const double d = std::fabs(now - old);
            pass &= (N * d < tol);
            if (Report)
                widest = widen(widest, d);
            c[i] = now;
            acc[i] += now;
        }
    }
}

// One iteration after its pass-1 factors f1 are known.  sums_ij must be
// zero on entry and holds the pass-1 sums of the new array on return.
// Returns the outcome of the test; widest gets max |change| when Report.
template <bool Report>
static int iterate(index_t I, index_t J, index_t K, double *fit, const double *f1,
                   const double *margin_ik, const double *margin_jk, double *scale_ik,
                   double *scale_jk, double *f2, double *sums_ij, double N,
                   double tol, double &widest)
{
    const index_t IJ = I * J;
    int pass = 1;
    widest = 0.0;
    for (index_t k = 0; k < K; ++k) {
        double *slab = fit + IJ * k;

        // Pass 2: sum over ascending j of each (i, k) group, then its factor
        // (f2 holds first the sums, then the factors).
        for (index_t i = 0; i < I; ++i)
            f2[i] = 0.0;
        for (index_t j = 0; j < J; ++j) {
            const double *cell = slab + I * j, *g = f1 + I * j;
            for (index_t i = 0; i < I; ++i)
                f2[i] += cell[i] * g[i];
        }
        for (index_t i = 0; i < I; ++i) {
            f2[i] = factor(margin_ik[i + I * k], f2[i]);
            scale_ik[i + I * k] = f2[i] * scale_ik[i + I * k];
        }

        // Pass 3 and the test, four columns at a time.
        const double *target = margin_jk + J * k;
        double *scale = scale_jk + J * k;
        index_t j = 0;
        for (; j + 4 <= J; j += 4)
            columns<4, Report>(I, j, slab, f1, f2, target + j, scale + j, sums_ij,
                               N, tol, pass, widest);
        for (; j < J; ++j)
            columns<1, Report>(I, j, slab, f1, f2, target + j, scale + j, sums_ij,
                               N, tol, pass, widest);
    }
    return pass;
}

extern "C" void gandrel(const int *ni, const int *nj, const int *nk,
                        const double *margin_ij, const double *margin_ik,
                        const double *margin_jk, double *fit, double *scale_ij,
                        double *scale_ik, double *scale_jk, const double *tol,
                        const int *maxiter, int *converged, int *niter,
                        const int *verbose)
{
    const index_t I = *ni, J = *nj, K = *nk, IJ = I * J;
    const double N = (double) (I * J * K);

    // Workspace: the pass-1 factors, the pass-1 sums (of the array as it
    // stands, for the next iteration's factors) and the pass-2 sums and
    // factors of the slab in hand.
    double *f1 = (double *) R_alloc(IJ, sizeof(double));
    double *sums_ij = (double *) R_alloc(IJ, sizeof(double));
    double *f2 = (double *) R_alloc(I, sizeof(double));

    int iter = 0;
    if (*maxiter > 0) {
        sums_over_k(IJ, K, fit, sums_ij);
        for (;;) {
            R_CheckUserInterrupt();

            // Pass 1: its factors come from the sums left by the last
            // iteration; the sums are cleared to collect this one's.
            for (index_t m = 0; m < IJ; ++m) {
                f1[m] = factor(margin_ij[m], sums_ij[m]);
                scale_ij[m] = f1[m] * scale_ij[m];
                sums_ij[m] = 0.0;
            }

            double widest;
            const int pass = *verbose
                ? iterate<true>(I, J, K, fit, f1, margin_ik, margin_jk, scale_ik,
                                scale_jk, f2, sums_ij, N, *tol, widest)
                : iterate<false>(I, J, K, fit, f1, margin_ik, margin_jk, scale_ik,
                                 scale_jk, f2, sums_ij, N, *tol, widest);
            *converged = pass;

            // The criterion is N max |change|, the number that the test holds
            // against tol: the iteration converged exactly when it is below
            // tol.  NaN when some change is NaN; 0 for an array without cells.
            if (*verbose) {
                Rprintf("\nIteration %d", iter);
                Rprintf("\tCriterion: %g ", N * widest);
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
