// running_walk.cpp: the exact walk over the beta-binomial mass terms, its
// out-of-line steps, and the exact distribution and quantile functions.
//
//   f(k) = choose(n, k) B(k + alpha, n - k + beta) / B(alpha, beta),  0 <= k <= n,
//   f(k) / f(k - 1) = (n - k + 1)(k - 1 + alpha) / (k (n - k + beta)),
//   P(X <= x) = f(0) + ... + f(floor(x)).
//
// The order and grouping of every operation below is part of the result:
// other groupings give other last digits.
#include "running.h"
#include "running_walk.h"

#include <R.h>
#include <Rmath.h>
#include <cfloat>
#include <cmath>
#undef beta  // Rmath's beta function; here beta is always the shape parameter

// Renormalisation of a scaled walk: when the scaled sum passes 2^256 both it
// and the term are divided by 2^256 (exactly, a power of two), so that a step
// may still multiply the term by up to 2^767 before anything overflows.
static const double rescale_at = 0x1p256;
static const double rescale_by = 0x1p-256;
static const int rescale_bits = 256;

// f(0) = B(alpha, n + beta) / B(alpha, beta)
//      = exp(ln G(alpha + beta) + ((ln G(beta + n) - ln G((alpha + beta) + n)) - ln G(beta))).
// When that exponential is below the normal range (ln f(0) < about -708), the
// walk starts instead at t(0) = exp(ln f(0) - s ln 2) in [1, 2) with
// s = floor(ln f(0) / ln 2), and carries f(k) = t(k) 2^s from there on.
korvex_walk korvex_walk_started(double n, double alpha, double beta)
{
    const double ab = alpha + beta;
    const double L0 =
        Rf_lgammafn(ab) + ((Rf_lgammafn(beta + n) - Rf_lgammafn(ab + n)) - Rf_lgammafn(beta));
    const double f0 = exp(L0);
    korvex_walk w;
    w.n = n;
    w.alpha = alpha;
    w.beta = beta;
    w.k = 0;
    w.shift = 0;
    w.scaled = f0 < DBL_MIN && std::isfinite(L0);
    if (w.scaled) {
        // s is kept far inside the int64 range; a start below 2^-(2^62) is 0.
        const double s = std::floor(L0 / M_LN2);
        w.shift = s < -0x1p62 ? -(std::int64_t(1) << 62) : (std::int64_t) s;
        w.term = exp(L0 - (double) w.shift * M_LN2);
    } else {
        w.term = f0;
    }
    w.sum = w.term;
    return w;
}

// f(1) = (A R) f(0), with A = exp(ln G(alpha + 1) - ln G(alpha)), which is
// alpha by way of the gamma function (and can differ from it in the last
// digits), and R = n / ((n - 1) + beta).
korvex_walk korvex_walk_after_first(korvex_walk w)
{
    const double A = exp(Rf_lgammafn(w.alpha + 1) - Rf_lgammafn(w.alpha));
    const double R = w.n / ((w.n - 1) + w.beta);
    w.term = (A * R) * w.term;
    w.sum = w.sum + w.term;
    w.k = 1;
    return w;
}

korvex_walk korvex_walk_scaled_after(korvex_walk w, int k_end)
{
    const double n = w.n, alpha = w.alpha, beta = w.beta;
    double term = w.term, sum = w.sum;
    std::int64_t shift = w.shift;
    for (int j = w.k + 1; j <= k_end; ++j) {
        term = korvex_next_term(n, alpha, beta, j, term);
        sum = sum + term;
        if (sum > rescale_at) {
            term = term * rescale_by;
            sum = sum * rescale_by;
            shift += rescale_bits;
        }
    }
    w.term = term;
    w.sum = sum;
    w.shift = shift;
    w.k = k_end;
    return w;
}

double korvex_scaled_value(double sum, std::int64_t shift)
{
    const std::int64_t s = shift < -4000 ? -4000 : (shift > 4000 ? 4000 : shift);
    return ldexp(sum, (int) s);
}

