// nway.cpp: iterative proportional fitting of an array of any dimension to
// any list of margins, each a set of dimensions with its target array, on
// R's thread alone or on a team of threads.
//
// An iteration takes the margins in the order given.  For margin m with
// dimensions S, every group (the cells that share their indices on S, one
// margin cell) is summed, its factor f = target / sum is found (0 where the
// sum is not greater than 0), and every cell of the group is multiplied by
// it: cell = cell f, rounded once; the margin's accumulated factor takes it
// as scale = f scale.  The iteration has converged when N |change| < tol in
// every one of the N cells, the change being taken from the start of the
// iteration to its end.
//
// Two orders decide the last digits, and both are kept whatever the threads:
// a group is summed one addition at a time from 0.0 in ascending order of its
// cells' positions in the array, and the factors of the margins are applied
// one after another.  With three dimensions and the margins (1, 2), (1, 3),
// (2, 3) these are the orders of the three-way routine, which gives the same
// fit to the last bit.
//
// The layout of a pass.  Adjacent dimensions that are all in S, or all out of
// it, are merged into one block: their cells are contiguous in the array and
// (for blocks in S) in the margin.  Let p be the last block in S; the blocks
// after it are out of S and are summed over.  The array is then
//   [blocks 0 .. p-1] x [block p] x [the outer blocks],
// and the group of a cell depends on its index on block p and on the inner
// blocks.  A pass of the sums alone (the first of a fit from a given start,
// the margins of the fit) splits block p between the threads: thread t of n takes the indices
// [P t / n, P (t + 1) / n) of block p's P, and with them every group whose
// index there falls in that range, whole.  Each thread sweeps its cells in
// memory order, outer index by outer index, so that every group it owns is
// summed in ascending cell order, as on one thread; no group's sum is split
// between threads.  The pass goes down to rows of block 0, which hold either
// consecutive groups (block 0 in S: sums[g + i] += cell[c + i]) or one group
// (block 0 out of S: a running sum), so the inner loops run over contiguous
// memory.  On one thread, the margins of an array are summed all in one
// sweep instead (many_sums), in the same order.
//
// The iterations fuse the scaling to one margin with the sums of the next in
// one sweep (see "On one thread" and "A team" below), and a margin whose
// groups are whole blocks of consecutive cells (it holds the last dimensions
// and no others) with the margin before it: block by block, the sums and
// the scaling to it go while the block is in the cache (Triple).  On one
// thread, margins that hold the last dimension, in a row, go with the sweep
// before them slab by slab of that dimension in the same way (Slabs).  A
// team has one parallel region per iteration, a barrier after each margin,
// since the next margin splits the array another way.  The fit lives in two arrays: the
// first margin's scaling reads the values at the start of the iteration from
// one and writes the other, where the rest of the iteration works in place,
// and the last margin's scaling measures the change against the values left
// in the first (on one thread, the first pass of the next iteration does, as
// it overwrites them); the first iteration reads the start itself (or, for a
// start of ones, nothing: its first margin's sums are counts of cells, and
// its scaled cells the factors).  The second array is kept from one fit to
// the next (second_array): a fresh one costs a page fault for each of its
// pages.  What the threads combine is the largest change
// and whether some change was NaN, a max and an or.
// No thread of the team calls R; between iterations R's thread alone checks
// for an interrupt and prints the report.

// The rounding after each product is part of the result: a compiler must not
// fuse a product and a sum into one multiply-add, which rounds only once.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "nway.h"
#include "result.h"  // result_array: the fit, in the memory of the last one freed
#include "sums.h"  // statistics
#include "team.h"  // team_size, on_team: the threads a team may have, its parallel region

#include <cfloat>   // DBL_MAX
#include <cmath>    // std::fabs, std::log, NAN
#include <cstddef>  // std::ptrdiff_t
#include <cstdlib>  // std::malloc, std::free: the array kept between fits
#include <cstring>  // std::memcpy
#include <thread>   // std::this_thread::yield, while a thread waits for another

#include <R.h>
#include <R_ext/Utils.h>  // R_CheckUserInterrupt

#ifdef _OPENMP
#include <omp.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>  // the change test two lanes at a time
#endif

#if defined(__linux__)
#include <sys/mman.h>  // MADV_HUGEPAGE, MADV_FREE
#endif

typedef std::ptrdiff_t index_t;

// A loop whose iterations are independent of one another (each cell, or
// each group's sum, on its own): the compiler may run several to an
// instruction, which changes no result.  Running sums are never marked.
#ifdef _OPENMP
#define EACH_CELL _Pragma("omp simd")
#else
#define EACH_CELL
#endif


// One step of an odometer over blocks from .. p - 1 (extents ext): the
// lowest index up by one, carried upward as far as it overflows, and the
// group offset g following by the blocks' strides step.
inline void odometer_next(index_t *odo, const index_t *ext, const index_t *step, int from,
                          int p, index_t &g)
{
    for (int k = from; k < p; ++k) {
        if (++odo[k] < ext[k]) {
            g += step[k];
            return;
        }
        g -= step[k] * (ext[k] - 1);
        odo[k] = 0;
    }
}

// The same for two group offsets, of two margins' strides sa and sb.
inline void odometer_next(index_t *odo, const index_t *ext, const index_t *sa,
                          const index_t *sb, int from, int p, index_t &ga, index_t &gb)
{
    for (int k = from; k < p; ++k) {
        if (++odo[k] < ext[k]) {
            ga += sa[k];
            gb += sb[k];
            return;
        }
        ga -= sa[k] * (ext[k] - 1);
        gb -= sb[k] * (ext[k] - 1);
        odo[k] = 0;
    }
}


// Margin m's view of the array, as the passes walk it.
struct Layout {
    int p;                 // the split block; blocks 0 .. p are kept
    const index_t *ext;    // extents of blocks 0 .. p
    const index_t *gstep;  // margin stride of each block (0 for one out of S)
    bool in0;              // block 0 is in S
    index_t inner;         // cells of blocks 0 .. p-1 (1 when p = 0)
    index_t outer;         // cells of the blocks after p
    index_t groups;        // margin cells
    const double *target;  // groups
    double *sums;          // groups: the sums, then the factors
    double *scale;         // groups: the accumulated factors
};

// What the cells of a range moved (see fit.cpp for the same test).
struct Drift {
    double widest;  // max |change| over the changes that are numbers
    int unordered;  // some change is NaN
};

// The factor that takes a group with sum s to its target t; 0 when s is not
// greater than 0 (zero or NaN), which holds a group of finite cells at 0.
static inline double factor(double t, double s)
{
    return s > 0.0 ? t / s : 0.0;
}

// The layout of the margin whose dimensions are marked in `in` (D of them,
// extents d), its workspace taken with R_alloc.
static Layout layout_of(const int *in, const index_t *d, int D, const double *target)
{
    index_t *ext = (index_t *) R_alloc(D, sizeof(index_t));
    index_t *gstep = (index_t *) R_alloc(D, sizeof(index_t));
    int *flag = (int *) R_alloc(D, sizeof(int));
    int nb = 0;
    index_t groups = 1;
    for (int q = 0; q < D; ++q) {
        if (nb > 0 && flag[nb - 1] == in[q]) {
            if (in[q])
                groups *= d[q];
            ext[nb - 1] *= d[q];
            continue;
        }
        flag[nb] = in[q];
        ext[nb] = d[q];
        gstep[nb] = in[q] ? groups : 0;
        if (in[q])
            groups *= d[q];
        ++nb;
    }
    int p = nb - 1;
    while (p > 0 && !flag[p])
        --p;
    Layout L;
    L.p = p;
    L.ext = ext;
    L.gstep = gstep;
    L.in0 = flag[0] != 0;
    L.inner = 1;
    for (int b = 0; b < p; ++b)
        L.inner *= ext[b];
    L.outer = 1;
    for (int b = p + 1; b < nb; ++b)
        L.outer *= ext[b];
    L.groups = groups;
    L.target = target;
    L.sums = (double *) R_alloc(groups > 0 ? groups : 1, sizeof(double));
    L.scale = (double *) R_alloc(groups > 0 ? groups : 1, sizeof(double));
    return L;
}

// A pass reads each cell from `src` and writes it, scaled, to the array:
// src is the array itself but in the first pass of an iteration, which reads
// the values at the start of the iteration (the start, or the fit of the
// iteration before, in the other of two arrays) and so leaves them in place
// for the change test of the last pass.  A null src is a start of ones, whose
// scaled cells are the factors themselves: 1 f = f exactly.

// The scaling of len cells by their factors (f[i] when Each, else f[0]).
// With one factor for the row, it is read once: the cells written might
// otherwise be taken to overwrite it, and it would be read again for each.
template <bool Each>
static inline void scale_row(double *cell, const double *src, const double *f, index_t len)
{
    if (!Each) {
        const double f0 = f[0];
        if (src) {
            EACH_CELL
            for (index_t i = 0; i < len; ++i)
                cell[i] = src[i] * f0;
        } else {
            EACH_CELL
            for (index_t i = 0; i < len; ++i)
                cell[i] = f0;
        }
    } else if (src) {
        EACH_CELL
        for (index_t i = 0; i < len; ++i)
            cell[i] = src[i] * f[i];
    } else {
        EACH_CELL
        for (index_t i = 0; i < len; ++i)
            cell[i] = f[i];
    }
}

// The scaling with the change test against the values `was` at the start of
// the iteration (ones where null): the largest change and whether some
// change is NaN.  Several running maxima side by side (the lanes of SSE2
// registers, where there are some) keep the test off one chain of
// comparisons: a NaN change never enters a maximum (d > w is false, as
// MAXPD's d > w ? d : w), so the maximum of the maxima is the maximum of all,
// exactly.  With Prior, the change measured is that of the iteration before,
// from `was` to the values read (src), and `was` may be the cells written.
template <bool Each, bool Src, bool Was, bool Prior, bool Keep = false>
static inline void measured(double *cell, const double *src, const double *was, const double *f,
                            index_t len, Drift *moves, double *keep = nullptr)
{
    double w0 = moves->widest;
    int u0 = 0;
    index_t i = 0;
#if defined(__SSE2__)
    {
        const __m128d one = _mm_set1_pd(1.0), sign = _mm_set1_pd(-0.0), e = _mm_set1_pd(f[0]);
        __m128d wa = _mm_set1_pd(w0), wb = wa, ua = _mm_setzero_pd(), ub = ua;
        for (; i + 4 <= len; i += 4) {
            const __m128d sa = Src ? _mm_loadu_pd(src + i) : one,
                          sb = Src ? _mm_loadu_pd(src + i + 2) : one;
            const __m128d na = _mm_mul_pd(sa, Each ? _mm_loadu_pd(f + i) : e),
                          nb = _mm_mul_pd(sb, Each ? _mm_loadu_pd(f + i + 2) : e);
            const __m128d oa = Was ? _mm_loadu_pd(was + i) : one,
                          ob = Was ? _mm_loadu_pd(was + i + 2) : one;
            const __m128d da = _mm_andnot_pd(sign, _mm_sub_pd(Prior ? sa : na, oa)),
                          db = _mm_andnot_pd(sign, _mm_sub_pd(Prior ? sb : nb, ob));
            wa = _mm_max_pd(da, wa);
            wb = _mm_max_pd(db, wb);
            ua = _mm_or_pd(ua, _mm_cmpunord_pd(da, da));
            ub = _mm_or_pd(ub, _mm_cmpunord_pd(db, db));
            _mm_storeu_pd(cell + i, na);
            _mm_storeu_pd(cell + i + 2, nb);
            if (Keep) {
                _mm_storeu_pd(keep + i, na);
                _mm_storeu_pd(keep + i + 2, nb);
            }
        }
        wa = _mm_max_pd(wb, wa);
        const double lo = _mm_cvtsd_f64(wa), hi = _mm_cvtsd_f64(_mm_unpackhi_pd(wa, wa));
        w0 = hi > lo ? hi : lo;
        u0 = _mm_movemask_pd(_mm_or_pd(ua, ub)) != 0;
    }
#endif
    double w1 = w0, w2 = w0, w3 = w0;
    int u1 = 0, u2 = 0, u3 = 0;
    for (; i + 4 <= len; i += 4) {
        const double s0 = Src ? src[i] : 1.0, s1 = Src ? src[i + 1] : 1.0,
                     s2 = Src ? src[i + 2] : 1.0, s3 = Src ? src[i + 3] : 1.0;
        const double n0 = s0 * f[Each ? i : 0], n1 = s1 * f[Each ? i + 1 : 0],
                     n2 = s2 * f[Each ? i + 2 : 0], n3 = s3 * f[Each ? i + 3 : 0];
        const double d0 = std::fabs((Prior ? s0 : n0) - (Was ? was[i] : 1.0)),
                     d1 = std::fabs((Prior ? s1 : n1) - (Was ? was[i + 1] : 1.0)),
                     d2 = std::fabs((Prior ? s2 : n2) - (Was ? was[i + 2] : 1.0)),
                     d3 = std::fabs((Prior ? s3 : n3) - (Was ? was[i + 3] : 1.0));
        w0 = d0 > w0 ? d0 : w0;
        w1 = d1 > w1 ? d1 : w1;
        w2 = d2 > w2 ? d2 : w2;
        w3 = d3 > w3 ? d3 : w3;
        u0 |= d0 != d0;
        u1 |= d1 != d1;
        u2 |= d2 != d2;
        u3 |= d3 != d3;
        cell[i] = n0;
        cell[i + 1] = n1;
        cell[i + 2] = n2;
        cell[i + 3] = n3;
        if (Keep) {
            keep[i] = n0;
            keep[i + 1] = n1;
            keep[i + 2] = n2;
            keep[i + 3] = n3;
        }
    }
    for (; i < len; ++i) {
        const double v = Src ? src[i] : 1.0, n = v * f[Each ? i : 0];
        const double d = std::fabs((Prior ? v : n) - (Was ? was[i] : 1.0));
        w0 = d > w0 ? d : w0;
        u0 |= d != d;
        cell[i] = n;
        if (Keep)
            keep[i] = n;
    }
    w0 = w1 > w0 ? w1 : w0;
    w2 = w3 > w2 ? w3 : w2;
    moves->widest = w2 > w0 ? w2 : w0;
    moves->unordered |= u0 | u1 | u2 | u3;
}

