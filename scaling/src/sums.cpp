// sums.cpp: the sums of sums.h.
//
// The margins are taken as R's rowSums() and colSums() take them, in a long
// double from 0 in ascending order of the summed index, so that the targets
// that gandrel_table() takes from a table and the margin error that gandrel()
// reports are those of the R expressions they replace, to the last bit, for
// every team: a team splits the margin cells, never one cell's sum.  The two
// statistics are sums over every cell; they are taken over fixed blocks, and
// the blocks' sums added in order, so that a team changes no bit of them.

// The rounding after each product is part of the result, as in passes.cpp.
// Without traps taken into account (no-trapping-math, which changes no
// result: the program reads no floating-point flag), GCC may compute a term
// in every lane and select, where a branch would keep the loop of the
// statistics from running several cells to an instruction.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off", "no-trapping-math")
#endif

#include "sums.h"

#include <cfloat>  // DBL_MAX
#include <cmath>   // std::log, std::fabs, std::ldexp, std::floor
#include <cstdint> // std::uintptr_t, std::uint64_t
#include <cstring> // std::memcpy

#include <R.h>             // R_alloc
#include <Rinternals.h>    // NA_INTEGER

#include "team.h"

#if defined(__GNUC__)
#define ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define ALWAYS_INLINE inline
#endif

long double *long_doubles(index_t n)
{
    const std::uintptr_t a = alignof(long double);
    char *raw = R_alloc((size_t) n * sizeof(long double) + a, 1);
    return (long double *) (((std::uintptr_t) raw + a - 1) & ~(a - 1));
}

double Cells::operator[](index_t c) const
{
    if (real)
        return real[c];
    const int v = integer[c];
    return v == NA_INTEGER ? NAN : (double) v;
}

// The part [n t / T, n (t + 1) / T) of n things that thread t of T takes.
static inline index_t share(index_t n, int t, int T)
{
    return n * t / T;
}

// Sums over k of the (i, j) cells m in [m0, m1), in blocks of cells that a
// thread's caches hold, each block's sums kept in long doubles while the
// slabs go by.
static void sum_ij(const Cells &x, double *ij, index_t m0, index_t m1)
{
    const index_t IJ = x.I * x.J, block = 256;
    long double acc[block];
    for (index_t b = m0; b < m1; b += block) {
        const index_t e = b + block < m1 ? b + block : m1;
        for (index_t m = b; m < e; ++m)
            acc[m - b] = 0.0L;
        for (index_t k = 0; k < x.K; ++k) {
            const index_t at = IJ * k;
            if (x.real)
                for (index_t m = b; m < e; ++m)
                    acc[m - b] += x.real[at + m];
            else
                for (index_t m = b; m < e; ++m)
                    acc[m - b] += x[at + m];
        }
        for (index_t m = b; m < e; ++m)
            ij[m] = (double) acc[m - b];
    }
}

// Sums over j of the (i, k) cells of the slabs k in [k0, k1), and sums over i
// of their (j, k) cells; `acc` has room for I long doubles.
static void sum_ik_jk(const Cells &x, double *ik, double *jk, index_t k0, index_t k1,
                      long double *acc)
{
    const index_t I = x.I, J = x.J;
    for (index_t k = k0; k < k1; ++k) {
        if (ik)
            for (index_t i = 0; i < I; ++i)
                acc[i] = 0.0L;
        for (index_t j = 0; j < J; ++j) {
            const index_t at = I * (j + J * k);
            long double s = 0.0L;
            if (x.real)
                for (index_t i = 0; i < I; ++i) {
                    const double v = x.real[at + i];
                    s += v;
                    if (ik)
                        acc[i] += v;
                }
            else
                for (index_t i = 0; i < I; ++i) {
                    const double v = x[at + i];
                    s += v;
                    if (ik)
                        acc[i] += v;
                }
            if (jk)
                jk[j + J * k] = (double) s;
        }
        if (ik)
            for (index_t i = 0; i < I; ++i)
                ik[i + I * k] = (double) acc[i];
    }
}