extern "C" double _p_korvex_exact(double x, double n, double alpha, double beta)
{
    korvex_walk w;
    korvex_walk_reset(&w);
    return korvex_cdf_walk(&w, x, n, alpha, beta);
}

// Walks on from w's last count until the running sum S passes the tail's
// test, p <= S in the lower tail and 1 - S <= p in the upper tail, at a count
// no greater than k_end.  Returns that count, or -1 when k_end is reached
// first.  The test is made at w's current count first, so a walk that a
// previous search left standing is tested where it stopped.
//
// A walk standing at k >= 1 and not scaled goes on in walk_find_plain,
// which keeps term and sum in registers, forms each term and sum exactly
// as korvex_walk_to does and tests each sum as it is formed; the first
// step, and every step of a scaled walk, go through korvex_walk_to.
template <bool lower>
static inline bool passes(double p, double S)
{
    return lower ? p <= S : 1 - S <= p;
}

template <bool lower>
static int walk_find_plain(korvex_walk *w, double p, int k_end)
{
    const double n = w->n, alpha = w->alpha, beta = w->beta;
    double term = w->term, sum = w->sum;
    int k = w->k, found = -1;
    while (k < k_end) {
        ++k;
        term = korvex_next_term(n, alpha, beta, k, term);
        sum = sum + term;
        if (passes<lower>(p, sum)) {
            found = k;
            break;
        }
    }
    w->term = term;
    w->sum = sum;
    w->k = k;
    return found;
}

int korvex_walk_find(korvex_walk *w, double p, bool lower, int k_end)
{
    for (;;) {
        const double S = korvex_walk_value(w);
        if (lower ? passes<true>(p, S) : passes<false>(p, S)) return w->k;
        if (w->k >= k_end) return -1;
        if (w->k >= 1 && !w->scaled)
            return lower ? walk_find_plain<true>(w, p, k_end) : walk_find_plain<false>(w, p, k_end);
        korvex_walk_to(w, w->k + 1);
    }
}

// The quantile walk stops at n (a whole n stops where the term factor
// (n - k) + 1 becomes 0, so nothing is lost) and at the counter's limit.
static int quantile_end(double n)
{
    if (n < 1) return 0;
    return n < (double) korvex_max_count ? (int) n : korvex_max_count;
}

// The exact quantile in either tail: the smallest count k whose running sum
// S(k) passes the tail's test, p <= S(k) in the lower tail and
// 1 - S(k) <= p in the upper tail (the upper tail of the distribution
// function is 1 - S(k), so that a p taken from it comes back to its count).
// p = 1 in the lower tail and p = 0 in the upper give n, and the other end 0,
// before any term is formed.  When no count up to n passes (p beyond what
// the computed full sum reaches), the answer is n.  A NaN p, a p outside
// [0, 1], an n that is not finite, or a walk that the counter stops short
// of n give NaN.
//
// w continues when it walks this distribution and the previous search on it
// (for *walk_p) cannot have passed this one's answer: p not below it in the
// lower tail, not above it in the upper.  Every count before the walk's
// current one then fails this p's test too, so the answer is the same as
// from a new walk.
double korvex_q_exact_case(korvex_walk *w, double *walk_p, double p, double n, double alpha,
                           double beta, bool lower)
{
    if (p == (lower ? 1 : 0)) return n;
    if (p == (lower ? 0 : 1)) return 0;
    if (!(p > 0 && p < 1) || !std::isfinite(n)) return R_NaN;
    const bool resume = korvex_walk_same(w, n, alpha, beta) && (lower ? p >= *walk_p : p <= *walk_p);
    if (!resume) korvex_walk_start(w, n, alpha, beta);
    *walk_p = p;
    const int k = korvex_walk_find(w, p, lower, quantile_end(n));
    if (k >= 0) return (double) k;
    return n <= (double) korvex_max_count ? n : R_NaN;
}

// Smallest k with P(X <= k) >= p.
extern "C" double _q_korvex_exact(double p, double n, double alpha, double beta)
{
    korvex_walk w;
    korvex_walk_reset(&w);
    double walk_p = 0;
    return korvex_q_exact_case(&w, &walk_p, p, n, alpha, beta, true);
}
