// accurate.h: the accurate log-scale tier of Morvane, behind R's d/p/qkorvex:
// accurate_mass.cpp (the log mass), accurate_tails.cpp (both tails summed
// directly, and the quantile on them) and accurate_call.cpp (the .Call
// routines).  Its ends in either tail and scale are those of accurate_dpq.h.
//
// X ~ BetaBinomial(n, alpha, beta).  Nothing here calls R except through the
// interrupt callback that a caller may hand to the long sums, so compiled
// callers that pass none are never longjmp'ed.  Nothing in this tier
// reaches into the running-sum one.
#ifndef MORVANE_ACCURATE_H
#define MORVANE_ACCURATE_H

#include "shared.h"  // first: the floating-point contract of the whole library
#include "accurate_dpq.h"

#include <cstdint>

// R's SEXP, declared as Rinternals.h declares it, for the .Call routines
// below without R's macros in every file of the tier.
typedef struct SEXPREC *SEXP;

extern "C" {

// ln f(x), and ln P(X <= x) or ln P(X > x) from the tail summed directly,
// for compiled callers (accurate_mass.cpp, accurate_tails.cpp).
double _d_korvex_log(double x, double n, double alpha, double beta);
double _p_korvex_log(double x, double n, double alpha, double beta, int lower_tail);
// The accurate distribution function and quantile in either tail and on
// either scale, as R's pkorvex and qkorvex give them (accurate_tails.cpp).
double _p_korvex_accurate(double x, double n, double alpha, double beta, int lower_tail,
                          int log_p);
double _q_korvex_accurate(double p, double n, double alpha, double beta, int lower_tail,
                          int log_p);

// .Call routines behind R's d/p/qkorvex (accurate_call.cpp).
SEXP korvex_d_call(SEXP x, SEXP size, SEXP alpha, SEXP beta, SEXP log);
SEXP korvex_p_call(SEXP q, SEXP size, SEXP alpha, SEXP beta, SEXP lower, SEXP log_p);
SEXP korvex_q_call(SEXP p, SEXP size, SEXP alpha, SEXP beta, SEXP lower, SEXP log_p);
SEXP korvex_q_hald_call(SEXP p, SEXP size, SEXP alpha, SEXP beta, SEXP lower, SEXP maxiter,
                        SEXP tol);
// The moment series alone, for its tests (accurate_mixture.cpp), and the
// series under the tilted law (accurate_tilt.cpp).
SEXP korvex_mixture_call(SEXP k, SEXP n, SEXP a, SEXP b);
SEXP korvex_tilt_call(SEXP k, SEXP n, SEXP a, SEXP b, SEXP tol);
// The tail as an integral with its end corrections alone (accurate_smooth.cpp).
SEXP korvex_smooth_call(SEXP k, SEXP n, SEXP a, SEXP b, SEXP tol);

}  // extern "C"

// ln f(x) for a whole x in [0, n] (any real x in (0, n) gives the gamma-function
// interpolation); -Inf outside [0, n]; NaN when an argument is NaN.
double korvex_log_mass(double x, double n, double alpha, double beta);

// Terms of one block of the sums: block j holds the counts jB, ..., jB + B - 1
// (no further than n), each term relative to the anchor f(jB), whose
// logarithm comes from korvex_log_mass.
constexpr int korvex_block = 128;

// Up to this block the outward sum adds every block from 0 up (see
// accurate_tails.cpp).
constexpr int korvex_prefix_blocks = 512;

// One block of one orientation: the prefix sums of its terms relative to
// the anchor, t(0) = 1, t(i) = t(i - 1) f(jB + i) / f(jB + i - 1); in a block
// whose terms may climb past the double range, t(i) = f(jB + i) / f(top)
// with the anchor at the block's last count instead (see accurate_tails.cpp).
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

