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
//    share k), so passes 2 and 3 and the test run slab by slab: once slab k's
//    pass-2 sums are complete, its columns are finished four at a time, one
//    sweep forming (c f1) f2 in a small buffer while taking the pass-3 sums,
//    a second one applying f3, measuring the change and storing the cell;
//  - the pass-2 sums of slab k + 1 are taken in that second sweep, column j
//    of slab k + 1 with column j of slab k, so that the next slab streams in
//    while the one in hand is worked on;
//  - the array itself is written only by that last sweep: c f1 and (c f1) f2
//    are formed again from the stored c wherever they are needed, by the same
//    products in the same order, so `fit` holds the values of the start of the
//    iteration until then and the test needs no copy of the array;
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

#include <cmath>    // std::fabs, std::isfinite, NAN
#include <cstddef>  // std::ptrdiff_t

#include <R_ext/Memory.h>  // R_alloc
#include <R_ext/Print.h>   // Rprintf
#include <R_ext/Utils.h>   // R_CheckUserInterrupt

#include "gandrel.h"

typedef std::ptrdiff_t index_t;

// The factor that takes a group with sum s to its target t.  A sum that is
// not greater than 0 (zero, negative or NaN) gives 0, which holds a group of
// finite cells at 0 from then on.
static inline double factor(double t, double s)
{
    return s > 0.0 ? t / s : 0.0;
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

// Adds the column j of a slab, as pass 1 leaves it, into the pass-2 sums:
// sums[i] += cell(i, j) f1(i, j).  Called for ascending j.
static inline void add_column(index_t I, const double *cells, const double *f1,
                              double *sums)
{
    for (index_t i = 0; i < I; ++i)
        sums[i] += cells[i] * f1[i];
}

// How far the cells moved in one iteration.  Since rounding is monotone,
// N |change| < tol holds in every cell exactly when it holds for the largest
// |change|, so the test needs only that maximum and whether some change was
// NaN.
struct Moves {
    double widest;  // max |change| over the cells whose change is a number
    int unordered;  // some change is NaN
};

// What the sweeps over slab k share.
struct Slab {
    index_t I, J, k;
    double *cells;           // slab k of the array
    const double *ahead;     // slab k + 1, or null when k is the last
    const double *f1;        // pass-1 factors, I x J
    const double *f2;        // pass-2 factors of slab k, I
    double *sums_ahead;      // pass-2 sums of slab k + 1, being collected, I
    const double *margin_jk;
    double *scale_jk;
    double *passed;          // four columns after passes 1 and 2, 4 I
    double *sums_ij;         // pass-1 sums of the next iteration, I x J
};

// The last sweep over column j, whose values after passes 1 and 2 are in
// `passed` and whose pass-3 factor is f3: cell(i) = passed(i) f3, the change
// measured, and the new value added into the pass-1 sums of the next
// iteration.  With Ahead, the sweep also adds column j of slab k + 1 into
// that slab's pass-2 sums, so that the next slab streams in, one sequential
// read, while this one is worked on.  With Careful, it also notes a change
// that is NaN.
template <bool Ahead, bool Careful>
static inline void finish_sweep(const Slab &w, index_t j, const double *passed,
                                double f3, Moves &moves)
{
    const index_t I = w.I;
    double *cell = w.cells + I * j, *next = w.sums_ij + I * j;
    const double *g = w.f1 + I * j;
    const double *a = Ahead ? w.ahead + I * j : g;
    double *sums = w.sums_ahead;
    double widest = moves.widest;
    int unordered = 0;
    for (index_t i = 0; i < I; ++i) {
        const double now = passed[i] * f3;
        const double d = std::fabs(now - cell[i]);
        widest = d > widest ? d : widest;
        if (Careful)
            unordered |= d != d;
        cell[i] = now;
        next[i] += now;
        if (Ahead)
            sums[i] += a[i] * g[i];
    }
    moves.widest = widest;
    moves.unordered |= unordered;
}

// Pass 3 for column j, whose sum after pass 2 is s, and its last sweep.
//
// A change can be NaN only where some value is not finite.  When s and f3 are
// finite, so is every term of s (an infinite or NaN term would have made s
// infinite or NaN for good), hence every cell before the iteration, and the
// new values are finite or infinite: no change is NaN, and the column skips
// that test.
template <bool Ahead>
static inline void finish_column(const Slab &w, index_t j, const double *passed,
                                 double s, Moves &moves)
{
    const index_t m = j + w.J * w.k;
    const double f3 = factor(w.margin_jk[m], s);
    w.scale_jk[m] = f3 * w.scale_jk[m];
    if (std::isfinite(s) && std::isfinite(f3))
        finish_sweep<Ahead, false>(w, j, passed, f3, moves);
    else
        finish_sweep<Ahead, true>(w, j, passed, f3, moves);
}

// Columns j0 .. j0 + 3 of the slab: their values after passes 1 and 2,
// (cell f1) f2, go to `passed` while their pass-3 sums are taken, the four
// side by side as independent chains of additions, each in ascending i.
template <bool Ahead>
static void four_columns(const Slab &w, index_t j0, Moves &moves)
{
    const index_t I = w.I;
    const double *c0 = w.cells + I * j0, *c1 = c0 + I, *c2 = c1 + I, *c3 = c2 + I;
    const double *g0 = w.f1 + I * j0, *g1 = g0 + I, *g2 = g1 + I, *g3 = g2 + I;
    const double *f2 = w.f2;
    double *p0 = w.passed, *p1 = p0 + I, *p2 = p1 + I, *p3 = p2 + I;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (index_t i = 0; i < I; ++i) {
        const double e = f2[i];
        const double v0 = (c0[i] * g0[i]) * e, v1 = (c1[i] * g1[i]) * e,
                     v2 = (c2[i] * g2[i]) * e, v3 = (c3[i] * g3[i]) * e;
        p0[i] = v0;
        p1[i] = v1;
        p2[i] = v2;
        p3[i] = v3;
        s0 += v0;
        s1 += v1;
        s2 += v2;
        s3 += v3;
    }
    finish_column<Ahead>(w, j0, p0, s0, moves);
    finish_column<Ahead>(w, j0 + 1, p1, s1, moves);
    finish_column<Ahead>(w, j0 + 2, p2, s2, moves);
    finish_column<Ahead>(w, j0 + 3, p3, s3, moves);
}

// The same for the one column j.
template <bool Ahead>
static void one_column(const Slab &w, index_t j, Moves &moves)
{
    const index_t I = w.I;
    const double *c = w.cells + I * j, *g = w.f1 + I * j, *f2 = w.f2;
    double *p = w.passed;
    double s = 0.0;
    for (index_t i = 0; i < I; ++i) {
        const double v = (c[i] * g[i]) * f2[i];
        p[i] = v;
        s += v;
    }
    finish_column<Ahead>(w, j, p, s, moves);
}

// Passes 3 and the last sweep over every column of the slab, in ascending j.
template <bool Ahead>
static void columns(const Slab &w, Moves &moves)
{
    index_t j = 0;
    for (; j + 4 <= w.J; j += 4)
        four_columns<Ahead>(w, j, moves);
    for (; j < w.J; ++j)
        one_column<Ahead>(w, j, moves);
}

// One iteration after pass 1, whose factors are f1, slab by slab.  sums_ij
// must be 0 on entry and holds the pass-1 sums of the new array on return;
// f2 and f2_ahead hold I values each, `passed` 4 I.
static Moves slabs(index_t I, index_t J, index_t K, double *fit, const double *f1,
                   const double *margin_ik, const double *margin_jk, double *scale_ik,
                   double *scale_jk, double *f2, double *f2_ahead, double *passed,
                   double *sums_ij)
{
    const index_t IJ = I * J;
    Moves moves = {0.0, 0};
    if (K > 0) {
        for (index_t i = 0; i < I; ++i)
            f2[i] = 0.0;
        for (index_t j = 0; j < J; ++j)
            add_column(I, fit + I * j, f1 + I * j, f2);
    }
    for (index_t k = 0; k < K; ++k) {
        // Pass 2 for slab k, whose sums are complete.
        for (index_t i = 0; i < I; ++i) {
            f2[i] = factor(margin_ik[i + I * k], f2[i]);
            scale_ik[i + I * k] = f2[i] * scale_ik[i + I * k];
            f2_ahead[i] = 0.0;
        }
        double *cells = fit + IJ * k;
        const Slab w = {I, J, k, cells, k + 1 < K ? cells + IJ : nullptr, f1, f2,
                        f2_ahead, margin_jk, scale_jk, passed, sums_ij};
        if (w.ahead)
            columns<true>(w, moves);
        else
            columns<false>(w, moves);

        double *t = f2;
        f2 = f2_ahead;
        f2_ahead = t;
    }
    return moves;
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

    // Workspace, taken once: the pass-1 factors; the pass-1 sums of the
    // array as it stands, for the next iteration's factors; the pass-2
    // factors of the slab in hand and the pass-2 sums of the next one; four
    // columns after passes 1 and 2.
    double *f1 = (double *) R_alloc(IJ, sizeof(double));
    double *sums_ij = (double *) R_alloc(IJ, sizeof(double));
    double *f2 = (double *) R_alloc(I, sizeof(double));
    double *f2_ahead = (double *) R_alloc(I, sizeof(double));
    double *passed = (double *) R_alloc(4 * I, sizeof(double));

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

            const Moves moves = slabs(I, J, K, fit, f1, margin_ik, margin_jk,
                                      scale_ik, scale_jk, f2, f2_ahead, passed,
                                      sums_ij);

            // The criterion is N max |change|, the number that the test holds
            // against tol: NaN when some change is NaN, 0 for an array
            // without cells, which passes whatever tol is.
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
