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
//    share k), so passes 2 and 3 and the test run slab by slab: once slab k's
//    pass-2 sums are complete, its columns are finished four at a time, one
//    sweep forming (c f1) f2 in a small buffer while taking the pass-3 sums, a
//    second one applying f3, measuring the change and storing the cell;
//  - the array itself is written only by that last sweep: c f1 and (c f1) f2
//    are formed again from the stored c wherever they are needed, by the same
//    products in the same order, so `fit` holds the values of the start of the
//    iteration until then and the test needs no copy of the array; an
//    iteration that reads a start lying elsewhere and fills a fresh array
//    streams its stores past the caches (stream_column), the array being
//    written there and not read again until the next iteration;
//  - the last sweep also adds every new value into the pass-1 sums of the
//    next iteration, in ascending k as the slabs go by, so that pass 1 needs
//    no read of its own; when asked, it takes the other two margins of the
//    new values too (sums over i and over j), so that the fit's margins need
//    no read of the array after the last iteration;
//  - on one thread (fused_iteration) the pass-2 sums of slab k + 1 are taken
//    in the last sweep of slab k, column j of slab k + 1 with column j of slab
//    k, so that the next slab streams in while the one in hand is worked on,
//    and an iteration reads and writes the array once, in memory order;
//  - a range of columns [j0, j1) is the unit that fit.cpp hands a thread of
//    a team: the pass-2 sums of a slab are taken one range after another, in
//    ascending j (sum_over_j), and the last sweep (scale_columns) works on
//    the columns of one range.
//
// Four columns at a time (four_columns) keep four independent chains of
// additions in flight where one column alone waits on each addition, which
// the latency of an addition would otherwise hold back (bench/bench-gandrel.R
// times the iteration).

// The rounding after each product is part of the result: a compiler must not
// fuse a product and a sum into one multiply-add, which rounds only once.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "passes.h"

#include <cmath>    // std::fabs, std::isfinite
#include <cstdint>  // std::uintptr_t
#include <cstring>  // std::memcpy

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>  // _mm_stream_pd, _mm_stream_si64, _mm_sfence
#define STREAMING_STORES 1
#endif

// The factor that takes a group with sum s to its target t.  A sum that is
// not greater than 0 (zero, negative or NaN) gives 0, which holds a group of
// finite cells at 0 from then on.
static inline double factor(double t, double s)
{
    return s > 0.0 ? t / s : 0.0;
}

// The n doubles of `from` written to `to` past the caches, where the
// processor has such stores: `to` is then not read into the caches before it
// is written, which for an array that the iteration only writes (a fresh
// result, filled from a start that lies elsewhere) saves reading it from
// memory first.  _mm_stream_pd writes 16 aligned bytes, _mm_stream_si64 the
// doubles before and after them.  Stores of this kind are ordered with the
// others only at a fence (stream_fence).
static inline void stream_column(double *to, const double *from, index_t n)
{
#ifdef STREAMING_STORES
    index_t i = 0;
    if (((std::uintptr_t) to & 15) != 0 && n > 0) {
        long long bits;
        std::memcpy(&bits, from, sizeof bits);
        _mm_stream_si64((long long *) to, bits);
        i = 1;
    }
    for (; i + 2 <= n; i += 2)
        _mm_stream_pd(to + i, _mm_loadu_pd(from + i));
    if (i < n) {
        long long bits;
        std::memcpy(&bits, from + i, sizeof bits);
        _mm_stream_si64((long long *) (to + i), bits);
    }
#else
    for (index_t i = 0; i < n; ++i)
        to[i] = from[i];
#endif
}

// The streamed stores made so far visible to every thread.
static inline void stream_fence()
{
#ifdef STREAMING_STORES
    _mm_sfence();
#endif
}