void margins_of(const Cells &x, double *ij, double *ik, double *jk, int threads)
{
    const int T = team_size(threads);
    long double *acc = long_doubles((index_t) T * (x.I + 1));
    on_team(T, [&](int t, int n) {
        if (ij)
            sum_ij(x, ij, share(x.I * x.J, t, n), share(x.I * x.J, t + 1, n));
        if (ik || jk)
            sum_ik_jk(x, ik, jk, share(x.K, t, n), share(x.K, t + 1, n),
                      acc + (x.I + 1) * t);
    });
}

// The largest relative deviation over n margin cells, as margin_error says;
// NaN once a deviation is NaN.  A cell whose deviation is plainly below
// worst t (by more than the rounding of the two products) cannot raise the
// largest, and is passed over without a division.
static double deviation(const double *a, const double *t, index_t n, double worst)
{
    for (index_t m = 0; m < n && worst == worst; ++m) {
        const double dev = std::fabs(a[m] - t[m]);
        if (dev < (worst * t[m]) * (1.0 - 0x1p-40))
            continue;
        const double rel = dev == 0.0 ? 0.0 : dev / t[m];
        if (rel != rel)
            return rel;
        if (rel > worst)
            worst = rel;
    }
    return worst;
}

// A team takes the cells of each margin in n ranges, thread t the t-th: the
// largest deviation is that of the range whose own is largest, and the first
// NaN in the order of one thread is the first NaN of the first range (in
// margin_ij, margin_ik, margin_jk order) that has one.
double margin_error(const double *a_ij, const double *a_ik, const double *a_jk,
                    const double *t_ij, const double *t_ik, const double *t_jk,
                    index_t I, index_t J, index_t K, int threads)
{
    const double *a[3] = {a_ij, a_ik, a_jk}, *t[3] = {t_ij, t_ik, t_jk};
    const index_t len[3] = {I * J, I * K, J * K};
    const int T = len[0] + len[1] + len[2] >= 30000 ? team_size(threads) : 1;
    if (T == 1) {
        double worst = 0.0;
        for (int q = 0; q < 3; ++q)
            worst = deviation(a[q], t[q], len[q], worst);
        return worst;
    }
    double *part = (double *) R_alloc(3 * (size_t) T, sizeof(double));
    int granted = 1;
    on_team(T, [&](int r, int n) {
        for (int q = 0; q < 3; ++q) {
            const index_t m0 = share(len[q], r, n), m1 = share(len[q], r + 1, n);
            part[q * T + r] = deviation(a[q] + m0, t[q] + m0, m1 - m0, 0.0);
        }
        if (r == 0)
            granted = n;
    });
    double worst = 0.0;
    for (int q = 0; q < 3; ++q)
        for (int r = 0; r < granted; ++r) {
            const double w = part[q * T + r];
            if (w != w)
                return w;
            if (w > worst)
                worst = w;
        }
    return worst;
}

// The check takes more operations than the sums: the widest lanes keep the
// pass as fast as memory brings the cells.
WIDEST_LANES
bool exact_matrix_sums(const double *m, index_t rows, index_t cols, double *rs, double *cs,
                       double *total)
{
    for (index_t i = 0; i < rows; ++i)
        rs[i] = 0.0;
    double off = 0.0, frac = 0.0, all = 0.0;
    for (index_t j = 0; j < cols; ++j) {
        const double *c = m + rows * j;
        double s = 0.0;
#ifdef _OPENMP
#pragma omp simd reduction(+ : s, off) reduction(max : frac)
#endif
        for (index_t i = 0; i < rows; ++i) {
            const double v = c[i];
            s += v;
            rs[i] += v;
            off += (v >= 0.0) & (v < 0x1p52) ? 0.0 : 1.0;
            const double gap = std::fabs(((v + 0x1p52) - 0x1p52) - v);
            frac = gap > frac ? gap : frac;
        }
        cs[j] = s;
        all += s;
    }
    *total = all;
    return off == 0.0 && frac == 0.0 && all < 0x1p53;
}