// The sums of a full block, kept for the outward sums (see accurate_tails.cpp).
struct korvex_block_sum {
    std::uint64_t gen;
    double j;    // block index
    double lf0;  // ln f(jB)
    double lr;   // the log of the block's mass, ln of its anchor + ln (t(0) + ... + t(B - 1))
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
    bool sweep;           // consecutive counts to come: form each block whole at once
    double steps;         // terms formed since the last callback
    double ref;           // ln f at the side's mean, once needed (NaN before)
    // The block and outward sum of the last tail, for the next one in the
    // same block.
    std::uint64_t memo_gen;
    double memo_J, memo_F;
    korvex_block_data *memo_blk;
    double memo_lF;  // ln of the outward sum where memo_F is not finite
    bool memo_log;   // memo_F is not finite: the sum is gathered on the log
                     // scale (korvex_tail's full path)
    bool memo_direct;  // memo_F is a direct sum (no series serves that block)
    // The series at the count below a long block (see accurate_tails.cpp),
    // the last one asked for at the first block of a group, the last one at
    // any other block and the last one further in: its generation and
    // block, whether its bound held, and the log of the tail it gave.
    std::uint64_t cp_gen[3];
    double cp_J[3], cp_lp[3];
    bool cp_ok[3];
    // The running sums of the whole blocks pre_from .. i - 1 against ref
    // (the sum and its compensation) for i = pre_from .. pre_n, from which
    // the outward sums of the blocks up to korvex_prefix_blocks are read
    // (accurate_tails.cpp); the blocks below pre_from cannot count, and
    // pre_ldrop is the log of the bound on what they hold, against ref.
    std::uint64_t pre_gen;
    int pre_n, pre_from;
    double pre_ldrop;
    double pre_sum[korvex_prefix_blocks + 1], pre_comp[korvex_prefix_blocks + 1];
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
// (korvex_summable); see accurate_tails.cpp.
double korvex_tail(korvex_dist *d, double q, bool lower, bool log_p);

// The whole part of 0 <= x < 2^63, by one conversion instead of a call to
// floor (which is a library call unless the build targets SSE4.1).
inline double korvex_whole(double x)
{
    return (double) (std::int64_t) x;
}

// Which tail korvex_tail sums first at a whole q in [0, n): the lower one
// below the mean, the upper one from it on, as the lower tail of the
// mirrored side at (n - q) - 1; *qs is the count on that side.
inline bool korvex_sums_lower(const korvex_dist *d, double q, double *qs)
{
    const bool sum_lower = q < d->mean;
    *qs = sum_lower ? q : (d->lo.n - q) - 1;
    return sum_lower;
}

// The block J of a whole count qs >= 0 and qs's index i in it.
inline void korvex_block_of(double qs, double *J, int *i)
{
    *J = korvex_whole(qs * (1.0 / korvex_block));
    *i = (int) (qs - *J * korvex_block);
}

// The block of the last tail summed on side s when that tail stood in block
// J (its outward sum is s->memo_F), or null.
inline korvex_block_data *korvex_memo(const korvex_side *s, double J)
{
    return s->memo_gen == s->gen && s->memo_J == J ? s->memo_blk : nullptr;
}

// The tail up to index i of a block formed by the recurrence (blk->fast),
// with F the outward sum below the block: its log scale *lf, *e = exp(lf)
// (0 below e^-700) and the sum *S relative to it, P = exp(lf) S.
inline void korvex_fast_sum(const korvex_block_data *blk, int i, double F, double *lf,
                            double *e, double *S)
{
    *lf = blk->lf;
    *e = blk->e;
    *S = blk->prefix[i] + F;
}

// P = exp(lf) S: as the product e S while e = exp(lf) is far from
// underflow, and from the logarithm below, where exp(lf) would lose digits.
inline double korvex_sum_value(double lf, double e, double S)
{
    return e > 0 ? e * S : std::exp(lf + std::log(S));
}

// A summed tail of 3/4 or less is kept; past it the other tail is summed.
inline bool korvex_tail_kept(double P)
{
    return !(P > 0.75);
}

// korvex_tail(d, q, lower, false) where the block of the last tail summed
// on q's side already holds q's prefix sum, formed by the recurrence with
// a normal anchor: true and the value in *v, or false when korvex_tail's
// full path is needed.  It takes each step of that path with the same
// pieces (above and in accurate_dpq.h), without the calls.
inline bool korvex_tail_again(const korvex_dist *d, double q, bool lower, double *v)
{
    if (!(q >= 0 && q < d->lo.n)) return false;
    double qs, J;
    int i;
    const bool sum_lower = korvex_sums_lower(d, korvex_whole(q), &qs);
    const korvex_side *s = sum_lower ? &d->lo : &d->hi;
    korvex_block_of(qs, &J, &i);
    const korvex_block_data *blk = korvex_memo(s, J);
    if (!blk || s->memo_log || i >= blk->filled || !blk->fast) return false;
    double lf, e, S;
    korvex_fast_sum(blk, i, s->memo_F, &lf, &e, &S);
    if (!(e > 0)) return false;
    const double P = korvex_sum_value(lf, e, S);
    if (!korvex_tail_kept(P)) return false;
    *v = korvex_dt_val(P, sum_lower == lower);
    return true;
}

// korvex_tail_again for a q one above or one below the last q it answered,
// which then stands in the same block at the neighbouring count: the same
// arithmetic, read from the block directly.  A batch keeps one run and
// passes it each q; run->blk null starts none.
struct korvex_run {
    const korvex_block_data *blk;
    double q, F;
    int i;
    bool sum_lower;
};
inline bool korvex_tail_run(const korvex_dist *d, double q, bool lower, korvex_run *run,
                            double *v)
{
    if (run->blk && (q == run->q + 1 || q == run->q - 1) && (q < d->mean) == run->sum_lower) {
        // Up on the lower side and down on the upper one is the next index.
        const int i = run->sum_lower == (q > run->q) ? run->i + 1 : run->i - 1;
        const korvex_block_data *blk = run->blk;
        if (i >= 0 && i < blk->filled) {
            double lf, e, S;
            korvex_fast_sum(blk, i, run->F, &lf, &e, &S);
            const double P = korvex_sum_value(lf, e, S);
            if (korvex_tail_kept(P)) {
                *v = korvex_dt_val(P, run->sum_lower == lower);
                run->q = q;
                run->i = i;
                return true;
            }
        }
    }
    run->blk = nullptr;
    if (!korvex_tail_again(d, q, lower, v)) return false;
    double qs, J;
    const bool sum_lower = korvex_sums_lower(d, korvex_whole(q), &qs);
    const korvex_side *s = sum_lower ? &d->lo : &d->hi;
    korvex_block_of(qs, &J, &run->i);
    run->blk = s->memo_blk;
    run->q = korvex_whole(q);
    run->F = s->memo_F;
    run->sum_lower = sum_lower;
    return true;
}

// The exact quantile: lower tail, the smallest k with P(X <= k) >= p;
// upper tail, the smallest k with P(X > k) <= p; p on the log scale when
// log_p.  The comparisons are made with the very values of korvex_tail,
// allowing a p within a relative quantile_fuzz of one of them (on the log
// scale quantile_fuzz max(1, |p|)) as equal to it.
double korvex_quantile(korvex_dist *d, double p, bool lower, bool log_p);
constexpr double quantile_fuzz = 1e-13;

// korvex_quantile for one law from the table v[k] = korvex_tail(d, k, lower,
// log_p), k = 0 .. n - 1, which must be monotone in k; the search starts at
// *hint and leaves its answer there.
double korvex_quantile_table(const double *v, double n, double p, bool lower, bool log_p,
                             std::int64_t *hint);

#endif
