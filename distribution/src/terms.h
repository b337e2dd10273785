// terms.h: the cumulative walk over the beta-binomial mass terms, shared by
// the exact distribution and quantile functions and their entry points.
#ifndef MORVANE_TERMS_H
#define MORVANE_TERMS_H

#include <cstdint>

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

// A walk that has not started; any distribution starts it anew.
void korvex_walk_reset(korvex_walk *w);
// True when w walks exactly this (n, alpha, beta), compared bit for bit.
bool korvex_walk_same(const korvex_walk *w, double n, double alpha, double beta);
// Starts w at f(0) of (n, alpha, beta).
void korvex_walk_start(korvex_walk *w, double n, double alpha, double beta);
// Adds the terms up to f(k_end); k_end must not exceed INT_MAX - 1.
void korvex_walk_to(korvex_walk *w, int k_end);
// The running sum f(0) + ... + f(k) as a plain double.
double korvex_walk_value(const korvex_walk *w);

// The largest count the 32-bit term counter can reach without overflowing.
constexpr int korvex_max_count = 2147483646;

// P(X <= x) continuing w when it already walks (n, alpha, beta) and has not
// passed x; otherwise w is started anew.  Same value as _p_korvex_exact.
double korvex_cdf_walk(korvex_walk *w, double x, double n, double alpha, double beta);

// Walks on from w's last count to the first count k <= k_end whose running
// sum S passes the tail's test (lower: p <= S; upper: 1 - S <= p); -1 if none.
int korvex_walk_find(korvex_walk *w, double p, bool lower, int k_end);
// The quantile of a walk started on (n, alpha, beta): the first count that
// passes the tail's test, n when none up to n does, NaN when the counter's
// limit stops the walk first.
double korvex_quantile_walk(korvex_walk *w, double p, double n, double alpha, double beta,
                            bool lower);

#endif