bool sums_exact(const Cells &x, double largest)
{
    return (double) (x.I * x.J * x.K) * largest < 0x1p53;
}

// Sums over k of the (i, j) cells m in [m0, m1) in doubles, four slabs side
// by side.
template <class Cell>
static void double_sum_ij(const Cell cell, index_t IJ, index_t K, double *ij, index_t m0,
                          index_t m1)
{
    for (index_t m = m0; m < m1; ++m)
        ij[m] = 0.0;
    for (index_t k = 0; k < K; ++k) {
        const index_t at = IJ * k;
        for (index_t m = m0; m < m1; ++m)
            ij[m] += cell(at + m);
    }
}

// Sums over j and over i of the slabs k in [k0, k1), in doubles, eight
// columns at a time: the eight sums over i side by side, eight independent
// chains of additions, each in ascending i; then the eight columns added into
// the sums over j, in ascending j, cells i side by side.  Any grouping of the
// columns gives the same sums.
template <class Cell>
static ALWAYS_INLINE void double_sum_ik_jk(const Cell cell, index_t I, index_t J, double *ik, double *jk,
                             index_t k0, index_t k1)
{
    const int width = 8;
    for (index_t k = k0; k < k1; ++k) {
        double *acc = ik + I * k;
        for (index_t i = 0; i < I; ++i)
            acc[i] = 0.0;
        index_t j = 0;
        for (; j + width <= J; j += width) {
            const index_t a = I * (j + J * k);
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0,
                   s7 = 0.0;
            for (index_t i = 0; i < I; ++i) {
                s0 += cell(a + i);
                s1 += cell(a + I + i);
                s2 += cell(a + 2 * I + i);
                s3 += cell(a + 3 * I + i);
                s4 += cell(a + 4 * I + i);
                s5 += cell(a + 5 * I + i);
                s6 += cell(a + 6 * I + i);
                s7 += cell(a + 7 * I + i);
            }
            double *out = jk + j + J * k;
            out[0] = s0;
            out[1] = s1;
            out[2] = s2;
            out[3] = s3;
            out[4] = s4;
            out[5] = s5;
            out[6] = s6;
            out[7] = s7;
            // Each cell i's additions in ascending j; cells side by side.
#ifdef _OPENMP
#pragma omp simd
#endif
            for (index_t i = 0; i < I; ++i)
                acc[i] = (((((((acc[i] + cell(a + i)) + cell(a + I + i)) + cell(a + 2 * I + i)) +
                             cell(a + 3 * I + i)) + cell(a + 4 * I + i)) + cell(a + 5 * I + i)) +
                          cell(a + 6 * I + i)) + cell(a + 7 * I + i);
        }
        for (; j < J; ++j) {
            const index_t a = I * (j + J * k);
            double s = 0.0;
            for (index_t i = 0; i < I; ++i) {
                const double v = cell(a + i);
                s += v;
                acc[i] += v;
            }
            jk[j + J * k] = s;
        }
    }
}

template <class Cell>
static void double_margins(const Cell cell, index_t I, index_t J, index_t K, double *ij,
                           double *ik, double *jk, int threads)
{
    on_team(team_size(threads), [&](int t, int n) {
        if (ij)
            double_sum_ij(cell, I * J, K, ij, share(I * J, t, n), share(I * J, t + 1, n));
        double_sum_ik_jk(cell, I, J, ik, jk, share(K, t, n), share(K, t + 1, n));
    });
}

// The sums over j and over i of slabs [k0, k1) of the fit, in the widest lanes.
WIDEST_LANES
static void fitted_slabs(const double *fit, index_t I, index_t J, double *ik, double *jk,
                         index_t k0, index_t k1)
{
    double_sum_ik_jk([fit](index_t c) { return fit[c]; }, I, J, ik, jk, k0, k1);
}

