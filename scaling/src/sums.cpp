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
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "sums.h"

#include <cfloat>  // DBL_MAX
#include <cmath>   // std::log, std::fabs, std::ldexp, std::floor
#include <cstdint> // std::uintptr_t
#include <cstring> // std::memcpy

#include <R.h>             // R_alloc
#include <Rinternals.h>    // NA_INTEGER

#include "team.h"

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
// NaN once a deviation is NaN.
static double deviation(const double *a, const double *t, index_t n, double worst)
{
    for (index_t m = 0; m < n && worst == worst; ++m) {
        const double dev = std::fabs(a[m] - t[m]);
        const double rel = dev == 0.0 ? 0.0 : dev / t[m];
        if (rel != rel)
            return rel;
        if (rel > worst)
            worst = rel;
    }
    return worst;
}

double margin_error(const double *a_ij, const double *a_ik, const double *a_jk,
                    const double *t_ij, const double *t_ik, const double *t_jk,
                    index_t I, index_t J, index_t K)
{
    double worst = deviation(a_ij, t_ij, I * J, 0.0);
    worst = deviation(a_ik, t_ik, I * K, worst);
    return deviation(a_jk, t_jk, J * K, worst);
}

bool sums_exact(const Cells &x, double largest)
{
    return (double) (x.I * x.J * x.K) * largest < 0x1p53;
}

// Sums over k of the (i, j) cells m in [m0, m1) in doubles, four slabs side
// by side.
template <class Cell>
static void double_sum_ij(const Cell &cell, index_t IJ, index_t K, double *ij, index_t m0,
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

// Sums over j and over i of the slabs k in [k0, k1), in doubles; four columns
// side by side, each column's sum over i in ascending i.
template <class Cell>
static void double_sum_ik_jk(const Cell &cell, index_t I, index_t J, double *ik, double *jk,
                             index_t k0, index_t k1)
{
    for (index_t k = k0; k < k1; ++k) {
        double *acc = ik + I * k;
        for (index_t i = 0; i < I; ++i)
            acc[i] = 0.0;
        index_t j = 0;
        for (; j + 4 <= J; j += 4) {
            const index_t a = I * (j + J * k);
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            for (index_t i = 0; i < I; ++i) {
                const double v0 = cell(a + i), v1 = cell(a + I + i), v2 = cell(a + 2 * I + i),
                             v3 = cell(a + 3 * I + i);
                s0 += v0;
                s1 += v1;
                s2 += v2;
                s3 += v3;
                acc[i] = (((acc[i] + v0) + v1) + v2) + v3;
            }
            jk[j + J * k] = s0;
            jk[j + 1 + J * k] = s1;
            jk[j + 2 + J * k] = s2;
            jk[j + 3 + J * k] = s3;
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
static void double_margins(const Cell &cell, index_t I, index_t J, index_t K, double *ij,
                           double *ik, double *jk, int threads)
{
    on_team(team_size(threads), [&](int t, int n) {
        if (ij)
            double_sum_ij(cell, I * J, K, ij, share(I * J, t, n), share(I * J, t + 1, n));
        double_sum_ik_jk(cell, I, J, ik, jk, share(K, t, n), share(K, t + 1, n));
    });
}

void fitted_margins(const double *fit, index_t I, index_t J, index_t K, double *ij,
                    double *ik, double *jk, int threads)
{
    double_margins([fit](index_t c) { return fit[c]; }, I, J, K, ij, ik, jk, threads);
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

// A cell's terms of G2 / 2 and of X2: x log(x / m) where x > 0 (0 log 0 = 0),
// (x - m)^2 / m where m > 0, else 0.
static inline double g2_term(double v, double f)
{
    return v > 0.0 ? v * std::log(v / f) : 0.0;
}

static inline double x2_term(double v, double f)
{
    if (!(f > 0.0))
        return 0.0;
    const double d = v - f;
    return d * d / f;
}

// Cells per block of the statistics' sums.
static const index_t stat_block = 16384;

void statistics(const Cells &x, const double *fit, int threads, double *g2, double *x2)
{
    const index_t N = x.I * x.J * x.K, blocks = (N + stat_block - 1) / stat_block;
    long double *lr = long_doubles(2 * blocks + 2);
    long double *pe = lr + blocks + 1;
    on_team(team_size(threads), [&](int t, int n) {
        for (index_t b = share(blocks, t, n); b < share(blocks, t + 1, n); ++b) {
            const index_t c0 = b * stat_block;
            const index_t c1 = c0 + stat_block < N ? c0 + stat_block : N;
            // Runs of 32 cells summed in doubles, four sums side by side (cell
            // c0 + 4 r + q into sum q), so that the additions of one cell need
            // not wait for those of the one before; the runs' sums added in a
            // long double.  A run's sum is within some 8 units in its last
            // place; the block's long double sum keeps that of the runs.
            long double s = 0.0L, p = 0.0L;
            for (index_t r = c0; r < c1; r += 32) {
                const index_t e = r + 32 < c1 ? r + 32 : c1;
                double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
                double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
                index_t c = r;
                for (; c + 4 <= e; c += 4) {
                    s0 += g2_term(x[c], fit[c]);
                    s1 += g2_term(x[c + 1], fit[c + 1]);
                    s2 += g2_term(x[c + 2], fit[c + 2]);
                    s3 += g2_term(x[c + 3], fit[c + 3]);
                    p0 += x2_term(x[c], fit[c]);
                    p1 += x2_term(x[c + 1], fit[c + 1]);
                    p2 += x2_term(x[c + 2], fit[c + 2]);
                    p3 += x2_term(x[c + 3], fit[c + 3]);
                }
                for (; c < e; ++c) {
                    s0 += g2_term(x[c], fit[c]);
                    p0 += x2_term(x[c], fit[c]);
                }
                s += (s0 + s1) + (s2 + s3);
                p += (p0 + p1) + (p2 + p3);
            }
            lr[b] = s;
            pe[b] = p;
        }
    });
    long double s = 0.0L, p = 0.0L;
    for (index_t b = 0; b < blocks; ++b) {
        s += lr[b];
        p += pe[b];
    }
    *g2 = 2.0 * (double) s;
    *x2 = (double) p;
}