template <bool Each>
static inline void scale_measured(double *cell, const double *src, const double *was,
                                  const double *f, index_t len, Drift *moves, bool prior,
                                  double *keep = nullptr)
{
    if (keep) {
        // The cells written are kept in a second array too, where they may
        // overwrite the values `was` read at the same place.
        if (src && was)
            measured<Each, true, true, false, true>(cell, src, was, f, len, moves, keep);
        else if (src)
            measured<Each, true, false, false, true>(cell, src, was, f, len, moves, keep);
        else if (was)
            measured<Each, false, true, false, true>(cell, src, was, f, len, moves, keep);
        else
            measured<Each, false, false, false, true>(cell, src, was, f, len, moves, keep);
    } else if (prior) {
        // The values read are those of the fit: never a start of ones.
        if (was)
            measured<Each, true, true, true>(cell, src, was, f, len, moves);
        else
            measured<Each, true, false, true>(cell, src, was, f, len, moves);
    } else if (src && was)
        measured<Each, true, true, false>(cell, src, was, f, len, moves);
    else if (src)
        measured<Each, true, false, false>(cell, src, was, f, len, moves);
    else if (was)
        measured<Each, false, true, false>(cell, src, was, f, len, moves);
    else
        measured<Each, false, false, false>(cell, src, was, f, len, moves);
}

// The pass's source and old values at cell c (null stays null).
static inline const double *at_cell(const double *p, index_t c)
{
    return p ? p + c : nullptr;
}

static inline double *at_cell(double *p, index_t c)
{
    return p ? p + c : nullptr;
}

// What a pass does to one row of `len` cells from cell c, whose groups start
// at g (consecutive groups when block 0 is in S, else the one group g).
struct Sum {
    const double *x;
    template <bool In>
    void row(double *sums, index_t c, index_t g, index_t len) const
    {
        const double *cell = x + c;
        if (In) {
            double *s = sums + g;
            EACH_CELL
            for (index_t i = 0; i < len; ++i)
                s[i] += cell[i];
        } else {
            double s = sums[g];
            for (index_t i = 0; i < len; ++i)
                s += cell[i];
            sums[g] = s;
        }
    }
    // Rows c, c + len, c + 2 len, c + 3 len of the groups g, g + step, ...
    void four(double *sums, index_t c, index_t g, index_t step, index_t len) const
    {
        const double *a = x + c, *b = a + len, *e = b + len, *f = e + len;
        double s0 = sums[g], s1 = sums[g + step], s2 = sums[g + 2 * step],
               s3 = sums[g + 3 * step];
        for (index_t i = 0; i < len; ++i) {
            s0 += a[i];
            s1 += b[i];
            s2 += e[i];
            s3 += f[i];
        }
        sums[g] = s0;
        sums[g + step] = s1;
        sums[g + 2 * step] = s2;
        sums[g + 3 * step] = s3;
    }
};

struct Scale {
    double *x;
    const double *src;  // where the cells are read (see scale_row)
    const double *was;  // the values at the start of the iteration, when measure
    bool measure, prior;
    Drift *moves;
    double *keep;       // where measured cells are written too (null for none)
    template <bool In>
    void row(double *f, index_t c, index_t g, index_t len) const
    {
        if (measure)
            scale_measured<In>(x + c, at_cell(src, c), at_cell(was, c), f + g, len, moves,
                               prior, at_cell(keep, c));
        else
            scale_row<In>(x + c, at_cell(src, c), f + g, len);
    }
    void four(double *f, index_t c, index_t g, index_t step, index_t len) const
    {
        for (int k = 0; k < 4; ++k)
            row<false>(f, c + k * len, g + k * step, len);
    }
};

// The rows of the indices [a, b) of block p, in memory order, handed to
// op.row over `work` (the sums or the factors); odo is scratch of p indices.
template <class Op, bool In>
static void rows(const Layout &L, index_t a, index_t b, const Op &op, double *work,
                 index_t *odo)
{
    const index_t P = L.ext[L.p];
    if (L.p == 0) {
        // Block 0 is the split block itself, in S: a row is the range.
        for (index_t o = 0; o < L.outer; ++o)
            op.template row<true>(work, o * P + a, a, b - a);
        return;
    }
    const index_t n0 = L.ext[0], per = L.inner / n0, gsplit = L.gstep[L.p];
    if (!In && L.p == 1) {
        // One row per index of the split block: four of them at once.
        for (index_t o = 0; o < L.outer; ++o) {
            index_t q = a;
            for (; q + 4 <= b; q += 4)
                op.four(work, (o * P + q) * n0, q * gsplit, gsplit, n0);
            for (; q < b; ++q)
                op.template row<false>(work, (o * P + q) * n0, q * gsplit, n0);
        }
        return;
    }
    for (index_t o = 0; o < L.outer; ++o)
        for (index_t q = a; q < b; ++q) {
            index_t c = (o * P + q) * L.inner, g = q * gsplit;
            for (int k = 1; k < L.p; ++k)
                odo[k] = 0;
            for (index_t r = 0; r < per;) {
                // Four rows of four groups at once where block 1 holds them:
                // independent chains of additions, each in ascending order.
                if (!In && L.p > 1 && odo[1] + 4 <= L.ext[1]) {
                    op.four(work, c, g, L.gstep[1], n0);
                    c += 4 * n0;
                    r += 4;
                    odo[1] += 4;
                    g += 4 * L.gstep[1];
                    if (odo[1] < L.ext[1])
                        continue;
                    g -= L.gstep[1] * L.ext[1];
                    odo[1] = 0;
                    odometer_next(odo, L.ext, L.gstep, 2, L.p, g);
                    continue;
                }
                op.template row<In>(work, c, g, n0);
                ++r;
                c += n0;
                // The next row: block 1's index up by one, carried on.
                odometer_next(odo, L.ext, L.gstep, 1, L.p, g);
            }
        }
}

template <class Op>
static void sweep(const Layout &L, index_t a, index_t b, const Op &op, double *work,
                  index_t *odo)
{
    if (L.in0)
        rows<Op, true>(L, a, b, op, work, odo);
    else
        rows<Op, false>(L, a, b, op, work, odo);
}

// A thread's stretch of memory under fine_cells cells, in an array of at
// least fine_array cells (beyond the caches): the threads' parts would lie
// side by side in short pieces, which a team reads and writes slower than one
// thread does, each thread's reads running ahead into its neighbours' parts.
static const index_t fine_cells = 512, fine_array = (index_t) 1 << 20;

static inline bool fine(index_t run, index_t N, int n)
{
    return n > 1 && N >= fine_array && run < fine_cells * n;
}

// Whether the sums of margin L (of an array of N cells) are left to one
// thread of a team of n.
static inline bool sums_alone(const Layout &L, index_t N, int n)
{
    return fine(L.inner * L.ext[L.p], N, n);
}

// The sums of margin L over the groups of thread t of n, into L.sums.  The
// threads write disjoint groups and wait for no one.
static void margin_sums(const Layout &L, const double *x, int t, int n, index_t *odo)
{
    if (sums_alone(L, L.inner * L.ext[L.p] * L.outer, n)) {
        if (t == 0)
            margin_sums(L, x, 0, 1, odo);
        return;
    }
    const index_t P = L.ext[L.p], a = P * t / n, b = P * (t + 1) / n;
    for (index_t g = a * L.gstep[L.p]; g < b * L.gstep[L.p]; ++g)
        L.sums[g] = 0.0;
    const Sum sum = {x};
    sweep(L, a, b, sum, L.sums, odo);
}

// Whether the len cells are all finite numbers >= 0 (NaN fails both tests).
static inline bool finite_cells(const double *cell, index_t len)
{
    index_t i = 0;
    int ok = 1;
#if defined(__SSE2__)
    const __m128d zero = _mm_setzero_pd(), big = _mm_set1_pd(DBL_MAX);
    __m128d all = _mm_cmpeq_pd(zero, zero);
    for (; i + 2 <= len; i += 2) {
        const __m128d v = _mm_loadu_pd(cell + i);
        all = _mm_and_pd(all, _mm_and_pd(_mm_cmpge_pd(v, zero), _mm_cmple_pd(v, big)));
    }
    ok = _mm_movemask_pd(all) == 3;
#endif
    for (; i < len; ++i)
        ok &= cell[i] >= 0.0 && cell[i] <= DBL_MAX;
    return ok;
}

// On one thread, the sums of many margins in one sweep.  The array is walked
// in memory order by rows of its leading dimensions, those that each margin
// holds all of or none of, and each row is added into its group of every
// margin: cell by cell into consecutive groups where the margin holds the
// row's dimensions, else as a running sum into one group.  Every group is
// still summed one addition at a time from 0.0 in ascending order of its
// cells, as margin_sums sums it, so the sums are the same to the last bit;
// the array is read once instead of once per margin, and the running sums of
// the margins are independent chains, taken side by side.
template <int K>
static inline void chain_row(const double *cell, index_t len, double *const *at)
{
    double s[K];
#pragma GCC unroll 8
    for (int j = 0; j < K; ++j)
        s[j] = *at[j];
    for (index_t i = 0; i < len; ++i) {
        const double v = cell[i];
#pragma GCC unroll 8
        for (int j = 0; j < K; ++j)
            s[j] += v;
    }
#pragma GCC unroll 8
    for (int j = 0; j < K; ++j)
        *at[j] = s[j];
}

// Whether the len cells are all whole numbers below 2^53 (finite ones >= 0).
static inline bool whole_cells(const double *cell, index_t len)
{
    int ok = 1;
    for (index_t i = 0; i < len; ++i) {
        const double v = cell[i];
        ok &= v >= 0.0 && v < 9007199254740992.0 && (double) (long long) v == v;
    }
    return ok;
}

// The plan of many_sums' sweep: rows of the leading dimensions that each
// margin holds all of or none of, len cells each; each margin's stride on
// each dimension after the row's (0 outside it); the margins that hold the
// row's dimensions (whole) and the others (run).
struct ManyPlan {
    int D, M, lead, nw, nr;
    const index_t *d;
    index_t len, rows;
    index_t *step;
    int *whole, *run;
};

static ManyPlan many_plan(const int *flags, const index_t *d, int D, int M, index_t N)
{
    ManyPlan P;
    P.D = D;
    P.M = M;
    P.d = d;
    P.lead = 1;
    while (P.lead < D) {
        int same = 1;
        for (int m = 0; m < M; ++m)
            same &= flags[(index_t) D * m + P.lead] == flags[(index_t) D * m];
        if (!same)
            break;
        ++P.lead;
    }
    P.len = 1;
    for (int q = 0; q < P.lead && q < D; ++q)
        P.len *= d[q];
    P.rows = P.len > 0 ? N / P.len : 0;
    P.step = (index_t *) R_alloc((index_t) (D > 0 ? D : 1) * (M > 0 ? M : 1), sizeof(index_t));
    P.whole = (int *) R_alloc(M > 0 ? M : 1, sizeof(int));
    P.run = (int *) R_alloc(M > 0 ? M : 1, sizeof(int));
    P.nw = P.nr = 0;
    for (int m = 0; m < M; ++m) {
        const int *in = flags + (index_t) D * m;
        index_t g = 1;
        for (int q = 0; q < D; ++q) {
            if (q >= P.lead)
                P.step[(index_t) q * M + m] = in[q] ? g : 0;
            if (in[q])
                g *= d[q];
        }
        if (in[0])
            P.whole[P.nw++] = m;
        else
            P.run[P.nr++] = m;
    }
    return P;
}

