// accurate.h: the accurate log-scale tier of Morvane, shared by lmass.cpp
// (the log mass), tails.cpp (both tails summed directly, and the quantile on
// them) and call.cpp (the .Call routines behind R's d/p/qkorvex).
//
// X ~ BetaBinomial(n, alpha, beta).  Nothing here calls R except through the
// interrupt callback that a caller may hand to the long sums, so compiled
// callers that pass none are never longjmp'ed.
#ifndef MORVANE_ACCURATE_H
#define MORVANE_ACCURATE_H

#include "korvex.h"  // first: the floating-point contract of the whole library

#include <cstdint>

// ln f(x) for a whole x in [0, n] (any real x in (0, n) gives the gamma-function
// interpolation); -Inf outside [0, n]; NaN when an argument is NaN.
double korvex_log_mass(double x, double n, double alpha, double beta);

// Terms of one block of the sums: block j holds the counts jB, ..., jB + B - 1
// (no further than n), each term relative to the anchor f(jB), whose
// logarithm comes from korvex_log_mass.
constexpr int korvex_block = 128;

// One block of one orientation: the prefix sums of its terms relative to
// the anchor, t(0) = 1, t(i) = t(i - 1) f(jB + i) / f(jB + i - 1); in a block
// whose terms may climb past the double range, t(i) = f(jB + i) / f(top)
// with the anchor at the block's last count instead (see tails.cpp).
struct korvex_block_data {
    std::uint64_t gen;                 // generation of the side that filled it
    double j;                     // block index
    double lf;                    // ln of the anchor term
    double lf0;                   // ln f(jB) (the anchor itself but in steep blocks)
    double e;                     // exp(lf), or 0 when lf <= -700
    int len;                      // number of counts in the block
    int filled;                   // prefix[0 .. filled - 1] are formed
    bool fast;                    // terms by the recurrence (else each from ln f)
    double t;                     // t(filled - 1)
    double prefix[korvex_block];  // prefix[i] = t(0) + ... + t(i), ascending
    double lprefix[korvex_block]; // steep blocks: ln(f(jB) + ... + f(jB + i))
};

// The sums of a full block, kept for the outward sums (see tails.cpp).
struct korvex_block_sum {
    std::uint64_t gen;
    double j;    // block index
    double lf;   // ln of the block's anchor term
    double lf0;  // ln f(jB)
    double r;    // t(0) + ... + t(B - 1)
    double lr;   // lf + ln r, the log of the block's mass
    double w;    // exp(lf0 - ref), ref the side's reference log mass
    double c;    // exp(lr - ref)
    double drop; // rho / (1 - rho) for the terms below jB, or -1 without a bound
};

// Outward sum below block J: F(J) = sum over j < J of exp(lf(j) - lf(J)) R(j).
struct korvex_outward {
    std::uint64_t gen;
    double J;
    double F;
};

// Work space of one orientation (n, a, b): the tail summed is the lower
// one of a distribution whose low end carries the shape a.  Tables of any
// size that is a power of two (or 0, but at least one block) may be given;
// they change speed, never a value.
struct korvex_side {
    double n, a, b;
    std::uint64_t gen;  // entries of another generation are empty
    int nblocks, nsums, nouter;
    korvex_block_data *blocks;
    korvex_block_sum *sums;
    korvex_outward *outer;
    void (*check)(void);  // interrupt callback, or null
    double steps;         // terms formed since the last callback
    double ref;           // ln f at the side's mean, once needed (NaN before)
    // The block and outward sum of the last tail, for the next one in the
    // same block.
    std::uint64_t memo_gen;
    double memo_J, memo_F;
    korvex_block_data *memo_blk;
};

// Both orientations of one distribution: lo sums P(X <= q) for (n, alpha,
// beta), hi sums P(X > q) as the lower tail of n - X ~ (n, beta, alpha).
struct korvex_dist {
    korvex_side lo, hi;
    double mean;  // n alpha / (alpha + beta), where the summed tail changes side
};

// Sets up d with the given tables (each nblocks >= 1 per side) and no
// distribution; check may be null.
void korvex_dist_init(korvex_dist *d, korvex_block_data *blocks, int nblocks,
                      korvex_block_sum *sums, int nsums, korvex_outward *outer, int nouter,
                      void (*check)(void));

// Prepares d for (n, alpha, beta), keeping its tables when it already holds
// exactly that distribution and emptying them otherwise.
void korvex_dist_set(korvex_dist *d, double n, double alpha, double beta);

// The distribution function in R's four modes, for a whole-number-valued
// floor of q; q < 0 and q >= n give the end values.  Arguments must be valid
// (n a whole number >= 0, shapes positive and finite); see tails.cpp.
double korvex_tail(korvex_dist *d, double q, bool lower, bool log_p);

// korvex_tail(d, q, lower, false) when the last sum on the side that q
// falls on stands in the same block, with the same arithmetic, without the
// calls: true and the value in *v, or false when the full path is needed.
inline bool korvex_tail_again(const korvex_dist *d, double q, bool lower, double *v)
{
    const double n = d->lo.n;
    if (!(q >= 0 && q < n)) return false;
    q = (double) (std::int64_t) q;
    const bool sum_lower = q < d->mean;
    const korvex_side *s = sum_lower ? &d->lo : &d->hi;
    const double qs = sum_lower ? q : (n - q) - 1;
    const double J = (double) (std::int64_t) (qs * (1.0 / korvex_block));
    if (s->memo_gen != s->gen || s->memo_J != J) return false;
    const int i = (int) (qs - J * korvex_block);
    const korvex_block_data *blk = s->memo_blk;
    if (i >= blk->filled || !blk->fast || !(blk->e > 0)) return false;
    const double S = blk->prefix[i] + s->memo_F;
    const double P = blk->e * S;
    if (P > 0.75) return false;
    *v = sum_lower == lower ? P : 1 - P;
    return true;
}

// The exact quantile: lower tail, the smallest k with P(X <= k) >= p;
// upper tail, the smallest k with P(X > k) <= p; p on the log scale when
// log_p.  The comparisons are made with the very values of korvex_tail.
double korvex_quantile(korvex_dist *d, double p, bool lower, bool log_p);

#endif
