// passes.cpp: the three scaling passes and the convergence test of one
// iteration, over ranges of their groups.
//
// Pass 1 multiplies the cells of each (i, j) group by
// f1(i, j) = margin_ij(i, j) / sum_k fit(i, j, k), pass 2 those of each
// (i, k) group by f2(i, k) = margin_ik(i, k) / sum_j fit(i, j, k), pass 3
// those of each (j, k) group by f3(j, k) = margin_jk(j, k) / sum_i fit(i, j, k),
// each pass summing the array as the one before left it.
//
// Two orders decide the last digits, and both are kept: every group is summed
// one addition at a time from 0.0, in ascending order of its summed index, and
// a cell is rescaled as ((c f1) f2) f3, rounded after each factor.  Nothing
// else is fixed, so the loops are laid out for memory traffic instead:
//
//  - the groups of passes 2 and 3 lie inside one k slab (the I x J cells that
//    share k), so passes 2 and 3 and the test run slab by slab, and a run of
//    slabs is the unit that a thread takes: once slab k's pass-2 sums are
//    complete, its columns are finished four at a time, one sweep forming
//    (c f1) f2 in a small buffer while taking the pass-3 sums, a second one
//    applying f3, measuring the change and storing the cell;
//  - the pass-2 sums of slab k + 1 are taken in that second sweep, column j
//    of slab k + 1 with column j of slab k, so that the next slab streams in
//    while the one in hand is worked on;
//  - the array itself is written only by that last sweep: c f1 and (c f1) f2
//    are formed again from the stored c wherever they are needed, by the same
//    products in the same order, so `fit` holds the values of the start of the
//    iteration until then and the test needs no copy of the array;
//  - the groups of pass 1 run across every slab, so their sums are a range of
//    (i, j) cells summed over k, a separate read of the array; on one thread
//    the last sweep adds every new value into the pass-1 sums of the next
//    iteration instead, in ascending k as the slabs go by, and an iteration
//    reads and writes the array once, in memory order.
//
// Four columns at a time (four_columns) keep four independent chains of
// additions in flight where one column alone waits on each addition; on
// 200^3 one thread takes about 14.2 ms per iteration so against 16.4 ms one
// column at a time, some 13% less.

// The rounding after each product is part of the result: a compiler must not
// fuse a product and a sum into one multiply-add, which rounds only once.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "passes.h"

#include <cmath>  // std::fabs, std::isfinite

// The factor that takes a group with sum s to its target t.  A sum that is
// not greater than 0 (zero, negative or NaN) gives 0, which holds a group of
// finite cells at 0 from then on.
static inline double factor(double t, double s)
{
    return s > 0.0 ? t / s : 0.0;
}

Scratch scratch_in(double *block, index_t I)
{
    Scratch s = {block, block + I, block + 2 * I};
    return s;
}

// The cells m of a slab are independent of one another, each added into its
// own sum, so the additions may go several cells to an instruction without
// changing any sum's order.  Four slabs are read side by side, as four
// streams from memory, each sum taking their cells in ascending k.
void sum_over_k(const Fit &w, index_t m0, index_t m1)
{
    double *sums = w.sums_ij;
    const index_t IJ = w.IJ;
    for (index_t m = m0; m < m1; ++m)
        sums[m] = 0.0;
    index_t k = 0;
    for (; k + 4 <= w.K; k += 4) {
        const double *a = w.fit + IJ * k, *b = a + IJ, *c = b + IJ, *d = c + IJ;
#ifdef _OPENMP
#pragma omp simd
#endif
        for (index_t m = m0; m < m1; ++m)
            sums[m] = (((sums[m] + a[m]) + b[m]) + c[m]) + d[m];
    }
    for (; k < w.K; ++k) {
        const double *slab = w.fit + IJ * k;
#ifdef _OPENMP
#pragma omp simd
#endif
        for (index_t m = m0; m < m1; ++m)
            sums[m] += slab[m];
    }
}

void scale_to_ij(const Fit &w, index_t m0, index_t m1)
{
    for (index_t m = m0; m < m1; ++m) {
        w.f1[m] = factor(w.margin_ij[m], w.sums_ij[m]);
        w.scale_ij[m] = w.f1[m] * w.scale_ij[m];
        w.sums_ij[m] = 0.0;
    }
}

// Pass-2 sums of a slab as pass 1 leaves it: sums[i] = sum over ascending j
// of cell(i, j) f1(i, j).
static void sum_over_j(const Fit &w, const double *cells, double *sums)
{
    const index_t I = w.I;
    for (index_t i = 0; i < I; ++i)
        sums[i] = 0.0;
    for (index_t j = 0; j < w.J; ++j) {
        const double *c = cells + I * j, *g = w.f1 + I * j;
        for (index_t i = 0; i < I; ++i)
            sums[i] += c[i] * g[i];
    }
}

// Pass 2 for slab k, whose sums are in f2: f2[i] becomes the factor of the
// (i, k) group and scale_ik takes it; f2_ahead is cleared for the sums of
// slab k + 1.
static void scale_to_ik(const Fit &w, index_t k, double *f2, double *f2_ahead)
{
    const index_t I = w.I;
    for (index_t i = 0; i < I; ++i) {
        f2[i] = factor(w.margin_ik[i + I * k], f2[i]);
        w.scale_ik[i + I * k] = f2[i] * w.scale_ik[i + I * k];
        f2_ahead[i] = 0.0;
    }
}

