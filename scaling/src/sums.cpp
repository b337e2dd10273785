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
#include <cmath>   // std::log, std::fabs, std::ldexp

#include <R.h>             // R_alloc
#include <Rinternals.h>    // NA_INTEGER

#include "team.h"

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
    long double *acc = (long double *) R_alloc((size_t) T * (x.I + 1), sizeof(long double));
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

double margin_error(const Cells &fit, const double *t_ij, const double *t_ik,
                    const double *t_jk, int threads)
{
    const index_t IJ = fit.I * fit.J, IK = fit.I * fit.K, JK = fit.J * fit.K;
    double *ij = (double *) R_alloc(IJ + IK + JK + 1, sizeof(double));
    double *ik = ij + IJ, *jk = ik + IK;
    margins_of(fit, ij, ik, jk, threads);
    double worst = deviation(ij, t_ij, IJ, 0.0);
    worst = deviation(ik, t_ik, IK, worst);
    return deviation(jk, t_jk, JK, worst);
}

index_t copy_cells(const Cells &x, double *to, bool check, double *largest, int threads)
{
    const index_t N = x.I * x.J * x.K;
    const int T = team_size(threads);
    index_t *first = (index_t *) R_alloc(T, sizeof(index_t));
    double *most = (double *) R_alloc(T, sizeof(double));
    int granted = 1;
    on_team(T, [&](int t, int n) {
        const index_t c0 = share(N, t, n), c1 = share(N, t + 1, n);
        index_t bad = -1;
        double top = 0.0;
        for (index_t c = c0; c < c1; ++c) {
            const double v = x[c];
            if (to)
                to[c] = v;
            if (check) {
                // Not (0 <= v <= DBL_MAX): negative, infinite or NaN.
                if (!(v >= 0.0 && v <= DBL_MAX)) {
                    if (bad < 0)
                        bad = c;
                } else if (v > top)
                    top = v;
            }
        }
        first[t] = bad;
        most[t] = top;
        if (t == 0)
            granted = n;
    });
    index_t bad = -1;
    double top = 0.0;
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

// Cells per block of the statistics' sums.
static const index_t stat_block = 16384;

void statistics(const Cells &x, const double *fit, int threads, double *g2, double *x2)
{
    const index_t N = x.I * x.J * x.K, blocks = (N + stat_block - 1) / stat_block;
    long double *lr = (long double *) R_alloc(2 * blocks + 2, sizeof(long double));
    long double *pe = lr + blocks + 1;
    on_team(team_size(threads), [&](int t, int n) {
        for (index_t b = share(blocks, t, n); b < share(blocks, t + 1, n); ++b) {
            const index_t c1 = (b + 1) * stat_block < N ? (b + 1) * stat_block : N;
            long double s = 0.0L, p = 0.0L;
            for (index_t c = b * stat_block; c < c1; ++c) {
                const double v = x[c], f = fit[c];
                if (v > 0.0)
                    s += v * std::log(v / f);  // 0 log 0 = 0
                if (f > 0.0) {
                    const double d = v - f;
                    p += d * d / f;
                }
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