Scratch scratch_in(double *block, index_t I)
{
    Scratch s = {block, block + I, block + 2 * I, block + 6 * I};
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
        const double *a = w.from + IJ * k, *b = a + IJ, *c = b + IJ, *d = c + IJ;
#ifdef _OPENMP
#pragma omp simd
#endif
        for (index_t m = m0; m < m1; ++m)
            sums[m] = (((sums[m] + a[m]) + b[m]) + c[m]) + d[m];
    }
    for (; k < w.K; ++k) {
        const double *slab = w.from + IJ * k;
#ifdef _OPENMP
#pragma omp simd
#endif
        for (index_t m = m0; m < m1; ++m)
            sums[m] += slab[m];
    }
}

// 1 for a cell that is not a number in [0, 2^600], else 0.
static inline double outside(double v)
{
    return (v >= 0.0) & (v <= 0x1p600) ? 0.0 : 1.0;
}

// 1 for a cell >= 2^-600, else 0.
static inline double large(double v)
{
    return v >= 0x1p-600 ? 1.0 : 0.0;
}

// The sums of sum_over_k, four slabs side by side as there; the counts are
// sums of 0s and 1s, exact in any order, which lets the lanes keep them.  The
// check takes more operations than the sums: the widest lanes keep the pass
// as fast as memory brings the cells.
WIDEST_LANES
void checked_sum_over_k(const Fit &w, index_t m0, index_t m1, double *outside_count,
                        double *large_count)
{
    double *sums = w.sums_ij;
    const index_t IJ = w.IJ;
    for (index_t m = m0; m < m1; ++m)
        sums[m] = 0.0;
    double off = 0.0, big = 0.0;
    index_t k = 0;
    for (; k + 4 <= w.K; k += 4) {
        const double *a = w.from + IJ * k, *b = a + IJ, *c = b + IJ, *d = c + IJ;
#ifdef _OPENMP
#pragma omp simd reduction(+ : off, big)
#endif
        for (index_t m = m0; m < m1; ++m) {
            const double va = a[m], vb = b[m], vc = c[m], vd = d[m];
            sums[m] = (((sums[m] + va) + vb) + vc) + vd;
            off += ((outside(va) + outside(vb)) + outside(vc)) + outside(vd);
            big += ((large(va) + large(vb)) + large(vc)) + large(vd);
        }
    }
    for (; k < w.K; ++k) {
        const double *slab = w.from + IJ * k;
#ifdef _OPENMP
#pragma omp simd reduction(+ : off, big)
#endif
        for (index_t m = m0; m < m1; ++m) {
            const double v = slab[m];
            sums[m] += v;
            off += outside(v);
            big += large(v);
        }
    }
    *outside_count += off;
    *large_count += big;
}

void scale_to_ij(const Fit &w, index_t m0, index_t m1)
{
    for (index_t m = m0; m < m1; ++m) {
        w.f1[m] = factor(w.margin_ij[m], w.sums_ij[m]);
        w.scale_ij[m] = w.f1[m] * w.scale_ij[m];
        w.sums_ij[m] = 0.0;
    }
}

void sum_over_j(const Fit &w, index_t k, index_t j0, index_t j1, double *sums)
{
    const index_t I = w.I;
    const double *cells = w.from + w.IJ * k;
    for (index_t j = j0; j < j1; ++j) {
        const double *c = cells + I * j, *g = w.f1 + I * j;
        for (index_t i = 0; i < I; ++i)
            sums[i] += c[i] * g[i];
    }
}

void scale_to_ik(const Fit &w, index_t k, double *f2)
{
    const index_t I = w.I;
    for (index_t i = 0; i < I; ++i) {
        f2[i] = factor(w.margin_ik[i + I * k], f2[i]);
        w.scale_ik[i + I * k] = f2[i] * w.scale_ik[i + I * k];
    }
}