// What the sweeps over slab k share.
struct Slab {
    index_t I, J, k;
    double *cells;           // slab k of the array
    const double *ahead;     // slab k + 1, or null when k ends the run
    const double *f1;        // pass-1 factors, I x J
    const double *f2;        // pass-2 factors of slab k, I
    double *sums_ahead;      // pass-2 sums of slab k + 1, being collected, I
    const double *margin_jk;
    double *scale_jk;
    double *passed;          // four columns after passes 1 and 2, 4 I
    double *sums_ij;         // pass-1 sums of the next iteration, I x J
};

// The test and the store, over column j, whose values after passes 1 and 2
// are in `passed` and whose pass-3 factor is f3: cell(i) = passed(i) f3, and
// the change measured.  With Ahead, the sweep also adds column j of slab
// k + 1 into that slab's pass-2 sums, so that the next slab streams in, one
// sequential read, while this one is worked on.  With Collect, it adds the
// new value into the pass-1 sums of the next iteration.  With Careful, it
// also notes a change that is NaN.
template <bool Ahead, bool Collect, bool Careful>
static inline void test_and_copy(const Slab &w, index_t j, const double *passed,
                                 double f3, Moves &moves)
{
    const index_t I = w.I;
    double *cell = w.cells + I * j;
    double *next = Collect ? w.sums_ij + I * j : nullptr;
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
        if (Collect)
            next[i] += now;
        if (Ahead)
            sums[i] += a[i] * g[i];
    }
    moves.widest = widest;
    moves.unordered |= unordered;
}

// Pass 3 for column j, whose sum after pass 2 is s: the factor, scale_jk, and
// the test and store.
//
// A change can be NaN only where some value is not finite.  When s and f3 are
// finite, so is every term of s (an infinite or NaN term would have made s
// infinite or NaN for good), hence every cell before the iteration, and the
// new values are finite or infinite: no change is NaN, and the column skips
// that test.
template <bool Ahead, bool Collect>
static inline void scale_to_jk(const Slab &w, index_t j, const double *passed,
                               double s, Moves &moves)
{
    const index_t m = j + w.J * w.k;
    const double f3 = factor(w.margin_jk[m], s);
    w.scale_jk[m] = f3 * w.scale_jk[m];
    if (std::isfinite(s) && std::isfinite(f3))
        test_and_copy<Ahead, Collect, false>(w, j, passed, f3, moves);
    else
        test_and_copy<Ahead, Collect, true>(w, j, passed, f3, moves);
}

// Columns j0 .. j0 + 3 of the slab: their values after passes 1 and 2,
// (cell f1) f2, go to `passed` while their pass-3 sums are taken, the four
// side by side as independent chains of additions, each in ascending i.
template <bool Ahead, bool Collect>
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
    scale_to_jk<Ahead, Collect>(w, j0, p0, s0, moves);
    scale_to_jk<Ahead, Collect>(w, j0 + 1, p1, s1, moves);
    scale_to_jk<Ahead, Collect>(w, j0 + 2, p2, s2, moves);
    scale_to_jk<Ahead, Collect>(w, j0 + 3, p3, s3, moves);
}

// The same for the one column j.
template <bool Ahead, bool Collect>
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
    scale_to_jk<Ahead, Collect>(w, j, p, s, moves);
}

// Pass 3, the test and the store over every column of the slab, in
// ascending j.
template <bool Ahead, bool Collect>
static void columns(const Slab &w, Moves &moves)
{
    index_t j = 0;
    for (; j + 4 <= w.J; j += 4)
        four_columns<Ahead, Collect>(w, j, moves);
    for (; j < w.J; ++j)
        one_column<Ahead, Collect>(w, j, moves);
}

template <bool Collect>
Moves scale_slabs(const Fit &w, const Scratch &s, index_t k0, index_t k1)
{
    const index_t I = w.I, IJ = w.IJ;
    double *f2 = s.f2, *f2_ahead = s.f2_ahead;
    Moves moves = {0.0, 0};
    if (k0 < k1)
        sum_over_j(w, w.fit + IJ * k0, f2);
    for (index_t k = k0; k < k1; ++k) {
        scale_to_ik(w, k, f2, f2_ahead);
        double *cells = w.fit + IJ * k;
        const Slab slab = {I, w.J, k, cells, k + 1 < k1 ? cells + IJ : nullptr,
                           w.f1, f2, f2_ahead, w.margin_jk, w.scale_jk, s.passed,
                           w.sums_ij};
        if (slab.ahead)
            columns<true, Collect>(slab, moves);
        else
            columns<false, Collect>(slab, moves);

        double *t = f2;
        f2 = f2_ahead;
        f2_ahead = t;
    }
    return moves;
}

template Moves scale_slabs<true>(const Fit &, const Scratch &, index_t, index_t);
template Moves scale_slabs<false>(const Fit &, const Scratch &, index_t, index_t);

Moves fused_iteration(const Fit &w, const Scratch &s)
{
    scale_to_ij(w, 0, w.IJ);
    return scale_slabs<true>(w, s, 0, w.K);
}