// The rows [r0, r1) added into sums[m] (which the caller has set), in
// memory order; at, odo and ptr are scratch of M, D and M.  Where unfit is
// given, *unfit is set when some cell is not a finite number >= 0; where
// fraction is, *fraction when some cell is not a whole number below 2^53.
static void many_rows(const ManyPlan &P, double *const *sums, const double *x, index_t r0,
                      index_t r1, index_t *at, index_t *odo, double **ptr, int *unfit,
                      int *fraction)
{
    const int D = P.D, M = P.M, lead = P.lead, nw = P.nw, nr = P.nr;
    const index_t *d = P.d, *step = P.step, len = P.len;
    for (int m = 0; m < M; ++m)
        at[m] = 0;
    index_t rest = r0;
    for (int q = lead; q < D; ++q) {
        odo[q] = rest % d[q];
        rest /= d[q];
        for (int m = 0; m < M; ++m)
            at[m] += odo[q] * step[(index_t) q * M + m];
    }
    int bad = 0, part = 0;
    for (index_t r = r0; r < r1; ++r) {
        const double *cell = x + r * len;
        if (unfit)
            bad |= !finite_cells(cell, len);
        if (fraction)
            part |= !whole_cells(cell, len);
        for (int k = 0; k < nw; ++k) {
            double *s = sums[P.whole[k]] + at[P.whole[k]];
            EACH_CELL
            for (index_t i = 0; i < len; ++i)
                s[i] += cell[i];
        }
        for (int k = 0; k < nr; ++k)
            ptr[k] = sums[P.run[k]] + at[P.run[k]];
        int k = 0;
        for (; k + 8 <= nr; k += 8)
            chain_row<8>(cell, len, ptr + k);
        switch (nr - k) {
        case 7: chain_row<7>(cell, len, ptr + k); break;
        case 6: chain_row<6>(cell, len, ptr + k); break;
        case 5: chain_row<5>(cell, len, ptr + k); break;
        case 4: chain_row<4>(cell, len, ptr + k); break;
        case 3: chain_row<3>(cell, len, ptr + k); break;
        case 2: chain_row<2>(cell, len, ptr + k); break;
        case 1: chain_row<1>(cell, len, ptr + k); break;
        default: break;
        }
        // The next row: the first dimension after the row's up by one,
        // carried on.
        for (int q = lead; q < D; ++q) {
            const index_t *sq = step + (index_t) q * M;
            if (++odo[q] < d[q]) {
                for (int m = 0; m < M; ++m)
                    at[m] += sq[m];
                break;
            }
            for (int m = 0; m < M; ++m)
                at[m] -= sq[m] * (d[q] - 1);
            odo[q] = 0;
        }
    }
    if (unfit && bad)
        *unfit = 1;
    if (fraction && part)
        *fraction = 1;
}

// flags holds D marks per margin (as layout_of takes them); sums[m] the
// groups of margin m, set here.  Where unfit is given, *unfit is set when
// some cell is not a finite number >= 0, and left alone otherwise.
static void many_sums(const int *flags, const index_t *d, int D, double *const *sums,
                      const index_t *groups, int M, const double *x, index_t N,
                      int *unfit = nullptr)
{
    for (int m = 0; m < M; ++m)
        for (index_t g = 0; g < groups[m]; ++g)
            sums[m][g] = 0.0;
    if (N == 0 || M == 0)
        return;
    const ManyPlan P = many_plan(flags, d, D, M, N);
    index_t *at = (index_t *) R_alloc(M, sizeof(index_t));
    index_t *odo = (index_t *) R_alloc(D, sizeof(index_t));
    double **ptr = (double **) R_alloc(M, sizeof(double *));
    many_rows(P, sums, x, 0, P.rows, at, odo, ptr, unfit, nullptr);
}

// On one thread, the scaling to margin a and the sums of the margin b that
// comes next are one sweep: each cell is multiplied by its a factor, stored,
// and added into its b group, in memory order, so that an iteration of M
// margins reads and writes the array M times instead of 2 M.  The sums and
// products are those of the separate passes, in the same order.
//
// The sweep walks the blocks of adjacent dimensions that agree on whether
// they are in a and whether in b, by rows of block 0.
struct Pair {
    int nb;
    index_t *ext, *sa, *sb;  // extents, and strides in a's and b's groups (0 outside)
    int ina0, inb0;          // block 0 in a, in b
};

static Pair pair_of(const int *ina, const int *inb, const index_t *d, int D)
{
    Pair P;
    P.ext = (index_t *) R_alloc(D, sizeof(index_t));
    P.sa = (index_t *) R_alloc(D, sizeof(index_t));
    P.sb = (index_t *) R_alloc(D, sizeof(index_t));
    int *fa = (int *) R_alloc(D, sizeof(int)), *fb = (int *) R_alloc(D, sizeof(int));
    int nb = 0;
    index_t ga = 1, gb = 1;
    for (int q = 0; q < D; ++q) {
        if (!(nb > 0 && fa[nb - 1] == ina[q] && fb[nb - 1] == inb[q])) {
            fa[nb] = ina[q];
            fb[nb] = inb[q];
            P.ext[nb] = 1;
            P.sa[nb] = ina[q] ? ga : 0;
            P.sb[nb] = inb[q] ? gb : 0;
            ++nb;
        }
        P.ext[nb - 1] *= d[q];
        if (ina[q])
            ga *= d[q];
        if (inb[q])
            gb *= d[q];
    }
    P.nb = nb;
    P.ina0 = fa[0];
    P.inb0 = fb[0];
    return P;
}

// The fused sweep's arrays: the cells written (x) and read (src, see
// scale_row), the factors of a, the sums of b; and in the last pass of an
// iteration, the change test against the values `was` at its start.
struct Fused {
    double *x;
    const double *src, *was;
    const double *fa;
    double *sb;
    bool measure, prior;
    Drift *moves;
    double *keep;  // where measured cells are written too (null for none)
};

template <bool InA, bool InB>
static inline void fused_row(const Fused &w, index_t c, index_t ga, index_t gb, index_t len)
{
    double *cell = w.x + c;
    const double *f = w.fa + ga;
    if (w.measure)
        scale_measured<InA>(cell, at_cell(w.src, c), at_cell(w.was, c), f, len, w.moves, w.prior,
                            at_cell(w.keep, c));
    else
        scale_row<InA>(cell, at_cell(w.src, c), f, len);
    if (InB) {
        double *s = w.sb + gb;
        EACH_CELL
        for (index_t i = 0; i < len; ++i)
            s[i] += cell[i];
    } else {
        double s = w.sb[gb];
        for (index_t i = 0; i < len; ++i)
            s += cell[i];
        w.sb[gb] = s;
    }
}

// Four rows of four b groups at once (block 0 out of b), cstep cells apart:
// each scaled as above, their sums four independent chains.
template <bool InA>
static inline void fused_four(const Fused &w, index_t c, index_t ga, index_t stepa,
                              index_t gb, index_t stepb, index_t len, index_t cstep)
{
    for (int k = 0; k < 4; ++k) {
        const index_t ck = c + k * cstep;
        const double *f = w.fa + ga + k * stepa;
        if (w.measure)
            scale_measured<InA>(w.x + ck, at_cell(w.src, ck), at_cell(w.was, ck), f, len,
                                w.moves, w.prior, at_cell(w.keep, ck));
        else
            scale_row<InA>(w.x + ck, at_cell(w.src, ck), f, len);
    }
    const double *a = w.x + c, *b = a + cstep, *e = b + cstep, *g = e + cstep;
    double s0 = w.sb[gb], s1 = w.sb[gb + stepb], s2 = w.sb[gb + 2 * stepb],
           s3 = w.sb[gb + 3 * stepb];
    for (index_t i = 0; i < len; ++i) {
        s0 += a[i];
        s1 += b[i];
        s2 += e[i];
        s3 += g[i];
    }
    w.sb[gb] = s0;
    w.sb[gb + stepb] = s1;
    w.sb[gb + 2 * stepb] = s2;
    w.sb[gb + 3 * stepb] = s3;
}

// Rows in one b group each, where block 1 is out of b and block j > 1 is the
// first after block 0 in it: consecutive rows then fall in the same group,
// and its running sum would be one chain of additions through them all.  The
// rows of four consecutive indices of block j, cstep cells apart, are taken
// side by side instead (fused_four), index by index of the blocks between; a
// group still takes its rows in ascending order, the blocks after j the
// slowest, so the sums are those of the plain sweep to the last bit.
template <bool InA>
static void fused_across(const Pair &P, const Fused &w, index_t N, index_t *odo, index_t c0,
                         index_t ga0, index_t gb0, int j)
{
    const index_t n0 = P.ext[0];
    index_t between = 1;  // rows of blocks 1 .. j - 1
    for (int k = 1; k < j; ++k)
        between *= P.ext[k];
    const index_t cstep = n0 * between, E = P.ext[j], span = cstep * E, outer = N / span;
    index_t c = c0, ga = ga0, gb = gb0;
    for (int k = j + 1; k < P.nb; ++k)
        odo[k] = 0;
    for (index_t o = 0; o < outer; ++o) {
        for (index_t q = 0; q < E;) {
            const int step = q + 4 <= E ? 4 : 1;
            index_t cq = c + q * cstep, gq = ga + q * P.sa[j];
            const index_t gbq = gb + q * P.sb[j];
            for (int k = 1; k < j; ++k)
                odo[k] = 0;
            for (index_t r = 0; r < between; ++r) {
                if (step == 4)
                    fused_four<InA>(w, cq, gq, P.sa[j], gbq, P.sb[j], n0, cstep);
                else
                    fused_row<InA, false>(w, cq, gq, gbq, n0);
                cq += n0;
                odometer_next(odo, P.ext, P.sa, 1, j, gq);
            }
            q += step;
        }
        c += span;
        odometer_next(odo, P.ext, P.sa, P.sb, j + 1, P.nb, ga, gb);
    }
}

// Rows of consecutive b groups (block 0 in b) where block 1 is out of b: the
// rows of block 1's indices add into the same groups one after another.
// Their sums are carried in a buffer of the thread's own through those rows
// and written back once, the same additions in the same order: on a team the
// groups at either end of a thread's part share a cache line with its
// neighbour's, which each write of a row would take from the other.
static const index_t carried_cells = 64;

template <bool InA>
static void fused_carried(const Pair &P, const Fused &w, index_t N, index_t *odo, index_t c0,
                          index_t ga0, index_t gb0)
{
    const index_t n0 = P.ext[0], E1 = P.ext[1], span = n0 * E1, outer = N / span;
    double carried[carried_cells];
    Fused wl = w;
    wl.sb = carried;
    index_t c = c0, ga = ga0, gb = gb0;
    for (int k = 2; k < P.nb; ++k)
        odo[k] = 0;
    for (index_t o = 0; o < outer; ++o) {
        for (index_t i = 0; i < n0; ++i)
            carried[i] = w.sb[gb + i];
        index_t g1 = ga;
        for (index_t r = 0; r < E1; ++r) {
            fused_row<InA, true>(wl, c, g1, 0, n0);
            c += n0;
            g1 += P.sa[1];
        }
        for (index_t i = 0; i < n0; ++i)
            w.sb[gb + i] = carried[i];
        odometer_next(odo, P.ext, P.sa, P.sb, 2, P.nb, ga, gb);
    }
}