// What the sweeps over slab k share.
struct Slab {
    index_t I, J, k;
    const double *cells;     // slab k of the array as the iteration starts
    double *to;              // where its new values go (`cells` itself, or the fit)
    bool stream;             // whether `to` is written past the caches (when it is
                             // not `cells`: the iteration does not read it again)
    const double *ahead;     // slab k + 1, or null when its sums are not taken here
    const double *f1;        // pass-1 factors, I x J
    const double *f2;        // pass-2 factors of slab k, I
    double *sums_ahead;      // pass-2 sums of slab k + 1, being collected, I
    const double *margin_jk;
    double *scale_jk;
    double *f3;              // pass-3 factors of slab k, by j, J
    double *passed;          // four columns after passes 1 and 2, 4 I
    double *sums_ij;         // pass-1 sums of the next iteration, I x J
    double *fitted_ik;       // the sums over j of slab k's new values, I, or null
    double *fitted_jk;       // their sums over i, by j, J, or null
};

// The test and the store, over column j, whose values after passes 1 and 2
// are in `passed` and whose pass-3 factor is f3: cell(i) = passed(i) f3, the
// change measured, and the new value added into the pass-1 sums of the next
// iteration.  With Ahead, the sweep also adds column j of slab k + 1 into that
// slab's pass-2 sums, so that the next slab streams in, one sequential read,
// while this one is worked on.  With Careful, it also notes a change that is
// NaN.  With Fitted, it adds the new values into the slab's sums over j and
// takes their sum over i, from 0 in ascending i, as they go by: a chain of
// additions of its own, which runs beside the test's.  A slab that streams
// its stores leaves the new values in `passed` and streams them from there.
template <bool Ahead, bool Careful, bool Fitted>
static inline void test_and_copy(const Slab &w, index_t j, double *passed,
                                 double f3, Moves &moves)
{
    const index_t I = w.I;
    const double *cell = w.cells + I * j;
    double *to = w.stream ? passed : w.to + I * j;
    double *next = w.sums_ij + I * j;
    const double *g = w.f1 + I * j;
    const double *a = Ahead ? w.ahead + I * j : g;
    double *sums = w.sums_ahead;
    double *across = w.fitted_ik;
    double widest = moves.widest, down = 0.0;
    int some_nan = 0;
    for (index_t i = 0; i < I; ++i) {
        const double now = passed[i] * f3;
        const double d = std::fabs(now - cell[i]);
        widest = d > widest ? d : widest;
        if (Careful)
            some_nan |= d != d;
        to[i] = now;
        next[i] += now;
        if (Ahead)
            sums[i] += a[i] * g[i];
        if (Fitted) {
            down += now;
            across[i] += now;
        }
    }
    if (Fitted)
        w.fitted_jk[j] = down;
    if (w.stream)
        stream_column(w.to + I * j, passed, I);
    moves.widest = widest;
    moves.some_nan |= some_nan;
}

// Pass 3 for column j, whose sum after pass 2 is s: the factor, kept for
// scale_jk, and the test and store.
//
// A change can be NaN only where some value is not finite.  When s and f3 are
// finite, so is every term of s (an infinite or NaN term would have made s
// infinite or NaN for good), hence every cell before the iteration, and the
// new values are finite or infinite: no change is NaN, and the column skips
// that test.
template <bool Ahead, bool Fitted>
static inline void scale_to_jk(const Slab &w, index_t j, double *passed,
                               double s, Moves &moves)
{
    const double f3 = factor(w.margin_jk[j + w.J * w.k], s);
    w.f3[j] = f3;
    if (std::isfinite(s) && std::isfinite(f3))
        test_and_copy<Ahead, false, Fitted>(w, j, passed, f3, moves);
    else
        test_and_copy<Ahead, true, Fitted>(w, j, passed, f3, moves);
}