void fitted_margins(const double *fit, index_t I, index_t J, index_t K, double *ij,
                    double *ik, double *jk, int threads)
{
    on_team(team_size(threads), [&](int t, int n) {
        if (ij)
            double_sum_ij([fit](index_t c) { return fit[c]; }, I * J, K, ij, share(I * J, t, n),
                          share(I * J, t + 1, n));
        fitted_slabs(fit, I, J, ik, jk, share(K, t, n), share(K, t + 1, n));
    });
}

void whole_margins_of(const Cells &x, double *ij, double *ik, double *jk, int threads)
{
    if (x.real) {
        const double *r = x.real;
        double_margins([r](index_t c) { return r[c]; }, x.I, x.J, x.K, ij, ik, jk, threads);
    } else {
        const int *v = x.integer;
        double_margins([v](index_t c) { return (double) v[c]; }, x.I, x.J, x.K, ij, ik, jk,
                       threads);
    }
}

// One pass over the slabs [k0, k1) of a table: its sums over j (into ik)
// and over i (into jk) and its sums over k of those slabs (added into ij),
// in doubles, in whatever order the lanes of the processor take them, which
// gives the exact sums whenever table_margins keeps them; and what its check
// needs: *low the least cell, *top the largest, *off the largest distance
// from a cell to the whole number that v + 2^52 - 2^52 rounds it to (0 for
// whole cells below 2^52).  A NaN cell may escape the three, but not the sum
// over i of its (j, k) cells, which it makes NaN.
template <class Cell>
static ALWAYS_INLINE void table_slabs(const Cell cell, index_t I, index_t J, index_t k0,
                                      index_t k1, double *ij, double *ik, double *jk,
                                      double *low, double *top, double *off)
{
    double lo = DBL_MAX, hi = 0.0, o = 0.0;
    for (index_t k = k0; k < k1; ++k) {
        double *acc = ik + I * k;
        for (index_t i = 0; i < I; ++i)
            acc[i] = 0.0;
        for (index_t j = 0; j < J; ++j) {
            const index_t a = I * (j + J * k);
            double *cross = ij + I * j;
            double s = 0.0;
#ifdef _OPENMP
#pragma omp simd reduction(+ : s) reduction(min : lo) reduction(max : hi, o)
#endif
            for (index_t i = 0; i < I; ++i) {
                const double v = cell(a + i);
                s += v;
                acc[i] += v;
                cross[i] += v;
                lo = v < lo ? v : lo;
                hi = v > hi ? v : hi;
                const double gap = std::fabs(((v + 0x1p52) - 0x1p52) - v);
                o = gap > o ? gap : o;
            }
            jk[j + J * k] = s;
        }
    }
    *low = lo;
    *top = hi;
    *off = o;
}

// table_slabs for tables of doubles and of R's integers, in the widest lanes.
WIDEST_LANES
static void real_table_slabs(const double *v, index_t I, index_t J, index_t k0, index_t k1,
                             double *ij, double *ik, double *jk, double *flags)
{
    table_slabs([v](index_t c) { return v[c]; }, I, J, k0, k1, ij, ik, jk, flags, flags + 1,
                flags + 2);
}

WIDEST_LANES
static void integer_table_slabs(const int *v, index_t I, index_t J, index_t k0, index_t k1,
                                double *ij, double *ik, double *jk, double *flags)
{
    table_slabs([v](index_t c) { return v[c] == NA_INTEGER ? NAN : (double) v[c]; }, I, J, k0,
                k1, ij, ik, jk, flags, flags + 1, flags + 2);
}