// The sweep of the N cells from cell c0, whose groups in a and b are ga0 and
// gb0 plus those of P's blocks.
template <bool InA, bool InB>
static void fused_sweep(const Pair &P, const Fused &w, index_t N, index_t *odo,
                        index_t c0 = 0, index_t ga0 = 0, index_t gb0 = 0)
{
    if (!InB && P.nb > 2 && P.sb[1] == 0) {
        int j = 2;
        while (j < P.nb && P.sb[j] == 0)
            ++j;
        if (j < P.nb) {
            fused_across<InA>(P, w, N, odo, c0, ga0, gb0, j);
            return;
        }
    }
    if (InB && P.nb > 1 && P.sb[1] == 0 && P.ext[0] <= carried_cells) {
        fused_carried<InA>(P, w, N, odo, c0, ga0, gb0);
        return;
    }
    const index_t n0 = P.ext[0], rows = N / n0;
    const bool four = !InB && P.nb > 1 && P.sb[1] != 0;
    index_t c = c0, ga = ga0, gb = gb0;
    for (int k = 1; k < P.nb; ++k)
        odo[k] = 0;
    for (index_t r = 0; r < rows;) {
        int step = 1;
        if (four && odo[1] + 4 <= P.ext[1]) {
            fused_four<InA>(w, c, ga, P.sa[1], gb, P.sb[1], n0, n0);
            step = 4;
        } else
            fused_row<InA, InB>(w, c, ga, gb, n0);
        r += step;
        c += step * n0;
        // The next row: block 1's index up by `step`, carried on.
        if (P.nb > 1) {
            odo[1] += step;
            ga += step * P.sa[1];
            gb += step * P.sb[1];
            if (odo[1] < P.ext[1])
                continue;
            ga -= P.sa[1] * P.ext[1];
            gb -= P.sb[1] * P.ext[1];
            odo[1] = 0;
            odometer_next(odo, P.ext, P.sa, P.sb, 2, P.nb, ga, gb);
        }
    }
}

static void fused(const Pair &P, const Fused &w, index_t N, index_t *odo, index_t c0 = 0,
                  index_t ga0 = 0, index_t gb0 = 0)
{
    if (P.ina0) {
        if (P.inb0) fused_sweep<true, true>(P, w, N, odo, c0, ga0, gb0);
        else fused_sweep<true, false>(P, w, N, odo, c0, ga0, gb0);
    } else {
        if (P.inb0) fused_sweep<false, true>(P, w, N, odo, c0, ga0, gb0);
        else fused_sweep<false, false>(P, w, N, odo, c0, ga0, gb0);
    }
}

// The factors of margin L from the sums in L.sums, into fac, and the
// accumulated factors.
static void factors_range(const Layout &L, double *fac, index_t g0, index_t g1,
                          bool accumulate = true)
{
    for (index_t g = g0; g < g1; ++g) {
        const double f = factor(L.target[g], L.sums[g]);
        fac[g] = f;
        if (accumulate)
            L.scale[g] = f * L.scale[g];
    }
}

static void factors_of(const Layout &L, double *fac)
{
    factors_range(L, fac, 0, L.groups);
}


// A team runs the same fused sweeps, the array split so that every group of
// b lies whole in one thread's part: on a run of adjacent dimensions r0 .. q
// that are all in b and end with b's last dimension q, r0 > 0.  The array is
//   [dimensions before r0] x [the run] x [the dimensions after q],
// none of the last in b, and thread t of n takes the run's indices [lo, hi) =
// [E t / n, E (t + 1) / n) of its E, with them the b groups
// [sbrun lo, sbrun hi), sbrun the b cells before the run.  It sweeps its
// cells in memory order, after-index by after-index, so that each of its b
// groups is summed in ascending cell order from 0, as on one thread, and
// then takes those groups' factors; the products are the same whatever the
// split.  Where E does not fall evenly to the threads, two threads may share
// a run index (shared_split).  Where no dimension before the run is in b,
// each run of cells is one b group, and four consecutive runs are swept side
// by side.  Where b's last dimension is the first of the array (b is the
// one-way margin on it), the scaling and the sums go in two passes, with a
// barrier between; so do the pairs whose b groups lie in short pieces of
// memory, their sums carried from slab to slab of the last dimension as the
// slabs are scaled (follow).
struct Split {
    int ok;          // the pair is fused: b's last dimension is not the first
    int fine;        // set by the caller: each thread's part of a run is too
                     // short to write beside the others' (the two passes)
    Pair in;         // the dimensions before the run, as one thread's sweep walks them
    Pair sub;        // the dimensions before the last of those (r0 >= 2; that
                     // last one, r0 - 1, is out of b)
    index_t Isub;    // their cells
    index_t I, E, O; // cells before the run, the run's extent, cells after it
    int r0, q, D;
    const index_t *d;
    index_t *sa;     // a's stride of each dimension (0 outside a)
    index_t sbrun;
};

static Split split_of(const int *ina, const int *inb, const index_t *d, int D)
{
    Split S;
    S.fine = 0;
    S.D = D;
    S.d = d;
    S.q = D - 1;
    while (S.q > 0 && !inb[S.q])
        --S.q;
    S.ok = S.q > 0 && inb[S.q];
    S.r0 = S.q;
    while (S.r0 > 1 && inb[S.r0 - 1])
        --S.r0;
    S.sa = (index_t *) R_alloc(D, sizeof(index_t));
    index_t ga = 1;
    for (int j = 0; j < D; ++j) {
        S.sa[j] = ina[j] ? ga : 0;
        if (ina[j])
            ga *= d[j];
    }
    S.I = 1;
    S.sbrun = 1;
    for (int j = 0; j < S.r0; ++j) {
        S.I *= d[j];
        if (inb[j])
            S.sbrun *= d[j];
    }
    S.E = 1;
    for (int j = S.r0; j <= S.q; ++j)
        S.E *= d[j];
    S.O = 1;
    for (int j = S.q + 1; j < D; ++j)
        S.O *= d[j];
    if (S.ok)
        S.in = pair_of(ina, inb, d, S.r0);
    if (S.ok && S.r0 >= 2) {
        S.sub = pair_of(ina, inb, d, S.r0 - 1);
        S.Isub = S.I / d[S.r0 - 1];
    }
    return S;
}

// Four slabs of `slab` cells from c, c + slab, ..., each in one b group
// (gb, gb + stepb, ...), their a groups those of P's blocks from ga, ga +
// stepa, ...: row by row, the four side by side, so that the four sums are
// independent chains, each in ascending order.
template <bool InA>
static void fused_slabs(const Pair &P, const Fused &w, index_t c, index_t ga, index_t stepa,
                        index_t gb, index_t stepb, index_t slab, index_t *odo)
{
    const index_t n0 = P.ext[0], rows = slab / n0;
    for (int k = 1; k < P.nb; ++k)
        odo[k] = 0;
    for (index_t r = 0; r < rows; ++r) {
        fused_four<InA>(w, c, ga, stepa, gb, stepb, n0, slab);
        c += n0;
        odometer_next(odo, P.ext, P.sa, 1, P.nb, ga);
    }
}

// Thread's part [lo, hi) of the run, at the indices [o0, o1) of the
// dimensions after it; odo holds 3 (D + 1) indices.
template <bool InA, bool InB>
static void split_sweep(const Split &S, const Fused &w, index_t lo, index_t hi, index_t *odo,
                        index_t o0, index_t o1)
{
    index_t *ro = odo + (S.D + 1), *oo = ro + (S.D + 1);
    const index_t *d = S.d;
    index_t gout = 0, rest = o0;
    for (int j = S.q + 1; j < S.D; ++j) {
        oo[j] = rest % d[j];
        rest /= d[j];
        gout += oo[j] * S.sa[j];
    }
    for (index_t o = o0; o < o1; ++o) {
        // The run's indices at lo, and their a group.
        index_t rem = lo, grun = 0;
        for (int j = S.r0; j <= S.q; ++j) {
            ro[j] = rem % d[j];
            rem /= d[j];
            grun += ro[j] * S.sa[j];
        }
        for (index_t k = lo; k < hi;) {
            if (S.sbrun == 1 && k + 4 <= hi && ro[S.r0] + 4 <= d[S.r0]) {
                // Runs each in one b group: four b groups at once.
                fused_slabs<InA>(S.in, w, (o * S.E + k) * S.I, gout + grun, S.sa[S.r0], k,
                                 1, S.I, odo);
                k += 4;
                ro[S.r0] += 4;
                grun += 4 * S.sa[S.r0];
                if (ro[S.r0] < d[S.r0])
                    continue;
                ro[S.r0] -= 1;
                grun -= S.sa[S.r0];
            } else {
                fused_sweep<InA, InB>(S.in, w, S.I, odo, (o * S.E + k) * S.I, gout + grun,
                                      k * S.sbrun);
                ++k;
            }
            for (int j = S.r0; j <= S.q; ++j) {
                if (++ro[j] < d[j]) {
                    grun += S.sa[j];
                    break;
                }
                grun -= S.sa[j] * (d[j] - 1);
                ro[j] = 0;
            }
        }
        for (int j = S.q + 1; j < S.D; ++j) {
            if (++oo[j] < d[j]) {
                gout += S.sa[j];
                break;
            }
            gout -= S.sa[j] * (d[j] - 1);
            oo[j] = 0;
        }
    }
}

static void split_fused(const Split &S, const Fused &w, index_t lo, index_t hi, index_t *odo,
                        index_t o0 = 0, index_t o1 = -1)
{
    if (o1 < 0)
        o1 = S.O;
    if (S.in.ina0) {
        if (S.in.inb0) split_sweep<true, true>(S, w, lo, hi, odo, o0, o1);
        else split_sweep<true, false>(S, w, lo, hi, odo, o0, o1);
    } else {
        if (S.in.inb0) split_sweep<false, true>(S, w, lo, hi, odo, o0, o1);
        else split_sweep<false, false>(S, w, lo, hi, odo, o0, o1);
    }
}

// Waits until another thread's count of steps reaches `want`.  A count is
// written only by its thread, with release order: what that thread wrote
// before it (the cells it scaled) is seen here after.
static inline void wait_for(const int *count, int want)
{
    for (int spins = 0; __atomic_load_n(count, __ATOMIC_ACQUIRE) < want; ++spins) {
        if (spins < 4096) {
#if defined(__SSE2__)
            _mm_pause();
#endif
        } else
            std::this_thread::yield();
    }
}

// A pair whose b groups lie in short pieces of memory, b without the last
// dimension: the slabs of the last dimension's indices hold every b group
// alike, and each group's sum runs through the slabs in order.  The team
// takes the slabs in turn (slab s to thread s % n), each thread scaling its
// slab and then, once the sums have been carried through slab s - 1 by
// whichever thread held it, adding its slab into b's groups (in ascending
// order of its cells, as on one thread) while the slab is still in its
// cache, and handing the sums on.  The groups are handed on in relay_parts
// parts (ranges of the indices of b's split block, whole groups each), each
// with a count of its own, chain[16 k], that says how many slabs it is
// summed through (from `base`): a thread adds its slab into part 0 once the
// thread before has handed part 0 on, then part 1, and so on, so that the
// additions of consecutive slabs overlap part by part instead of waiting for
// whole slabs.  Each part reads the slab again, so a slab is handed on in
// parts only where it is short enough to stay in the thread's own cache
// (part_cells), else whole; the slabs are those of the last dimension in
// every relay of a fit, so a fit hands on the same parts throughout, and the
// counts of parts it does not use are never waited on.  The sums follow the scaling instead of waiting
// for all of it, and no thread reads the whole array.  `inner` is b's layout
// over the dimensions before the last; slab(s) scales slab s.
static const int relay_parts = 4;
static const index_t part_cells = (index_t) 1 << 16;

template <class Slab>
static void follow_slabs(index_t slabs, index_t cells, const double *x, const Layout &inner,
                         double *sums, int t, int n, int *chain, int base, index_t *odo,
                         Slab slab)
{
    const index_t Q = inner.ext[inner.p], step = inner.gstep[inner.p];
    const int parts = cells <= part_cells ? relay_parts : 1;
    for (index_t s = t; s < slabs; s += n) {
        slab(s);
        const Sum sum = {x + s * cells};
        for (int k = 0; k < parts; ++k) {
            const index_t a = Q * k / parts, b = Q * (k + 1) / parts;
            int *count = chain + 16 * k;
            if (s == 0)
                for (index_t g = a * step; g < b * step; ++g)
                    sums[g] = 0.0;
            else
                wait_for(count, base + (int) s);
            if (b > a)
                sweep(inner, a, b, sum, sums, odo);
            __atomic_store_n(count, base + (int) s + 1, __ATOMIC_RELEASE);
        }
    }
}
static void follow(const Split &C, const Fused &w, const Layout &inner, double *sums, int t,
                   int n, int *chain, int base, index_t *odo)
{
    follow_slabs(C.E, C.I, w.x, inner, sums, t, n, chain, base, odo,
                 [&](index_t s) { split_fused(C, w, s, s + 1, odo); });
}