// Columns j0 .. j0 + 3 of the slab: their values after passes 1 and 2,
// (cell f1) f2, go to `passed` while their pass-3 sums are taken, the four
// side by side as independent chains of additions, each in ascending i.
template <bool Ahead, bool Fitted>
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
    scale_to_jk<Ahead, Fitted>(w, j0, p0, s0, moves);
    scale_to_jk<Ahead, Fitted>(w, j0 + 1, p1, s1, moves);
    scale_to_jk<Ahead, Fitted>(w, j0 + 2, p2, s2, moves);
    scale_to_jk<Ahead, Fitted>(w, j0 + 3, p3, s3, moves);
}

// The same for the one column j.
template <bool Ahead, bool Fitted>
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
    scale_to_jk<Ahead, Fitted>(w, j, p, s, moves);
}

// Pass 3, the test and the store over the columns [j0, j1) of the slab, in
// ascending j; scale_jk takes the factors once the columns are done, so that
// two threads finishing neighbouring ranges of one slab write scale_jk once
// each, not once per column.  With Fitted, the range that holds column 0
// starts the slab's sums over j from 0.
template <bool Ahead, bool Fitted>
static void columns(const Slab &w, index_t j0, index_t j1, Moves &moves)
{
    if (Fitted && j0 == 0 && j1 > 0)
        for (index_t i = 0; i < w.I; ++i)
            w.fitted_ik[i] = 0.0;
    index_t j = j0;
    for (; j + 4 <= j1; j += 4)
        four_columns<Ahead, Fitted>(w, j, moves);
    for (; j < j1; ++j)
        one_column<Ahead, Fitted>(w, j, moves);
    double *scale = w.scale_jk + w.J * w.k;
    for (j = j0; j < j1; ++j)
        scale[j] = w.f3[j] * scale[j];
    if (w.stream)
        stream_fence();
}

// The sweeps' view of slab k.
static Slab slab_of(const Fit &w, const Scratch &s, index_t k, const double *f2,
                    const double *ahead, double *sums_ahead)
{
    const Slab slab = {w.I, w.J, k, w.from + w.IJ * k, w.fit + w.IJ * k, w.from != w.fit,
                       ahead, w.f1, f2,
                       sums_ahead,
                       w.margin_jk, w.scale_jk, s.f3, s.passed, w.sums_ij,
                       w.fitted_ik ? w.fitted_ik + w.I * k : nullptr,
                       w.fitted_ik ? w.fitted_jk + w.J * k : nullptr};
    return slab;
}

Moves scale_columns(const Fit &w, const Scratch &s, const double *f2, index_t k,
                    index_t j0, index_t j1)
{
    Moves moves = {0.0, 0};
    const Slab slab = slab_of(w, s, k, f2, nullptr, nullptr);
    if (w.fitted_ik)
        columns<false, true>(slab, j0, j1, moves);
    else
        columns<false, false>(slab, j0, j1, moves);
    return moves;
}

template <bool Fitted>
static Moves fused(const Fit &w, const Scratch &s)
{
    const index_t I = w.I, IJ = w.IJ, K = w.K;
    double *f2 = s.f2, *f2_ahead = s.f2_ahead;
    Moves moves = {0.0, 0};
    scale_to_ij(w, 0, IJ);
    if (K > 0) {
        for (index_t i = 0; i < I; ++i)
            f2[i] = 0.0;
        sum_over_j(w, 0, 0, w.J, f2);
    }
    for (index_t k = 0; k < K; ++k) {
        scale_to_ik(w, k, f2);
        for (index_t i = 0; i < I; ++i)
            f2_ahead[i] = 0.0;
        if (k + 1 < K)
            columns<true, Fitted>(slab_of(w, s, k, f2, w.from + IJ * (k + 1), f2_ahead), 0,
                                  w.J, moves);
        else
            columns<false, Fitted>(slab_of(w, s, k, f2, nullptr, f2_ahead), 0, w.J, moves);

        double *t = f2;
        f2 = f2_ahead;
        f2_ahead = t;
    }
    return moves;
}

Moves fused_iteration(const Fit &w, const Scratch &s)
{
    return w.fitted_ik ? fused<true>(w, s) : fused<false>(w, s);
}
