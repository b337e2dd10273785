// accurate.h: the accurate log-scale tier of Morvane, shared by lmass.cpp
// (the log mass), tails.cpp (both tails summed directly, and the quantile on
// them) and accurate_call.cpp (the .Call routines behind R's d/p/qkorvex).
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
constexpr int korvex_block = 64;

// One block of one orientation: the prefix sums of its terms relative to
// the anchor, t(0) = 1, t(i) = t(i - 1) f(jB + i) / f(jB + i - 1).
struct korvex_block_data {
    std::uint64_t gen;                 // generation of the side that filled it
    double j;                     // block index
    double lf;                    // ln f(jB), the anchor
    double e;                     // exp(lf), or 0 when lf <= -700
    int len;                      // number of counts in the block
    int filled;                   // prefix[0 .. filled - 1] are formed
    bool fast;                    // terms by the recurrence (else each from ln f)
    double t;                     // t(filled - 1)
    double prefix[korvex_block];  // prefix[i] = t(0) + ... + t(i), ascending
};

// The sums of a full block, kept for the outward sums (see tails.cpp).
struct korvex_block_sum {
    std::uint64_t gen;
    double j;   // block index
    double lf;  // ln f(jB)
    double r;   // t(0) + ... + t(B - 1)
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

// The exact quantile: lower tail, the smallest k with P(X <= k) >= p;
// upper tail, the smallest k with P(X > k) <= p; p on the log scale when
// log_p.  The comparisons are made with the very values of korvex_tail.
double korvex_quantile(korvex_dist *d, double p, bool lower, bool log_p);

#endif