// Both splits' hand-off: a run of E indices, each in `per` pieces, thread t
// taking the pieces [E per t / n, E per (t + 1) / n); part(k, r0, r1) sweeps
// pieces r0 .. r1 - 1 of index k.  A shared index is begun by thread t
// (counted done) and ended by thread t + 1 once t has, which takes the
// factors of its groups.
template <class Part>
static void pieces_split(const Split &S, const Layout &B, double *fac, int t, int n,
                         int *counts, int base, index_t per, const Fused &w, index_t *odo,
                         Part part)
{
    const index_t pieces = S.E * per, p0 = pieces * t / n, p1 = pieces * (t + 1) / n;
    const index_t k0 = p0 / per, r0 = p0 % per, k1 = p1 / per, r1 = p1 % per;
    const index_t whole0 = r0 > 0 ? k0 + 1 : k0;
    if (r1 > 0) {
        // The first pieces of index k1, whose groups this thread begins.
        for (index_t g = k1 * S.sbrun; g < (k1 + 1) * S.sbrun; ++g)
            B.sums[g] = 0.0;
        part(k1, 0, r1);
        __atomic_store_n(counts + 16 * t, base + 1, __ATOMIC_RELEASE);
    }
    for (index_t g = whole0 * S.sbrun; g < k1 * S.sbrun; ++g)
        B.sums[g] = 0.0;
    split_fused(S, w, whole0, k1, odo);
    if (fac)
        factors_range(B, fac, whole0 * S.sbrun, k1 * S.sbrun);
    if (r0 > 0) {
        // The last pieces of index k0, after those of thread t - 1.
        wait_for(counts + 16 * (t - 1), base + 1);
        part(k0, r0, per);
        if (fac)
            factors_range(B, fac, k0 * S.sbrun, (k0 + 1) * S.sbrun);
    }
}

// The split of a run whose E indices do not fall evenly to the n threads
// (E >= n): thread t takes the pieces [E O t / n, E O (t + 1) / n) of the E O
// pieces (k, o), index k of the run at index o of the dimensions after it,
// in the order k o; each is I cells long.  A run index k shared by threads
// t and t + 1 has its pieces o < r with t and the rest with t + 1, and its
// b groups are summed in ascending order of their cells across the two:
// thread t sweeps its share of k first, before its own whole indices, and
// counts it done; thread t + 1 sweeps its share of k last, once t has, and
// takes the factors of k's groups.  So each thread does its share, and the
// waits are short.  counts[16 t] is thread t's count, from `base`.
static void shared_split(const Split &S, const Fused &w, const Layout &B, double *fac, int t,
                         int n, int *counts, int base, index_t *odo)
{
    pieces_split(S, B, fac, t, n, counts, base, S.O, w, odo,
                 [&](index_t k, index_t r0, index_t r1) {
                     split_fused(S, w, k, k + 1, odo, r0, r1);
                 });
}

// The split of a run with no dimensions after it (O = 1) whose E indices do
// not fall evenly to the n threads (E >= n), in pieces of the last dimension
// before the run: the pieces (k, j), index j of dimension r0 - 1 in run index
// k, lie in memory in the order k dj + j, which is also the order of their
// cells in each b group of k.  Thread t takes the pieces [E dj t / n, E dj
// (t + 1) / n), one stretch of memory; a run index shared by threads t and
// t + 1 is summed across the two in that order, as in shared_split: thread t
// sweeps its first pieces of it before its whole indices and counts them
// done, thread t + 1 its last pieces of it last, once t has.
static void fused_pieces(const Split &S, const Fused &w, index_t k, index_t j0, index_t j1,
                         index_t *odo)
{
    const index_t dj = S.d[S.r0 - 1];
    index_t rem = k, grun = 0;
    for (int j = S.r0; j <= S.q; ++j) {
        grun += rem % S.d[j] * S.sa[j];
        rem /= S.d[j];
    }
    for (index_t j = j0; j < j1; ++j) {
        const index_t c = (k * dj + j) * S.Isub, ga = grun + j * S.sa[S.r0 - 1],
                      gb = k * S.sbrun;
        if (S.sub.ina0) {
            if (S.sub.inb0) fused_sweep<true, true>(S.sub, w, S.Isub, odo, c, ga, gb);
            else fused_sweep<true, false>(S.sub, w, S.Isub, odo, c, ga, gb);
        } else {
            if (S.sub.inb0) fused_sweep<false, true>(S.sub, w, S.Isub, odo, c, ga, gb);
            else fused_sweep<false, false>(S.sub, w, S.Isub, odo, c, ga, gb);
        }
    }
}

static inline bool slab_split_fits(const Split &S, int n)
{
    return n > 1 && S.ok && !S.fine && S.O == 1 && S.r0 >= 2 && S.E % n != 0 && S.E >= n;
}

static void slab_split(const Split &S, const Fused &w, const Layout &B, double *fac, int t,
                       int n, int *counts, int base, index_t *odo)
{
    pieces_split(S, B, fac, t, n, counts, base, S.d[S.r0 - 1], w, odo,
                 [&](index_t k, index_t j0, index_t j1) { fused_pieces(S, w, k, j0, j1, odo); });
}

// Margins a, b, c in a row whose middle one b holds the last dimensions of
// the array, r .. D - 1, and no others (r >= 1): each group of b is one
// block of I consecutive cells, block k holding group k.  The scaling to a,
// the sums of b, its factors, the scaling to b and the sums of c then go in
// one sweep, block by block, each block scaled to a and summed (four blocks
// side by side, their sums independent chains), then scaled to b and summed
// into c while it is in the cache: an iteration reads and writes the array
// once for a and b together.  Each group of b is summed from 0.0 in
// ascending order of its cells, and each group of c over the blocks in
// ascending order, as the separate passes sum them; the products are theirs.
struct Triple {
    int ok;          // the margin after a is such a b
    int r, D;
    const index_t *d;
    index_t I;       // cells of a block
    index_t *sa, *sc;  // a's and c's strides on each dimension (0 outside)
    Pair pa, pc;     // over dimensions 0 .. r - 1: (a, none) and (none, c)
};

static Triple triple_of(const int *ina, const int *inb, const int *inc, const index_t *d, int D)
{
    Triple T;
    T.ok = 0;
    T.D = D;
    T.d = d;
    int r = D;
    while (r > 0 && inb[r - 1])
        --r;
    for (int q = 0; q < r; ++q)
        if (inb[q])
            return T;
    if (r < 1 || r >= D)
        return T;
    T.ok = 1;
    T.r = r;
    T.I = 1;
    for (int q = 0; q < r; ++q)
        T.I *= d[q];
    T.sa = (index_t *) R_alloc(D, sizeof(index_t));
    T.sc = (index_t *) R_alloc(D, sizeof(index_t));
    index_t ga = 1, gc = 1;
    for (int q = 0; q < D; ++q) {
        T.sa[q] = ina[q] ? ga : 0;
        T.sc[q] = inc[q] ? gc : 0;
        if (ina[q])
            ga *= d[q];
        if (inc[q])
            gc *= d[q];
    }
    int *none = (int *) R_alloc(r, sizeof(int));
    for (int q = 0; q < r; ++q)
        none[q] = 0;
    T.pa = pair_of(ina, none, d, r);
    T.pc = pair_of(none, inc, d, r);
    return T;
}

template <bool InA, bool InB>
static void pair_sweep(const Pair &P, const Fused &w, index_t cells, index_t *odo, index_t c0,
                       index_t ga0, index_t gb0)
{
    fused_sweep<InA, InB>(P, w, cells, odo, c0, ga0, gb0);
}

// The cells of block k scaled to b (factor f), and summed into c where wc.sb
// is given (c's group offset gc of the block), else only scaled (measured as
// wc asks).
static void block_b(const Triple &T, const Fused &wc, const double *f, index_t k, index_t gc,
                    index_t *odo)
{
    const index_t c0 = k * T.I;
    if (!wc.sb) {
        if (wc.measure)
            scale_measured<false>(wc.x + c0, wc.x + c0, at_cell(wc.was, c0), f, T.I, wc.moves,
                                  false, at_cell(wc.keep, c0));
        else
            scale_row<false>(wc.x + c0, wc.x + c0, f, T.I);
        return;
    }
    Fused w = wc;
    w.src = wc.x;
    w.fa = f;
    if (T.pc.inb0)
        pair_sweep<false, true>(T.pc, w, T.I, odo, c0, 0, gc);
    else
        pair_sweep<false, false>(T.pc, w, T.I, odo, c0, 0, gc);
}

// Blocks [k0, k1) through a (wa: its cells, source and factors), b (its
// layout B, factors fb) and c (wc, see block_b).
static void triple_blocks(const Triple &T, const Fused &wa, const Layout &B, double *fb,
                          const Fused &wc, index_t k0, index_t k1, index_t *odo)
{
    const int r = T.r, D = T.D;
    const index_t *d = T.d;
    index_t *idx = odo + (D + 1);
    index_t rem = k0, ga = 0, gc = 0;
    for (int j = r; j < D; ++j) {
        idx[j] = rem % d[j];
        rem /= d[j];
        ga += idx[j] * T.sa[j];
        gc += idx[j] * T.sc[j];
    }
    Fused w = wa;
    w.sb = B.sums;
    for (index_t k = k0; k < k1;) {
        const int four = k + 4 <= k1 && idx[r] + 4 <= d[r];
        const int step = four ? 4 : 1;
        for (int j = 0; j < step; ++j)
            B.sums[k + j] = 0.0;
        if (four) {
            if (T.pa.ina0)
                fused_slabs<true>(T.pa, w, k * T.I, ga, T.sa[r], k, 1, T.I, odo);
            else
                fused_slabs<false>(T.pa, w, k * T.I, ga, T.sa[r], k, 1, T.I, odo);
        } else if (T.pa.ina0)
            pair_sweep<true, false>(T.pa, w, T.I, odo, k * T.I, ga, k);
        else
            pair_sweep<false, false>(T.pa, w, T.I, odo, k * T.I, ga, k);
        for (int j = 0; j < step; ++j) {
            const double f = factor(B.target[k + j], B.sums[k + j]);
            fb[k + j] = f;
            B.scale[k + j] = f * B.scale[k + j];
            block_b(T, wc, fb + k + j, k + j, gc + j * T.sc[r], odo);
        }
        k += step;
        idx[r] += step;
        ga += step * T.sa[r];
        gc += step * T.sc[r];
        if (idx[r] < d[r])
            continue;
        ga -= T.sa[r] * d[r];
        gc -= T.sc[r] * d[r];
        idx[r] = 0;
        for (int j = r + 1; j < D; ++j) {
            if (++idx[j] < d[j]) {
                ga += T.sa[j];
                gc += T.sc[j];
                break;
            }
            ga -= T.sa[j] * (d[j] - 1);
            gc -= T.sc[j] * (d[j] - 1);
            idx[j] = 0;
        }
    }
}

static inline void team_wait(int n)
{
#ifdef _OPENMP
    if (n > 1) {
#pragma omp barrier
    }
#else
    (void) n;
#endif
}