bool table_margins(const Cells &x, double *ij, double *ik, double *jk, int threads,
                   bool *valid)
{
    const index_t I = x.I, J = x.J, K = x.K, IJ = I * J;
    const int T = team_size(threads);
    // Thread t > 0 adds its slabs' sums over k into a block of its own.
    double *parts = (double *) R_alloc((size_t) (T > 1 ? T - 1 : 0) * IJ + 1, sizeof(double));
    double *flags = (double *) R_alloc(3 * (size_t) T, sizeof(double));
    int granted = 1;
    on_team(T, [&](int t, int n) {
        double *mine = t == 0 ? ij : parts + (t - 1) * IJ;
        for (index_t m = 0; m < IJ; ++m)
            mine[m] = 0.0;
        const index_t k0 = share(K, t, n), k1 = share(K, t + 1, n);
        if (x.real)
            real_table_slabs(x.real, I, J, k0, k1, mine, ik, jk, flags + 3 * t);
        else
            integer_table_slabs(x.integer, I, J, k0, k1, mine, ik, jk, flags + 3 * t);
        if (t == 0)
            granted = n;
    });
    double low = DBL_MAX, top = 0.0, off = 0.0;
    for (int t = 0; t < granted; ++t) {
        low = flags[3 * t] < low ? flags[3 * t] : low;
        top = flags[3 * t + 1] > top ? flags[3 * t + 1] : top;
        off = flags[3 * t + 2] > off ? flags[3 * t + 2] : off;
    }
    // Not (0 <= low and top <= DBL_MAX) where a cell is negative or infinite
    // (or, through the comparisons of the lanes, NaN); a NaN among the sums
    // over i where a cell is NaN.
    bool fine = low >= 0.0 && top <= DBL_MAX;
    for (index_t m = 0; fine && m < J * K; ++m)
        fine = jk[m] == jk[m];
    *valid = fine;
    if (!fine || off != 0.0 || !(top < 0x1p52) || !sums_exact(x, top))
        return false;
    on_team(T, [&](int t, int n) {
        const index_t m0 = share(IJ, t, n), m1 = share(IJ, t + 1, n);
        for (int u = 1; u < granted; ++u) {
            const double *p = parts + (u - 1) * IJ;
            for (index_t m = m0; m < m1; ++m)
                ij[m] += p[m];
        }
    });
    return true;
}

index_t copy_cells(const Cells &x, double *to, bool check, double *largest, int threads,
                   bool *whole)
{
    const index_t N = x.I * x.J * x.K;
    const int T = team_size(threads);
    index_t *first = (index_t *) R_alloc(T, sizeof(index_t));
    double *most = (double *) R_alloc(T, sizeof(double));
    int *round = (int *) R_alloc(T, sizeof(int));
    int granted = 1;
    on_team(T, [&](int t, int n) {
        const index_t c0 = share(N, t, n), c1 = share(N, t + 1, n);
        index_t bad = -1;
        double top = 0.0;
        int all_whole = 1;
        if (x.real && to && !check) {
            std::memcpy(to + c0, x.real + c0, (size_t) (c1 - c0) * sizeof(double));
        } else if (x.real) {
            const double *from = x.real;
            for (index_t c = c0; c < c1; ++c) {
                const double v = from[c];
                if (to)
                    to[c] = v;
                // Not (0 <= v <= DBL_MAX): negative, infinite or NaN.
                if (!(v >= 0.0 && v <= DBL_MAX)) {
                    if (bad < 0)
                        bad = c;
                } else {
                    top = v > top ? v : top;
                    // A whole number below 2^53 (above it every double is
                        // whole, and sums_exact refuses the table anyway).
                    if (whole)
                        all_whole &= v < 0x1p53 && v == (double) (long long) v;
                }
            }
        } else {
            const int *from = x.integer;
            for (index_t c = c0; c < c1; ++c) {
                const int v = from[c];
                if (to)
                    to[c] = v == NA_INTEGER ? NAN : (double) v;
                if (check && (v == NA_INTEGER || v < 0)) {
                    if (bad < 0)
                        bad = c;
                } else if (v > top)
                    top = v;
            }
        }
        first[t] = bad;
        most[t] = top;
        round[t] = all_whole;
        if (t == 0)
            granted = n;
    });
    index_t bad = -1;
    double top = 0.0;
    if (whole) {
        *whole = true;
        for (int t = 0; t < granted; ++t)
            *whole = *whole && round[t];
    }
    for (int t = 0; t < granted; ++t) {
        if (bad < 0 && first[t] >= 0)
            bad = first[t];
        if (most[t] > top)
            top = most[t];
    }
    if (largest)
        *largest = top;
    return bad;
}

