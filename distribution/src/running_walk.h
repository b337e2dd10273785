// running_walk.h: the running-sum tier's exact walk over the beta-binomial mass terms, the inline steps.
//
// A walk starts at f(0), adds f(1), f(2), ... by the term recurrence to one
// running sum (scaled by a power of two when f(0) underflows), and can be
// resumed by the next element of a loop when that element asks about the
// same distribution further on.  The exact distribution and quantile
// functions are built on it; the out-of-line steps live in running_walk.cpp.
#ifndef MORVANE_WALK_H
#define MORVANE_WALK_H

#include "running.h"  // first: the floating-point contract of the whole library

#include <cmath>
#include <cstdint>
#include <cstring>

// The walk has added the terms f(0), ..., f(k) of one distribution.  `term`
// is f(k) and `sum` the running sum, both carried as multiples of 2^shift.
// While f(0) is a normal double the shift stays 0 and the arithmetic is the
// plain recurrence; when f(0) underflows, f(0) is formed from its logarithm
// at a scale where it is near 1 and the shift keeps the true magnitude.
struct korvex_walk {
    double n, alpha, beta;   // the distribution being walked
    double term, sum;        // f(k) and f(0) + ... + f(k), times 2^-shift
    std::int64_t shift;      // binary exponent carried by term and sum
    int k;                   // last count added; -1 before the walk starts
    bool scaled;             // true when f(0) was below the normal range
};

// Inlined into the element loops, which keep the walk in registers.  Forced
// inlining, where plain `inline` leaves the steps as calls, measured faster
// on the whole distribution function (bench/README.md), so it stays.
#if defined(__GNUC__)
#define KORVEX_HOT inline __attribute__((always_inline))
#else
#define KORVEX_HOT inline
#endif

// The largest count the 32-bit term counter can reach without overflowing.
constexpr int korvex_max_count = 2147483646;

// The out-of-line steps take and return the walk by value, so that a loop
// that keeps a walk across elements can hold it in registers.

// A walk that has not started; any distribution starts it anew.
inline void korvex_walk_reset(korvex_walk *w)
{
    w->n = w->alpha = w->beta = 0;
    w->term = w->sum = 0;
    w->shift = 0;
    w->k = -1;
    w->scaled = false;
}

// True when w walks exactly this (n, alpha, beta), compared bit for bit.
KORVEX_HOT bool korvex_walk_same(const korvex_walk *w, double n, double alpha, double beta)
{
    return w->k >= 0 && std::memcmp(&w->n, &n, sizeof n) == 0
        && std::memcmp(&w->alpha, &alpha, sizeof alpha) == 0
        && std::memcmp(&w->beta, &beta, sizeof beta) == 0;
}
// A walk of (n, alpha, beta) standing at f(0).
korvex_walk korvex_walk_started(double n, double alpha, double beta);
// Starts w at f(0) of (n, alpha, beta).
inline void korvex_walk_start(korvex_walk *w, double n, double alpha, double beta)
{
    *w = korvex_walk_started(n, alpha, beta);
}
// f(k) from f(k - 1), k >= 2, by the ratio
//   f(k) / f(k - 1) = (n - k + 1)(k - 1 + alpha) / (k (n - k + beta)),
// evaluated as f(k - 1) ((Q ((k - 1) + alpha)) / k) with
// Q = ((n - k) + 1) / ((n - k) + beta); n - k is formed once for both and
// k - 1 is formed in the integer.
KORVEX_HOT double korvex_next_term(double n, double alpha, double beta, int k, double prev)
{
    const double nk = n - (double) k;
    const double Q = (nk + 1) / (nk + beta);
    return prev * ((Q * ((double) (k - 1) + alpha)) / (double) k);
}

// w with f(1) added; w stands at f(0).
korvex_walk korvex_walk_after_first(korvex_walk w);
// The scaled walk w, standing at k >= 1, with the terms up to f(k_end) added.
korvex_walk korvex_walk_scaled_after(korvex_walk w, int k_end);

// Adds the terms up to f(k_end), one at a time in increasing k, to the one
// running sum; k_end must not exceed korvex_max_count.
KORVEX_HOT void korvex_walk_to(korvex_walk *w, int k_end)
{
    if (w->k >= k_end) return;
    if (w->k == 0) *w = korvex_walk_after_first(*w);
    if (w->scaled) {
        *w = korvex_walk_scaled_after(*w, k_end);
        return;
    }
    const double n = w->n, alpha = w->alpha, beta = w->beta;
    double term = w->term, sum = w->sum;
    for (int j = w->k + 1; j <= k_end; ++j) {
        term = korvex_next_term(n, alpha, beta, j, term);
        sum = sum + term;
    }
    w->term = term;
    w->sum = sum;
    w->k = k_end;
}
// sum 2^shift, the running sum of a scaled walk, as a plain double.
double korvex_scaled_value(double sum, std::int64_t shift);
// The running sum f(0) + ... + f(k) as a plain double.
KORVEX_HOT double korvex_walk_value(const korvex_walk *w)
{
    return w->scaled ? korvex_scaled_value(w->sum, w->shift) : w->sum;
}

// P(X <= x) = f(0) + ... + f(floor(x)), the sum stopping at n, continuing w
// when it already walks (n, alpha, beta) and has not passed x, and starting
// it anew otherwise; the value is the same either way.  Outside the counts:
// x < 0 gives 0, a NaN x gives NaN, and 0 <= x < 1 gives f(0).  The 32-bit
// counter bounds the walk: when the smaller of x and n passes 2^31 - 2 (or n
// is NaN) no sum can be formed and the value is NaN.
KORVEX_HOT double korvex_cdf_walk(korvex_walk *w, double x, double n, double alpha, double beta)
{
    if (std::isnan(x)) return x;
    if (x < 0) return 0;
    const double lim = x < n ? x : n;
    if (!(lim <= (double) korvex_max_count)) return NAN;
    const int k_end = lim < 1 ? 0 : (int) lim;
    if (!korvex_walk_same(w, n, alpha, beta) || w->k > k_end)
        korvex_walk_start(w, n, alpha, beta);
    if (w->k < k_end) korvex_walk_to(w, k_end);
    return korvex_walk_value(w);
}

// Walks on from w's last count to the first count k <= k_end whose running
// sum S passes the tail's test (lower: p <= S; upper: 1 - S <= p); -1 if none.
// The same terms and sums as korvex_walk_to, with term and sum kept in
// registers between the tests.
int korvex_walk_find(korvex_walk *w, double p, bool lower, int k_end);
// The exact quantile of one case in either tail (lower: the smallest k with
// p <= S(k); upper: the smallest k with 1 - S(k) <= p), continuing w when it
// walks (n, alpha, beta) and the previous search on it, for *walk_p, lies
// on this side of p; *walk_p is set to p.  Same value as a new walk.
double korvex_q_exact_case(korvex_walk *w, double *walk_p, double p, double n, double alpha,
                           double beta, bool lower);

#endif