// Thread t of n through one iteration, from the values src (see scale_row)
// into x, the change measured against was; L[0].sums must hold the sums of
// src, and holds those of x after.  A barrier after each
// margin: the next one splits the array another way.  C[m] splits the array
// on its last dimension alone (b the margin on it), and spare holds that
// margin's sums.
static Drift team_iteration(const Layout *L, const Layout *Lin, const Split *S, const Split *C,
                            const Triple *trip, double *spare, double *const *fac, int M,
                            double *x, const double *src, const double *was, double *keep, int t,
                            int n, int *counts, int *chain, index_t *odo)
{
    Drift moves = {0.0, 0};
    int base = 0;     // the steps counted so far
    int relayed = 0;  // the slabs summed in turn so far
    factors_range(L[0], fac[0], L[0].groups * t / n, L[0].groups * (t + 1) / n);
    team_wait(n);
    for (int m = 0; m < M; ++m) {
        const int b = m + 1 < M ? m + 1 : 0;
        if (trip[m].ok) {
            const int c = b + 1 < M ? b + 1 : 0;
            const Layout &B = L[b], &Cm = L[c];
            if (!(S[b].ok && !S[b].fine) && C[b].ok && Lin[c].groups > 0 &&
                sums_alone(Cm, Cm.inner * Cm.ext[Cm.p] * Cm.outer, n)) {
                // Margin b's pass would carry c's sums through the slabs of
                // the last dimension (follow): each slab is taken through a
                // and b at once (see Triple), and summed into c as there.
                const Fused wa = {x, m == 0 ? src : x, was, fac[m], nullptr, false, false, &moves, nullptr};
                const Fused wc = {x, x, was, nullptr, nullptr, b == M - 1, false, &moves, b == M - 1 ? keep : nullptr};
                const index_t slabs = C[b].E, per = B.groups / slabs;
                follow_slabs(slabs, C[b].I, x, Lin[c], Cm.sums, t, n, chain, relayed,
                             odo, [&](index_t s) {
                                 triple_blocks(trip[m], wa, B, fac[b], wc, s * per, (s + 1) * per,
                                               odo);
                             });
                relayed += (int) slabs;
                team_wait(n);
                if (c != 0)
                    factors_range(Cm, fac[c], 0, t == 0 ? Cm.groups : 0);
                team_wait(n);
                ++m;
                continue;
            }
        }
        index_t g0, g1;
        if (slab_split_fits(S[m], n)) {
            const Fused w = {x, m == 0 ? src : x, was, fac[m], L[b].sums, m == M - 1, false, &moves, m == M - 1 ? keep : nullptr};
            slab_split(S[m], w, L[b], b != 0 ? fac[b] : nullptr, t, n, counts, base, odo);
            base += 1;
            g0 = g1 = 0;
        } else if (S[m].ok && !S[m].fine && S[m].E % n != 0 && S[m].E >= n) {
            const Fused w = {x, m == 0 ? src : x, was, fac[m], L[b].sums, m == M - 1, false, &moves, m == M - 1 ? keep : nullptr};
            shared_split(S[m], w, L[b], b != 0 ? fac[b] : nullptr, t, n, counts, base, odo);
            base += 1;
            g0 = g1 = 0;
        } else if (S[m].ok && !S[m].fine) {
            const index_t lo = S[m].E * t / n, hi = S[m].E * (t + 1) / n;
            g0 = lo * S[m].sbrun;
            g1 = hi * S[m].sbrun;
            for (index_t g = g0; g < g1; ++g)
                L[b].sums[g] = 0.0;
            const Fused w = {x, m == 0 ? src : x, was, fac[m], L[b].sums, m == M - 1, false, &moves, m == M - 1 ? keep : nullptr};
            split_fused(S[m], w, lo, hi, odo);
        } else {
            const Layout &A = L[m], &B = L[b];
            const index_t N = B.inner * B.ext[B.p] * B.outer;
            if (C[m].ok && Lin[b].groups > 0 && sums_alone(B, N, n)) {
                const Fused w = {x, m == 0 ? src : x, was, fac[m], spare, m == M - 1, false, &moves, m == M - 1 ? keep : nullptr};
                follow(C[m], w, Lin[b], B.sums, t, n, chain, relayed, odo);
                relayed += (int) C[m].E;
            } else if (C[m].ok) {
                // The scaling split on the last dimension, in long stretches
                // of memory; what it sums there, the margin on that
                // dimension, is not used.
                const Fused w = {x, m == 0 ? src : x, was, fac[m], spare, m == M - 1, false, &moves, m == M - 1 ? keep : nullptr};
                split_fused(C[m], w, C[m].E * t / n, C[m].E * (t + 1) / n, odo);
            } else {
                const index_t P = A.ext[A.p];
                const Scale scale = {x, m == 0 ? src : x, was, m == M - 1, false, &moves,
                                     m == M - 1 ? keep : nullptr};
                sweep(A, P * t / n, P * (t + 1) / n, scale, fac[m], odo);
            }
            team_wait(n);
            if (!(C[m].ok && Lin[b].groups > 0 && sums_alone(B, N, n)))
                margin_sums(B, x, t, n, odo);
            const index_t Q = B.ext[B.p];
            if (sums_alone(B, B.inner * B.ext[B.p] * B.outer, n)) {
                g0 = 0;
                g1 = t == 0 ? B.groups : 0;
            } else {
                g0 = Q * t / n * B.gstep[B.p];
                g1 = Q * (t + 1) / n * B.gstep[B.p];
            }
        }
        if (b != 0)
            factors_range(L[b], fac[b], g0, g1);
        team_wait(n);
    }
    return moves;
}

// On one thread, margins that hold the last dimension are taken slab by slab
// of it.  A slab, the cells of one index of the last dimension, holds whole
// groups of every such margin b: once the sweep that scales the margin a
// before b has passed over a slab, b's groups in it are summed, and b's
// scaling there, with the sums of the margin after b, can go while the slab
// is in the cache.  So margins a, b1, ..., bj in a row, each b holding the
// last dimension, and c after them are one sweep of the array, slab by slab:
// the slab scaled to a and summed into b1, b1's factors there, scaled to b1
// and summed into b2, and so on to bj, whose scaling is summed into c, c's
// sums running through the slabs.  Each group is summed in ascending order of
// its cells from 0.0, and scaled by the factors of the margins one after
// another, as the separate sweeps do: the fit is theirs to the last bit.
struct Slabs {
    int ok;               // D >= 2 and the slabs are short enough for the cache
    index_t E, I;         // the slabs (the last dimension's extent), cells of each
    const int *last;      // last[m]: margin m holds the last dimension
    const index_t *step;  // margin m's group stride on the last dimension (0 outside)
    const Pair *pair;     // margins m and m + 1 over the dimensions before the last
};

static const index_t slab_cells = (index_t) 1 << 19;

static Slabs slabs_of(const int *flags, const Layout *L, const index_t *d, int D, int M,
                      index_t N)
{
    Slabs C;
    C.ok = D >= 2 && M >= 2 && d[D - 1] >= 2 && N / d[D - 1] <= slab_cells;
    if (!C.ok)
        return C;
    C.E = d[D - 1];
    C.I = N / C.E;
    int *last = (int *) R_alloc(M, sizeof(int));
    index_t *step = (index_t *) R_alloc(M, sizeof(index_t));
    Pair *pair = (Pair *) R_alloc(M, sizeof(Pair));
    for (int m = 0; m < M; ++m) {
        const int *in = flags + (index_t) D * m;
        last[m] = in[D - 1];
        step[m] = in[D - 1] ? L[m].groups / C.E : 0;
        pair[m] = pair_of(in, flags + (index_t) D * (m + 1 < M ? m + 1 : 0), d, D - 1);
    }
    C.last = last;
    C.step = step;
    C.pair = pair;
    return C;
}

// Margins m, m + 1, ..., `end` - 1 slab by slab (see Slabs), the last of them
// scaled and summed into margin `end` (mod M); m's factors are in fac[m],
// and those of the margins after it up to end - 1 are taken here.
static void slab_chain(const Slabs &C, const Layout *L, double *const *fac, int M, int m, int end,
                       double *x, const double *src, Drift *moves, index_t *odo)
{
    const int c = end < M ? end : 0;
    for (index_t g = 0; g < L[c].groups; ++g)
        L[c].sums[g] = 0.0;
    for (index_t s = 0; s < C.E; ++s) {
        const index_t c0 = s * C.I;
        for (int k = m; k < end; ++k) {
            const int b = k + 1 < M ? k + 1 : 0;
            const Fused w = {x, k == 0 ? src : x, nullptr, fac[k], L[b].sums, false, false, moves, nullptr};
            if (b == c) {
                fused(C.pair[k], w, C.I, odo, c0, s * C.step[k], s * C.step[b]);
                break;
            }
            const index_t g0 = s * C.step[b], g1 = g0 + C.step[b];
            for (index_t g = g0; g < g1; ++g)
                L[b].sums[g] = 0.0;
            fused(C.pair[k], w, C.I, odo, c0, s * C.step[k], g0);
            factors_range(L[b], fac[b], g0, g1);
        }
    }
}

// The passes of margins [from, to) of an iteration on one thread, the
// margins fused pairwise, from src into x as team_iteration; margin
// `measure` (-1 for none) measures the change against was, that of this
// iteration, or with prior that of the iteration before (see measured).
// The factors of margin `from` must be in fac[from]; those of the margins
// after it up to `to` are taken here.
static Drift fused_passes(const Layout *L, const Pair *pairs, const Split *runs,
                          const Triple *trip, const Slabs &slabs, double *const *fac, int M,
                          double *x, const double *src, const double *was, index_t N,
                          index_t *odo, int from, int to, int measure, bool prior)
{
    Drift moves = {0.0, 0};
    for (int m = from; m < to; ++m) {
        const int b = m + 1 < M ? m + 1 : 0;
        if (slabs.ok && !trip[m].ok && m != measure && b > m && b < to && b != measure &&
            slabs.last[b]) {
            // Margins m, b and those after b that hold the last dimension,
            // slab by slab.
            int end = b + 1;
            while (end < to && end != measure && slabs.last[end])
                ++end;
            slab_chain(slabs, L, fac, M, m, end, x, src, &moves, odo);
            if (end < M && end < to)
                factors_of(L[end], fac[end]);
            m = end - 1;
            continue;
        }
        if (trip[m].ok && b < to && m != measure && b != measure) {
            // Margins m and b in one sweep (see Triple).
            const int c = b + 1 < M ? b + 1 : 0;
            for (index_t g = 0; g < L[c].groups; ++g)
                L[c].sums[g] = 0.0;
            const Fused wa = {x, m == 0 ? src : x, nullptr, fac[m], nullptr, false, false, &moves, nullptr};
            const Fused wc = {x, x, nullptr, nullptr, L[c].sums, false, false, &moves, nullptr};
            triple_blocks(trip[m], wa, L[b], fac[b], wc, 0, L[b].groups, odo);
            if (c != 0 && c < to)
                factors_of(L[c], fac[c]);
            ++m;
            continue;
        }
        for (index_t g = 0; g < L[b].groups; ++g)
            L[b].sums[g] = 0.0;
        const Pair &P = pairs[m];
        const Fused w = {x, m == 0 ? src : x, was, fac[m], L[b].sums, m == measure, prior, &moves, nullptr};
        if (!P.inb0 && !(P.nb > 1 && P.sb[1] != 0) && runs[m].ok && runs[m].sbrun == 1) {
            // Rows of one b group after another, the b groups whole runs of
            // cells: the team's sweep takes four runs side by side.
            split_fused(runs[m], w, 0, runs[m].E, odo);
        } else if (!P.inb0 && !(P.nb > 1 && P.sb[1] != 0)) {
            // Rows of one b group after another: summed in the sweep, each
            // would be one chain of additions.  The scaling goes alone, and
            // b's own pass sums its groups four at a time.
            const Scale scale = {x, m == 0 ? src : x, was, m == measure, prior, &moves, nullptr};
            sweep(L[m], 0, L[m].ext[L[m].p], scale, fac[m], odo);
            margin_sums(L[b], x, 0, 1, odo);
        } else
            fused(P, w, N, odo);
        if (b != 0 && b < to)
            factors_of(L[b], fac[b]);
    }
    return moves;
}

// The change from was (ones where null) to x over the N cells, without a
// pass of scaling: that of the last iteration a fit may run.
static Drift change_of(const double *x, const double *was, index_t N)
{
    Drift moves = {0.0, 0};
    double w0 = 0.0, w1 = 0.0;
    int u = 0;
    index_t c = 0;
    for (; c + 2 <= N; c += 2) {
        const double d0 = std::fabs(x[c] - (was ? was[c] : 1.0)),
                     d1 = std::fabs(x[c + 1] - (was ? was[c + 1] : 1.0));
        w0 = d0 > w0 ? d0 : w0;
        w1 = d1 > w1 ? d1 : w1;
        u |= (d0 != d0) | (d1 != d1);
    }
    for (; c < N; ++c) {
        const double d = std::fabs(x[c] - (was ? was[c] : 1.0));
        w0 = d > w0 ? d : w0;
        u |= d != d;
    }
    moves.widest = w1 > w0 ? w1 : w0;
    moves.unordered = u;
    return moves;
}

// Asks the kernel to back the whole 2 MB pages inside a large buffer that is
// about to be written for the first time with huge pages, where it offers
// them on request: a 20 MB array then costs ten page faults, not 5000.  A
// hint only; nothing depends on whether it is taken.
static void prefer_huge_pages(void *p, index_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= (index_t) 4 << 21)
        advise_huge_pages(p, (std::size_t) bytes, MADV_HUGEPAGE);
#else
    (void) p;
    (void) bytes;
#endif
}

// The second array of a fit, kept from one fit to the next (up to
// kept_cells cells): a fresh array costs a page fault for every page it
// touches, which for an array beyond the caches takes as long as a pass or
// two over it, and fits of one table in several models, or of one model
// from several starts, reuse the same array.  Null where a larger array is
// needed, or where it cannot be had: the caller then takes an R vector.
static index_t kept_cells = (index_t) 1 << 24;
static double *kept = nullptr;
static index_t kept_len = 0;

extern "C" SEXP gandrel_kept_limit(SEXP cells)
{
    const double old = (double) kept_cells, v = Rf_isNull(cells) ? NAN : Rf_asReal(cells);
    if (v >= 0.0 && v <= (double) ((index_t) 1 << 52)) {
        gandrel_release_kept();
        kept_cells = (index_t) v;
    }
    return Rf_ScalarReal(old);
}