void scale_cells(double *a, index_t n, int e, int threads)
{
    // ldexp, since 2^e itself may lie outside the double range.
    on_team(team_size(threads), [&](int t, int T) {
        for (index_t c = share(n, t, T); c < share(n, t + 1, T); ++c)
            a[c] = std::ldexp(a[c], e);
    });
}

void fill_cells(double *a, index_t n, double v, int threads)
{
    on_team(team_size(threads), [&](int t, int T) {
        for (index_t c = share(n, t, T); c < share(n, t + 1, T); ++c)
            a[c] = v;
    });
}

// The bits of a double and the double of some bits, without a store to
// memory that would keep a compiler from taking several lanes at once.
static inline std::uint64_t bits_of(double x)
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bit_cast(std::uint64_t, x);
#else
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
#endif
}

static inline double double_of(std::uint64_t b)
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bit_cast(double, b);
#else
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
#endif
}

// Cells per block of the statistics' sums, and per run inside a block, whose
// cells are taken `lanes` at a time.
static const index_t stat_block = 16384;
static const int run = 32, lanes = 8;

// The kernel of the statistics compiled for the widest lanes of each kind of
// processor, and the one for this processor: all run the same IEEE
// operations, so that every choice gives the same bits.  Each kernel's
// vectors are as wide as its target's registers.
typedef void statistics_kernel(const Cells &x, const double *fit, index_t N, index_t b0,
                               index_t b1, long double *lr, long double *pe);

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#pragma GCC push_options
#pragma GCC target("avx512f")
#define STATISTICS_WIDTH 8
namespace avx512 {
#include "statistics-lanes.h"
}
#undef STATISTICS_WIDTH
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx2")
#define STATISTICS_WIDTH 4
namespace avx2 {
#include "statistics-lanes.h"
}
#undef STATISTICS_WIDTH
#pragma GCC pop_options
#endif

// For any other processor, vectors of two where GCC or clang make them (as
// wide as the registers of the plainest x86-64 and of ARM's NEON), else one
// double at a time.
#if defined(__GNUC__) || defined(__clang__)
#define STATISTICS_WIDTH 2
#else
#define STATISTICS_WIDTH 1
#endif
namespace plain {
#include "statistics-lanes.h"
}
#undef STATISTICS_WIDTH

// The kernel of the widest lanes the processor has, at most `most` doubles
// wide (0 for no bound).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
static statistics_kernel *widest_statistics(int most)
{
    if ((most == 0 || most >= 8) && __builtin_cpu_supports("avx512f"))
        return avx512::statistics_of_blocks;
    if ((most == 0 || most >= 4) && __builtin_cpu_supports("avx2"))
        return avx2::statistics_of_blocks;
    return plain::statistics_of_blocks;
}
#else
static statistics_kernel *widest_statistics(int)
{
    return plain::statistics_of_blocks;
}
#endif

void statistics(const Cells &x, const double *fit, int threads, double *g2, double *x2,
                int lanes)
{
    const index_t N = x.I * x.J * x.K, blocks = (N + stat_block - 1) / stat_block;
    long double *lr = long_doubles(2 * blocks + 2);
    long double *pe = lr + blocks + 1;
    statistics_kernel *const kernel = widest_statistics(lanes);
    on_team(team_size(threads), [&](int t, int n) {
        kernel(x, fit, N, share(blocks, t, n), share(blocks, t + 1, n), lr, pe);
    });
    long double s = 0.0L, p = 0.0L;
    for (index_t b = 0; b < blocks; ++b) {
        s += lr[b];
        p += pe[b];
    }
    *g2 = 2.0 * (double) s;
    *x2 = (double) p;
}