static double *second_array(index_t N)
{
    if (N > kept_cells)
        return nullptr;
    if (N > kept_len) {
        std::free(kept);
        kept_len = 0;
        kept = (double *) std::malloc((size_t) N * sizeof(double));
        if (!kept)
            return nullptr;
        prefer_huge_pages(kept, N * (index_t) sizeof(double));
        kept_len = N;
    }
    return kept;
}

// Once a fit is done, the kept array's whole pages (2 MB ones where it lies
// on them) are the kernel's to take back should memory run short
// (MADV_FREE): until it does they stay mapped, and the next fit writes every
// cell before it reads it, so that what they held never shows.  The process
// so keeps at most one such array, which it hands back under pressure.
static void lend_kept()
{
#if defined(__linux__) && defined(MADV_FREE)
    if (kept)
        advise_huge_pages(kept, (std::size_t) kept_len * sizeof(double), MADV_FREE);
#endif
}

void gandrel_release_kept()
{
    std::free(kept);
    kept = nullptr;
    kept_len = 0;
}

// to[c] = from[c] for the N cells, on T threads.
static void copy_cells(double *to, const double *from, index_t N, int T)
{
    on_team(N > 100000 ? T : 1, [&](int t, int n) {
        const index_t a = N * t / n, b = N * (t + 1) / n;
        if (b > a)
            std::memcpy(to + a, from + a, (size_t) (b - a) * sizeof(double));
    });
}

// Returns list(fit, scales, converged, niter, iterations, criterion, sums): the fit
// (with dim `dims` and the given dimnames, or none where NULL),
// the accumulated factors of each margin, whether the last iteration passed
// the test, the iterations less the one that passed (as the three-way
// routine's niter), the iterations run, and criterion[t] = N max |change| of
// iteration t for t < crit_len (NaN when some change is NaN, 0 without
// cells), and the margins of the fit.  The arguments are trusted: R's front checks them.
extern "C" SEXP gandrel_nway(SEXP start, SEXP dims, SEXP margins, SEXP targets,
                             SEXP tol_, SEXP maxiter_, SEXP threads_, SEXP verbose_,
                             SEXP crit_len_, SEXP dimnames)
{
    const int D = LENGTH(dims), M = LENGTH(margins);
    const double tol = REAL(tol_)[0];
    const int maxiter = INTEGER(maxiter_)[0], verbose = INTEGER(verbose_)[0];
    const int crit_len = INTEGER(crit_len_)[0];
    const int T = team_size(INTEGER(threads_)[0]);

    index_t *d = (index_t *) R_alloc(D > 0 ? D : 1, sizeof(index_t));
    index_t N = 1;
    for (int q = 0; q < D; ++q) {
        d[q] = INTEGER(dims)[q];
        N *= d[q];
    }

    SEXP out = PROTECT(Rf_allocVector(VECSXP, 7));
    // The fit is one of two arrays: each iteration reads the one that the
    // iteration before wrote and writes the other, the first reading the
    // start (ones where start is NULL), so that the values at the start of an
    // iteration stay in place for its change test.  Without iterations, the
    // fit is a copy of the start.  The second array is held in out[6] until
    // the margins take that place.
    SEXP fit = PROTECT(result_array(N, T));
    SET_VECTOR_ELT(out, 0, fit);
    UNPROTECT(1);
    double *x = REAL(fit);
    const double *s0 = Rf_isNull(start) ? nullptr : REAL(start);
    const int iterate = N > 0 && M > 0 && maxiter > 0;
    if (!iterate) {
#ifdef _OPENMP
#pragma omp parallel for num_threads(T) if (T > 1 && N > 100000) schedule(static)
#endif
        for (index_t c = 0; c < N; ++c)
            x[c] = s0 ? s0[c] : 1.0;
    }

    SEXP scales = PROTECT(Rf_allocVector(VECSXP, M));
    SET_VECTOR_ELT(out, 1, scales);
    UNPROTECT(1);
    Layout *L = (Layout *) R_alloc(M > 0 ? M : 1, sizeof(Layout));
    int *flags = (int *) R_alloc((D > 0 ? D : 1) * (index_t) (M > 0 ? M : 1), sizeof(int));
    for (int m = 0; m < M; ++m) {
        SEXP S = VECTOR_ELT(margins, m);
        int *in = flags + (index_t) D * m;
        for (int q = 0; q < D; ++q)
            in[q] = 0;
        for (int k = 0; k < LENGTH(S); ++k)
            in[INTEGER(S)[k]] = 1;
        L[m] = layout_of(in, d, D, REAL(VECTOR_ELT(targets, m)));
        SEXP sc = Rf_allocVector(REALSXP, L[m].groups);
        SET_VECTOR_ELT(scales, m, sc);
        L[m].scale = REAL(sc);
        for (index_t g = 0; g < L[m].groups; ++g)
            L[m].scale[g] = 1.0;
    }
    SEXP crit = PROTECT(Rf_allocVector(REALSXP, crit_len));
    SET_VECTOR_ELT(out, 5, crit);
    UNPROTECT(1);
    double *criterion = REAL(crit);

    // Odometers, one per thread, a cache line apart.
    const index_t ostride = (3 * (D + 1) + 7) / 8 * 8 + 8;
    index_t *odo = (index_t *) R_alloc(ostride * T, sizeof(index_t));
    Drift *parts = (Drift *) R_alloc(T, sizeof(Drift));
    // The counts of steps that the uneven splits wait on, one per thread, a
    // cache line apart, and after them the counts of slabs that follow()
    // has summed, one per part of the sums it hands on.
    int *counts = (int *) R_alloc(16 * (index_t) (T + relay_parts), sizeof(int));

    // The fused sweeps: the pairs of margins m and m + 1 (the last with the
    // first), the factors apart from the sums, and the first sums of margin 0.
    Pair *pairs = nullptr;
    Split *splits = nullptr, *whole = nullptr;
    Layout *inner = nullptr;
    Triple *trip = nullptr;
    Slabs slabs;
    slabs.ok = 0;
    double *spare = nullptr;
    double **fac = nullptr;
    if (iterate) {
        fac = (double **) R_alloc(M, sizeof(double *));
        if (T == 1)
            pairs = (Pair *) R_alloc(M, sizeof(Pair));
        splits = (Split *) R_alloc(M, sizeof(Split));
        if (T > 1) {
            whole = (Split *) R_alloc(M, sizeof(Split));
            int *last = (int *) R_alloc(D, sizeof(int));
            for (int q = 0; q < D; ++q)
                last[q] = q == D - 1;
            spare = (double *) R_alloc(d[D - 1] > 0 ? d[D - 1] : 1, sizeof(double));
            for (index_t g = 0; g < d[D - 1]; ++g)
                spare[g] = 0.0;
            for (int m = 0; m < M; ++m)
                whole[m] = split_of(flags + (index_t) D * m, last, d, D);
            // Each margin's layout over the dimensions before the last (none
            // where it holds the last).
            inner = (Layout *) R_alloc(M, sizeof(Layout));
            for (int m = 0; m < M; ++m) {
                const int *in = flags + (index_t) D * m;
                if (D > 1 && !in[D - 1])
                    inner[m] = layout_of(in, d, D - 1, nullptr);
                else
                    inner[m].groups = 0;
            }
        }
        for (int m = 0; m < M; ++m) {
            const int *ina = flags + (index_t) D * m, *inb = flags + (index_t) D * (m + 1 < M ? m + 1 : 0);
            if (T == 1)
                pairs[m] = pair_of(ina, inb, d, D);
            splits[m] = split_of(ina, inb, d, D);
            // Short stretches of each run for each thread: the two passes.
            splits[m].fine = fine(splits[m].I * splits[m].E, N, T);
            fac[m] = (double *) R_alloc(L[m].groups > 0 ? L[m].groups : 1, sizeof(double));
        }
        if (T == 1)
            slabs = slabs_of(flags, L, d, D, M, N);
        // The margins whose groups are whole blocks, taken with the one before.
        trip = (Triple *) R_alloc(M, sizeof(Triple));
        for (int m = 0; m < M; ++m) {
            trip[m].ok = 0;
            if (m + 2 <= M) {
                const int c = m + 2 < M ? m + 2 : 0;
                trip[m] = triple_of(flags + (index_t) D * m, flags + (index_t) D * (m + 1),
                                    flags + (index_t) D * c, d, D);
            }
        }
        // The sums of margin 0 over the start; over ones, each group's count
        // of cells, as the additions of its ones give it.
        if (s0)
            on_team(T, [&](int t, int n) { margin_sums(L[0], s0, t, n, odo + ostride * t); });
        else
            for (index_t g = 0; g < L[0].groups; ++g)
                L[0].sums[g] = (double) (N / L[0].groups);
    }
    double *buf[2] = {x, nullptr};
    SEXP held_fit[2] = {fit, R_NilValue};
    int into = 0;  // the array the iteration writes

    int iter = 0, ran = 0, converged = 0;
    // An iteration's criterion recorded and reported; whether the fit stops.
    auto judge = [&](const Drift &m) {
        const double c = m.unordered ? NAN : (double) N * m.widest;
        const int pass = N == 0 || c < tol;
        converged = pass;
        if (iter < crit_len)
            criterion[iter] = c;
        if (verbose) {
            Rprintf("\nIteration %d", iter);
            Rprintf("\tCriterion: %g ", c);
        }
        if (pass) {
            if (verbose)
                Rprintf("\nConverged.\n");
            return true;
        }
        return ++iter >= maxiter;
    };
    // The array that the iteration after buf[into]'s writes, allocated when
    // first needed.
    auto other = [&]() {
        const int k = into ^ 1;
        if (!buf[k])
            buf[k] = second_array(N);
        if (!buf[k]) {
            held_fit[k] = Rf_allocVector(REALSXP, N);
            SET_VECTOR_ELT(out, 6, held_fit[k]);
            buf[k] = REAL(held_fit[k]);
            prefer_huge_pages(buf[k], N * (index_t) sizeof(double));
        }
        return buf[k];
    };
    if (maxiter > 0 && M > 1 && N > 0 && T == 1) {
        // On one thread, an iteration's change is measured in the first pass
        // of the next, which reads its fit and writes over the values at its
        // start, reading each before it writes it: the last pass of an
        // iteration then reads one array instead of two.  Where that
        // iteration does not go on (the fit has converged), its first pass
        // is left without effect: the factors it took are not accumulated,
        // nor are the next margin's taken, and the fit is the array it read.
        // The change of the last iteration a fit may run is measured alone.
        R_CheckUserInterrupt();
        factors_of(L[0], fac[0]);
        fused_passes(L, pairs, splits, trip, slabs, fac, M, x, s0, nullptr, N, odo, 0, M, -1, false);
        ran = 1;
        for (;;) {
            const double *end = buf[into];
            Drift m;
            if (ran < maxiter) {
                double *next = other();
                factors_range(L[0], fac[0], 0, L[0].groups, false);
                m = fused_passes(L, pairs, splits, trip, slabs, fac, M, next, end, ran == 1 ? s0 : next, N,
                                 odo, 0, 1, 0, true);
            } else
                m = change_of(end, ran == 1 ? s0 : buf[into ^ 1], N);
            if (judge(m))
                break;
            R_CheckUserInterrupt();
            for (index_t g = 0; g < L[0].groups; ++g)
                L[0].scale[g] = fac[0][g] * L[0].scale[g];
            factors_of(L[1], fac[1]);
            into ^= 1;
            fused_passes(L, pairs, splits, trip, slabs, fac, M, buf[into], buf[into], nullptr, N, odo, 1, M, -1,
                         false);
            ++ran;
        }
    } else if (maxiter > 0 && M > 0) {
        for (;;) {
            R_CheckUserInterrupt();
            Drift m = {0.0, 0};
#ifdef _OPENMP
            if (N > 0 && T > 1) {
                // A team works in place in the fit after the first pass of
                // the first iteration, which reads the start; the last pass
                // of each iteration writes its cells into the second array
                // as well, over the values it measures the change against,
                // when another iteration may follow.
                const double *src = ran > 0 ? x : s0, *was = ran > 0 ? buf[1] : s0;
                double *keep = ran + 1 < maxiter ? other() : nullptr;
                for (int t = 0; t < T + relay_parts; ++t)
                    counts[16 * t] = 0;
                int granted = 1;
                on_team(T, [&](int t, int n) {
                    parts[t] = team_iteration(L, inner, splits, whole, trip, spare, fac, M, x, src,
                                              was, keep, t, n, counts, counts + 16 * T, odo + ostride * t);
                    if (t == 0)
                        granted = n;
                });
                m = parts[0];
                for (int t = 1; t < granted; ++t) {
                    m.widest = parts[t].widest > m.widest ? parts[t].widest : m.widest;
                    m.unordered |= parts[t].unordered;
                }
            } else
#endif
            {
                const double *src = s0;
                if (N > 0 && ran > 0) {
                    src = buf[into];
                    other();
                    into ^= 1;
                }
                if (N > 0) {
                    factors_of(L[0], fac[0]);
                    m = fused_passes(L, pairs, splits, trip, slabs, fac, M, buf[into], src, src, N, odo, 0, M,
                                     M - 1, false);
                }
            }
            ++ran;
            if (judge(m))
                break;
        }
    }
    // The fit, with its dim and dimnames (set here: set in R, they would
    // copy it).
    if (Rf_isNull(held_fit[into])) {
        // The fit ended in the kept array: it goes into the one R holds.
        copy_cells(buf[into ^ 1], buf[into], N, T);
        into ^= 1;
    }
    fit = held_fit[into];
    x = buf[into];
    lend_kept();
    SET_VECTOR_ELT(out, 0, fit);
    Rf_setAttrib(fit, R_DimSymbol, dims);
    if (!Rf_isNull(dimnames))
        Rf_setAttrib(fit, R_DimNamesSymbol, dimnames);
    // The margins of the fit, summed as the passes sum them.
    SEXP sums = PROTECT(Rf_allocVector(VECSXP, M));
    SET_VECTOR_ELT(out, 6, sums);
    UNPROTECT(1);
    // After an iteration, the sweeps have left margin 0's in its workspace.
    const int held = N > 0 && ran > 0;
    for (int m = 0; m < M; ++m) {
        SEXP sm = Rf_allocVector(REALSXP, L[m].groups);
        SET_VECTOR_ELT(sums, m, sm);
        if (m == 0 && held)
            for (index_t g = 0; g < L[0].groups; ++g)
                REAL(sm)[g] = L[0].sums[g];
        L[m].sums = REAL(sm);
    }
    if (N > 0 && T == 1 && M - held > 1) {
        double **part = (double **) R_alloc(M, sizeof(double *));
        index_t *groups = (index_t *) R_alloc(M, sizeof(index_t));
        for (int m = held; m < M; ++m) {
            part[m - held] = L[m].sums;
            groups[m - held] = L[m].groups;
        }
        many_sums(flags + (index_t) D * held, d, D, part, groups, M - held, x, N);
    } else if (N > 0) {
        on_team(T, [&](int t, int n) {
            for (int m = held; m < M; ++m)
                margin_sums(L[m], x, t, n, odo + ostride * t);
        });
    } else
        for (int m = 0; m < M; ++m)
            for (index_t g = 0; g < L[m].groups; ++g)
                L[m].sums[g] = 0.0;
    SET_VECTOR_ELT(out, 2, Rf_ScalarLogical(converged));
    SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(iter));
    SET_VECTOR_ELT(out, 4, Rf_ScalarInteger(ran));
    UNPROTECT(1);
    return out;
}

// The margins of x (extents dims) over each set of `margins` (0-based, in
// ascending order), each group summed in ascending cell order as the passes
// sum them, on T threads; on one thread, with unfit given, the test of
// many_sums in the same sweep.  With tally (a table's counts, unfit given),
// on a team too: see tally_sums.
static int tally_sums(const int *flags, const index_t *d, int D, double *const *sums,
                      const index_t *groups, int M, const double *x, index_t N, int T);
static double first_bad(const double *x, index_t N, int T);

static SEXP margins_of(SEXP x_, SEXP dims, SEXP margins, int T, int *unfit, bool tally = false)
{
    const int D = LENGTH(dims), M = LENGTH(margins);
    index_t *d = (index_t *) R_alloc(D > 0 ? D : 1, sizeof(index_t));
    index_t N = 1;
    for (int q = 0; q < D; ++q) {
        d[q] = INTEGER(dims)[q];
        N *= d[q];
    }
    double *x = REAL(x_);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, M));
    Layout *L = (Layout *) R_alloc(M > 0 ? M : 1, sizeof(Layout));
    int *flags = (int *) R_alloc((D > 0 ? D : 1) * (index_t) (M > 0 ? M : 1), sizeof(int));
    double **sums = (double **) R_alloc(M > 0 ? M : 1, sizeof(double *));
    index_t *groups = (index_t *) R_alloc(M > 0 ? M : 1, sizeof(index_t));
    for (int m = 0; m < M; ++m) {
        SEXP S = VECTOR_ELT(margins, m);
        int *in = flags + (index_t) D * m;
        for (int q = 0; q < D; ++q)
            in[q] = 0;
        for (int k = 0; k < LENGTH(S); ++k)
            in[INTEGER(S)[k]] = 1;
        L[m] = layout_of(in, d, D, nullptr);
        SEXP sm = Rf_allocVector(REALSXP, L[m].groups);
        SET_VECTOR_ELT(out, m, sm);
        L[m].sums = sums[m] = REAL(sm);
        groups[m] = L[m].groups;
        for (index_t g = 0; g < L[m].groups; ++g)
            L[m].sums[g] = 0.0;
    }
    const index_t ostride = (D + 8) / 8 * 8 + 8;
    index_t *odo = (index_t *) R_alloc(ostride * T, sizeof(index_t));
    if (N > 0 && T == 1)
        many_sums(flags, d, D, sums, groups, M, x, N, unfit);
    else if (N > 0) {
        int done = 0;
        if (tally) {
            // 0: not tried, 1: summed, 2: the cells checked, not summed, 3: unfit.
            done = tally_sums(flags, d, D, sums, groups, M, x, N, T);
            if (done == 0 && first_bad(x, N, T) > 0.0)
                done = 3;
            if (done == 3)
                *unfit = 1;
        }
        if (done == 0 || done == 2)
            on_team(T, [&](int t, int n) {
                for (int m = 0; m < M; ++m)
                    margin_sums(L[m], x, t, n, odo + ostride * t);
            });
    }
    UNPROTECT(1);
    return out;
}

// A table of counts summed on a team in one sweep: each thread takes one
// stretch of rows (as many_sums walks them) and sums every margin over it,
// and the threads' sums are added.  Where every cell is a whole number and
// the total is below 2^53, every sum on the way is a whole number below
// 2^53, exact in any order of addition: the margins are those of the sweep
// in ascending order to the last bit.  Returns 0 where it takes no sums
// (without looking at the cells: the threads' sums would take more room than
// a quarter of the table), 1 where it has taken them, 2 where the cells are
// finite numbers >= 0 but some is not a whole number or the total is not
// below 2^53 (the sums left to the ordered passes), 3 where some cell is not
// a finite number >= 0.
static int tally_sums(const int *flags, const index_t *d, int D, double *const *sums,
                      const index_t *groups, int M, const double *x, index_t N, int T)
{
    index_t cells = 0;
    for (int m = 0; m < M; ++m)
        cells += groups[m] + 8;
    if (M == 0 || cells * T > N / 4)
        return 0;
    const ManyPlan P = many_plan(flags, d, D, M, N);
    const index_t ms = M + 8, ds = D + 8;
    double *space = (double *) R_alloc(cells * T, sizeof(double));
    double **part = (double **) R_alloc(ms * T, sizeof(double *));
    double **ptr = (double **) R_alloc(ms * T, sizeof(double *));
    index_t *at = (index_t *) R_alloc(ms * T, sizeof(index_t));
    index_t *odo = (index_t *) R_alloc(ds * T, sizeof(index_t));
    int *flag = (int *) R_alloc(32 * (index_t) T, sizeof(int));
    for (int t = 0; t < T; ++t) {
        double *p = space + cells * t;
        for (int m = 0; m < M; ++m) {
            part[ms * t + m] = p;
            p += groups[m] + 8;
        }
        flag[32 * t] = flag[32 * t + 16] = 0;
    }
    int granted = 1;
    on_team(T, [&](int t, int n) {
        double *const *mine = part + ms * t;
        for (int m = 0; m < M; ++m)
            for (index_t g = 0; g < groups[m]; ++g)
                mine[m][g] = 0.0;
        many_rows(P, mine, x, P.rows * t / n, P.rows * (t + 1) / n, at + ms * t, odo + ds * t,
                  ptr + ms * t, flag + 32 * t, flag + 32 * t + 16);
        if (t == 0)
            granted = n;
    });
    int bad = 0, frac = 0;
    for (int t = 0; t < granted; ++t) {
        bad |= flag[32 * t];
        frac |= flag[32 * t + 16];
    }
    if (bad)
        return 3;
    if (frac)
        return 2;
    for (int m = 0; m < M; ++m)
        for (index_t g = 0; g < groups[m]; ++g) {
            double v = 0.0;
            for (int t = 0; t < granted; ++t)
                v += part[ms * t + m][g];
            sums[m][g] = v;
        }
    double total = 0.0;
    for (index_t g = 0; g < groups[0]; ++g)
        total += sums[0][g];
    return total < 9007199254740992.0 ? 1 : 2;
}

extern "C" SEXP gandrel_sums(SEXP x_, SEXP dims, SEXP margins, SEXP threads_)
{
    return margins_of(x_, dims, margins, team_size(INTEGER(threads_)[0]), nullptr);
}

// c(G2, X2) of the counts y against the fit m, as the three-way table's
// statistics take them (sums.h), the array read as one long dimension.
extern "C" SEXP gandrel_statistics(SEXP y_, SEXP m_, SEXP threads_)
{
    const Cells y = {XLENGTH(y_), 1, 1, REAL(y_), nullptr};
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
    statistics(y, REAL(m_), team_size(INTEGER(threads_)[0]), REAL(out), REAL(out) + 1);
    UNPROTECT(1);
    return out;
}

// The cells that gandrel_first_bad's threads take at a time.
static const index_t stat_chunk = 16384;

// The position (from 1) of the first cell of x that is not a finite number
// >= 0, or 0 when there is none; the team takes chunks of the cells.
static double first_bad(const double *x, index_t N, int T)
{
    const index_t chunks = (N + stat_chunk - 1) / stat_chunk;
    index_t first = N;
#ifdef _OPENMP
#pragma omp parallel for num_threads(T) if (T > 1 && chunks > 8) schedule(static) reduction(min : first)
#endif
    for (index_t k = 0; k < chunks; ++k) {
        const index_t c1 = (k + 1) * stat_chunk < N ? (k + 1) * stat_chunk : N;
        int bad = 0;
        for (index_t c = k * stat_chunk; c < c1; ++c)
            bad |= !(x[c] >= 0.0 && x[c] <= DBL_MAX);
        if (bad)
            for (index_t c = k * stat_chunk; c < c1; ++c)
                if (!(x[c] >= 0.0 && x[c] <= DBL_MAX)) {
                    if (c < first)
                        first = c;
                    break;
                }
    }
    return first < N ? (double) first + 1.0 : 0.0;
}

extern "C" SEXP gandrel_first_bad(SEXP x_, SEXP threads_)
{
    return Rf_ScalarReal(first_bad(REAL(x_), XLENGTH(x_), team_size(INTEGER(threads_)[0])));
}

// A table's counts x checked and summed over each set of `margins`:
// list(bad, sums), bad the position (from 1) of the first cell that is not a
// finite number >= 0 (0 when every one is), sums their margins (NULL where
// bad).  On one thread the test goes in the sweep of the sums.
extern "C" SEXP gandrel_table_sums(SEXP x_, SEXP dims, SEXP margins, SEXP threads_)
{
    const int T = team_size(INTEGER(threads_)[0]);
    const double *x = REAL(x_);
    const index_t N = XLENGTH(x_);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SEXP names = Rf_allocVector(STRSXP, 2);
    Rf_setAttrib(out, R_NamesSymbol, names);
    SET_STRING_ELT(names, 0, Rf_mkChar("bad"));
    SET_STRING_ELT(names, 1, Rf_mkChar("sums"));
    double bad = 0.0;
    if (T == 1) {
        int unfit = 0;
        SEXP sums = margins_of(x_, dims, margins, 1, &unfit);
        if (unfit)
            bad = first_bad(x, N, 1);
        else
            SET_VECTOR_ELT(out, 1, sums);
    } else {
        int unfit = 0;
        SEXP sums = margins_of(x_, dims, margins, T, &unfit, true);
        if (unfit)
            bad = first_bad(x, N, T);
        else
            SET_VECTOR_ELT(out, 1, sums);
    }
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal(bad));
    UNPROTECT(1);
    return out;
}
