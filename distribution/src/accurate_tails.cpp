// accurate_tails.cpp: both tails of the beta-binomial distribution, each summed
// directly from its own terms, and the exact quantile on those sums.
//
// The upper tail is the lower tail of the mirrored distribution,
//   P(X > q) = P(n - X <= n - q - 1),  n - X ~ BetaBinomial(n, beta, alpha),
// so one sum serves both: a side (n, a, b) sums P(Y <= q) for Y of that law.
//
// The terms are grouped in blocks of B = 128 counts, block j holding jB,
// ..., jB + B - 1.  Each block is anchored at f(jB) from the accurate log
// mass (accurate_mass.cpp) and runs the term ratio
//   f(k) / f(k - 1) = ((n - k + 1)(k - 1 + a)) / (k (n - k + b))
// upwards from there, so that no recurrence runs longer than B steps (the
// drift of a recurrence is about one rounding per step).  A lower tail
// P(Y <= q), q in block J, is
//   P = f(JB) (prefix_J(q) + F_J),
//   prefix_J(q) = sum of f(k) / f(JB) for k = JB .. q, in ascending order,
//   F_J = sum over j = J - 1, J - 2, ... of (mass of block j) / f(JB),
// F_J summed from the nearest block outward with Neumaier's compensation
// and stopped once the terms below a block cannot reach 2^-60 of F_J (up to
// block korvex_prefix_blocks, as running sums from the first block whose
// terms can count, shared by every J).
// Every quantity is a function of (n, a, b) and of the block numbers only,
// so a batch may keep blocks, block sums and F_J between its elements
// without changing a bit.  (Blocks whose terms climb past the double range
// within the block, with shapes in the millions, form each term from the
// log mass and keep their prefix sums on the log scale as well.)
//
// Which tail is summed: the one on the far side of q from the mean n a / s,
// the other being 1 minus it; when that sum passes 3/4 (a heavily skewed
// law), the other tail is summed instead.  Either way the tail summed is
// the one whose complement loses at most two bits, save beside a tail that
// would run over nearly the whole range (see tail_sum): there eight.
//
// Where the direct sum would form more than mixture_from terms, the tail
// below q's group of four blocks J0 .. J0 + 3, P(Y <= J0 B - 1), comes from
// the integral of the mass with its end corrections of accurate_smooth.cpp
// (for laws whose mass is smooth over many counts there), the moment series
// of accurate_mixture.cpp or the series under the tilted law of
// accurate_tilt.cpp instead, whenever a method's bound shows it within
// 1e-16 of the truth (where it holds at neither J0 nor J, within
// mixture_from counts of the far end, a block 8 to 1024 blocks further in
// stands for J0), and with the whole blocks J0 .. J - 1 takes the place of
// F_J: the tail at q is then that value and at most 4 B terms (1024 B from
// a block further in),
//   P = f(JB) (prefix_J(q) + [P(Y <= J0 B - 1) + R_J0 + ... + R_(J-1)] / f(JB)),
// R_j the mass of block j, so that a batch forms one series per group it
// meets, and each count from its block's prefix sums as a short tail does.
// The choice is a function of the law and q's block alone.  Within
// mixture_from counts of an end where the law is piled (the summed tail
// past 3/4, its complement long), the series starts mixture_from counts in
// and the few terms in between are summed (near_end_sum).  What neither
// serves is summed directly as before.
#include "accurate.h"
#include "accurate_mixture.h"
#include "accurate_tilt.h"
#include "accurate_smooth.h"

#include <R.h>
#include <Rmath.h>
#include <cmath>
#include <cstring>
#undef beta  // Rmath's beta function; here beta is always the shape parameter

namespace {

constexpr double B = korvex_block;
// ln(3/4): a summed tail above 3/4 gives way to the other one.
const double log_three_quarters = -0.28768207245178090;
// ln(1/4): the least mass at 0 for which a quantile tests 0 first.
const double log_quarter = -1.3862943611198906;
// ln(1 - 2^-8): the most a short tail beside a long one may hold and be kept
// (tail_sum).
const double log_short_kept = std::log1p(-0x1p-8);
// A callback every 2^20 terms formed.
constexpr double check_every = 1048576;
// The terms below a block are dropped once a bound on them is below
// 2^-60 of the outward sum.
constexpr double drop_below = 0x1p-60;
// The cost of one log mass in terms of the sums, for the interrupt
// callback's count.
constexpr double masses_as_terms = 16;
// Newton steps of the quantile's search before it gallops and bisects.
constexpr int newton_steps = 12;

inline bool same_bits(double x, double y)
{
    return std::memcmp(&x, &y, sizeof x) == 0;
}

inline void count_steps(korvex_side *s, double k)
{
    s->steps += k;
    if (s->steps >= check_every) {
        s->steps = 0;
        if (s->check) s->check();
    }
}

// f(k) / f(k - 1) for 1 <= k <= n; every count is a whole double below 2^53,
// so n - k and k - 1 are exact.
inline double term_ratio(double n, double a, double b, double k)
{
    const double nk = n - k;
    return ((nk + 1) * ((k - 1) + a)) / (k * (nk + b));
}

// Whether the term ratio can run from k0 to k_end (up to B counts) without
// overflowing relative to f(k0).  The ratio at k is g1(k) g2(k), with
//   g1(k) = (k - 1 + a) / k,  g2(k) = (n - k + 1) / (n - k + b),
// g1 falling in k for a >= 1 and rising (below 1) for a < 1, g2 falling
// (below 1) for b >= 1 and rising for b < 1; so over k0 + 1 .. k_end the
// ratio is at most the product of each factor's larger end value, and
// that bound to the power of the run's length stays below 2^1000.  (Both
// factors count: a huge a against a huger b climbs little per count.)
inline bool run_is_safe(double n, double a, double b, double k0, double k_end)
{
    if (!(k_end > k0)) return true;
    const double g1 = a >= 1 ? (k0 + a) / (k0 + 1) : ((k_end - 1) + a) / k_end;
    const double g2 = b >= 1 ? (n - k0) / ((n - k0) + (b - 1))
                             : ((n - k_end) + 1) / ((n - k_end) + b);
    return (k_end - k0) * std::log2(g1 * g2) < 1000;
}

// Whether the counts 1 .. n - 1 of side s hold at most 2^-60 of f(0)
// together (a tiny shape a at the low end).  For 1 <= k <= n - 1,
//   f(k) / f(0) = C(n, k) Gamma(k + a) Gamma(n - k + b) / (Gamma(a) Gamma(n + b)),
// with Gamma(k + a) / Gamma(a) = a (1 + a) ... (k - 1 + a) <= a (k - 1)! e^(a H(k - 1))
// and Gamma(n - k + b) / Gamma(n + b) <= (n - k - 1)! / (n - 1)! (b > 0), so
//   f(k) / f(0) <= a e^(a H(n - 1)) n / (k (n - k)),
// and these sum to at most 2 a H(n - 1) e^(a H(n - 1)), H(n - 1) <= 1 + ln n.
// Then every block but block 0 adds less than half an ulp to an outward
// sum, which is block 0's term alone to the last bit.
inline bool end_dominates(const korvex_side *s)
{
    // Past drop_below / 2.01 the bound fails at every size: no logarithm then.
    if (!(2.01 * s->a <= drop_below)) return false;
    const double ah = s->a * (1 + std::log(s->n));
    return 2.01 * ah <= drop_below;  // e^(a H) <= 1.005 here
}

// Whether the direct sum of P(Y <= q) would form more than `from` terms
// (mixture_from unless given), judged for the whole block of q (q_end its
// last count below n):
// q_end + 1 terms, or, when the terms fall at least geometrically below
// q_end with ratio rho (a >= 1; see outward), about 2 B + 60 ln 2 / (1 - rho)
// before the rest cannot reach 2^-60 of the sum; 2 B where end_dominates
// (q's block and block 0).
inline bool direct_is_long(const korvex_side *s, double q, double from = mixture_from)
{
    const double n = s->n, a = s->a, b = s->b;
    if (!(q >= from - B)) return false;
    double qe = korvex_whole(q * (1 / B)) * B + (B - 1);
    if (qe > n - 1) qe = n - 1;
    if (!(qe + 1 > from) || end_dominates(s)) return false;
    double est = qe + 1;
    if (a >= 1) {
        const double A = ((n - qe) + b) / ((n - qe) + 1), C = qe / ((qe - 1) + a);
        const double rho = (A > 1 ? A : 1) * C;
        if (rho < 1) {
            const double t = 2 * B + 41.6 / (1 - rho);
            if (t < est) est = t;
        }
    }
    return est > from;
}

// Whether q's block is one where a shorter direct sum gives way to the
// tilted series: from tilt_from terms, where the law is steep beside W's
// width (judged at the block's last count, so that the whole block goes the
// same way, and a batch's shortcuts through a block's sums are taken in
// none of those blocks).
inline bool tilt_block(const korvex_side *s, double q)
{
    double qe = korvex_whole(q * (1 / B)) * B + (B - 1);
    if (qe > s->n - 1) qe = s->n - 1;
    return direct_is_long(s, q, tilt_from) && korvex_tilt_steep(s->n, s->a, s->b, qe);
}

// Whether q's block is one where the integral with its end corrections
// (accurate_smooth.cpp) is tried before the series: a long direct sum, and a
// law whose mass is smooth over many counts there, as judged at the block's
// last count (so that every count of the block goes the same way).
inline bool smooth_block(const korvex_side *s, double q)
{
    const double k0 = korvex_whole(q * (1 / B)) * B;
    double qe = k0 + (B - 1);
    if (qe > s->n - 1) qe = s->n - 1;
    // Shorter tails too: where the tilted series would be tried (it costs
    // more), and from tilt_from counts where the block is steep (each term
    // of such a block comes from the log mass, and the outward sum of a
    // block within korvex_prefix_blocks of 0 adds every block below).
    const bool steep = !run_is_safe(s->n, s->a, s->b, k0, qe);
    if (!(direct_is_long(s, q) || (steep && qe + 1 > tilt_from) || tilt_block(s, q)))
        return false;
    return korvex_smooth_fits(s->n, s->a, s->b, qe);
}

// Starts block j of side s in blk: its anchor, its length (it ends at n),
// and whether the recurrence can run over the whole block without
// overflowing relative to the anchor (run_is_safe).  Otherwise (shapes in
// the millions, near the end where they pull) every term is formed from the
// log mass, relative to the larger of the terms at the block's two ends,
// which the terms can then not pass by much: a climb that steep is
// monotone over the block.
void block_start(const korvex_side *s, double j, korvex_block_data *blk)
{
    const double n = s->n, a = s->a, b = s->b;
    const double k0 = j * B;
    const double left = n - k0 + 1;
    blk->j = j;
    blk->len = left < B ? (int) left : korvex_block;
    blk->lf0 = korvex_log_mass(k0, n, a, b);
    const double k_end = k0 + (blk->len - 1);
    blk->fast = run_is_safe(n, a, b, k0, k_end);
    blk->lf = blk->lf0;
    blk->t = 1;
    if (!blk->fast) {
        const double lf_end = korvex_log_mass(k_end, n, a, b);
        if (lf_end > blk->lf0) {
            blk->lf = lf_end;
            blk->t = std::exp(blk->lf0 - lf_end);
        }
    }
    blk->e = blk->lf > -700 ? std::exp(blk->lf) : 0;
    blk->prefix[0] = blk->t;
    blk->lprefix[0] = blk->lf0;
    blk->filled = 1;
    blk->gen = s->gen;
}

// Forms the prefix sums of blk up to index i (< blk->len), ascending.
void block_fill_to(korvex_side *s, korvex_block_data *blk, int i)
{
    const double n = s->n, a = s->a, b = s->b;
    const double k0 = blk->j * B;
    double t = blk->t, acc = blk->prefix[blk->filled - 1];
    if (blk->fast) {
        for (int r = blk->filled; r <= i; ++r) {
            t = t * term_ratio(n, a, b, k0 + r);
            acc = acc + t;
            blk->prefix[r] = acc;
        }
    } else {
        // Steep blocks also keep the running mass on the log scale, where
        // the first terms of a climb past e^-700 below the top still count.
        double lp = blk->lprefix[blk->filled - 1];
        for (int r = blk->filled; r <= i; ++r) {
            const double l = korvex_log_mass(k0 + r, n, a, b);
            t = std::exp(l - blk->lf);
            acc = acc + t;
            blk->prefix[r] = acc;
            lp = lp >= l ? lp + std::log1p(std::exp(l - lp)) : l + std::log1p(std::exp(lp - l));
            blk->lprefix[r] = lp;
        }
    }
    count_steps(s, i + 1 - blk->filled);
    blk->t = t;
    blk->filled = i + 1;
}

// Up to index i at least: 15 further when the block is new, to its end
// when it is extended again (a sweep over consecutive counts, which then
// forms each block in two steps; a single tail forms at most 15 terms it
// does not use), or at once where the side is told that a sweep is under
// way (s->sweep).  The values do not depend on how far a block has been
// formed.
inline void block_fill(korvex_side *s, korvex_block_data *blk, int i)
{
    if (i < blk->filled) return;
    const int to =
        s->sweep || blk->filled > 1 || i + 15 >= blk->len ? blk->len - 1 : i + 15;
    block_fill_to(s, blk, to);
}

// Block j of side s with its prefix sums formed up to index i, from the
// side's table when it holds it.
inline korvex_block_data *block_get(korvex_side *s, double j, int i)
{
    korvex_block_data *blk = &s->blocks[(std::int64_t) j & (s->nblocks - 1)];
    if (blk->gen != s->gen || !same_bits(blk->j, j)) block_start(s, j, blk);
    block_fill(s, blk, i);
    return blk;
}

// Adds e^l to a sum kept as sum e^top, top the largest log so far.
static inline void log_gather(double l, double *top, double *sum)
{
    if (l > *top) {
        *sum = *sum * std::exp(*top - l) + 1;
        *top = l;
    } else {
        *sum += std::exp(l - *top);
    }
}

// ref, the side's reference log mass: ln f at the whole part of the side's
// mean, near the largest terms (within e^700 of them for any law of
// practical size), so that exp(ln f(jB) - ref) neither overflows nor, for
// the blocks that matter to a tail near the bulk, underflows.
inline double side_ref(korvex_side *s)
{
    if (std::isnan(s->ref))
        s->ref = korvex_log_mass(korvex_whole(s->n * (s->a / (s->a + s->b))), s->n, s->a, s->b);
    return s->ref;
}

// Block j as the outward sums use it (j below the block of the tail's end,
// so the block is whole): its anchor ln f(jB), the log of its mass
// lr = ln f(jB) + ln R_j, and both against the side's reference,
// w = exp(ln f(jB) - ref) and c = exp(lr - ref).  A block whose terms climb
// steeply has a tiny anchor and a huge R_j; c is taken from their logs so
// that neither a subnormal w nor an overflowing product spoils it.
struct whole_block {
    double lf0, lr, w, c, drop;
};

// rho / (1 - rho) of the bound on the terms below block j (see outward),
// or -1 where there is no such bound (a < 1, or rho >= 1).
double drop_factor(const korvex_side *s, double j)
{
    if (!(s->a >= 1) || j == 0) return -1;
    const double n = s->n, a = s->a, b = s->b;
    const double k = j * B;
    const double A = ((n - k) + b) / ((n - k) + 1), C = k / ((k - 1) + a);
    const double rho = (A > 1 ? A : 1) * C;
    return rho < 1 ? rho / (1 - rho) : -1;
}

// The entry of side s's table of block sums where block j goes, or null
// when the side keeps no such table.
inline korvex_block_sum *sum_entry(const korvex_side *s, double j)
{
    return s->nsums > 0 ? &s->sums[(std::int64_t) j & (s->nsums - 1)] : nullptr;
}

// Whether that entry holds block j of the side's current distribution.
inline bool sum_holds(const korvex_side *s, const korvex_block_sum *e, double j)
{
    return e && e->gen == s->gen && same_bits(e->j, j);
}

whole_block block_whole(korvex_side *s, double j)
{
    korvex_block_sum *e = sum_entry(s, j);
    if (sum_holds(s, e, j)) return {e->lf0, e->lr, e->w, e->c, e->drop};
    whole_block wb;
    double r, lf;
    const korvex_block_data *held = &s->blocks[(std::int64_t) j & (s->nblocks - 1)];
    if (held->gen == s->gen && same_bits(held->j, j) && held->filled == held->len) {
        lf = held->lf;
        wb.lf0 = held->lf0;
        r = held->prefix[held->len - 1];
    } else {
        korvex_block_data tmp;
        block_start(s, j, &tmp);
        block_fill(s, &tmp, tmp.len - 1);
        lf = tmp.lf;
        wb.lf0 = tmp.lf0;
        r = tmp.prefix[tmp.len - 1];
    }
    const double ref = side_ref(s);
    wb.lr = lf + std::log(r);
    wb.w = std::exp(wb.lf0 - ref);
    wb.c = std::exp(wb.lr - ref);
    wb.drop = drop_factor(s, j);
    if (e) {
        e->drop = wb.drop;
        e->gen = s->gen;
        e->j = j;
        e->lf0 = wb.lf0;
        e->lr = wb.lr;
        e->w = wb.w;
        e->c = wb.c;
    }
    return wb;
}

// Up to this block the outward sum goes down from J - 1 (the few blocks are
// not worth a search for prefix_start).
constexpr double prefix_least = 16;

// The first block from which the running sums of outward start: the last
// block j below korvex_prefix_blocks (found by bisection, as if the test
// were monotone in j; any j that passes it is sound) whose drop bound puts
// the terms below jB within e^-400 of the side's reference,
//   ln f(jB) + ln(rho / (1 - rho)) - ref <= -400,
// or 0 where none does (a < 1, or no bound).  The log of that bound, against
// ref, goes to s->pre_ldrop; outward takes a running sum only where the
// blocks it leaves out are at most 2^-60 of it.  A function of the law
// alone, so that every F_J reads the same running sums.
void prefix_start(korvex_side *s)
{
    const double ref = side_ref(s);
    double lo = 0, hi = korvex_prefix_blocks, ldrop = R_NegInf;
    const double last = korvex_whole(s->n * (1 / B));  // the block holding n
    if (hi > last) hi = last;
    while (hi - lo > 1) {
        const double mid = korvex_whole(0.5 * (lo + hi));
        const double df = drop_factor(s, mid);
        const double l =
            df >= 0 ? korvex_log_mass(mid * B, s->n, s->a, s->b) + std::log(df) - ref : R_PosInf;
        if (l <= -400) {
            lo = mid;
            ldrop = l;
        } else {
            hi = mid;
        }
    }
    s->pre_from = (int) lo;
    s->pre_ldrop = ldrop;
}

// F_J (J >= 1): the blocks below J relative to f(JB), from J - 1 outward.
// While ln f(JB) lies within 300 of the side's reference, each block enters
// as c_j, weights that every F_J shares, and the sum is divided by
// exp(ln f(JB) - ref) at the end; further out, where those weights could
// underflow, each block enters as exp(lr_j - ln f(JB)).
//
// Below block j the terms fall at least geometrically when a >= 1: going
// down, f(k - 1) / f(k) = A(k) C(k) with A(k) = (n - k + b) / (n - k + 1) and
// C(k) = k / (k - 1 + a), where C never rises and A stays below
// max(1, A(jB)) for k <= jB, so with rho = max(1, A(jB)) C(jB) < 1 the
// terms below jB sum to at most f(jB) rho / (1 - rho).  With a < 1 the
// terms grow towards 0 and every block is summed.
double outward(korvex_side *s, double J, double lf_J)
{
    korvex_outward *e = nullptr;
    if (s->nouter > 0) {
        e = &s->outer[(std::int64_t) J & (s->nouter - 1)];
        if (e->gen == s->gen && same_bits(e->J, J)) return e->F;
    }
    const double ref = side_ref(s);
    const bool by_ref = std::fabs(lf_J - ref) <= 300;
    if (by_ref && J > prefix_least && J <= korvex_prefix_blocks) {
        // Few enough blocks to add them all, from the side's first block
        // that can count up (prefix_start): the running sums after each
        // block are kept, so that a batch reaches any F_J from the sums a
        // smaller J left, adding the same terms in the same order as a
        // single case does (where the drop bound would save little: at most
        // korvex_prefix_blocks blocks).
        if (s->pre_gen != s->gen) {
            s->pre_gen = s->gen;
            prefix_start(s);
            s->pre_n = s->pre_from;
            s->pre_sum[s->pre_n] = s->pre_comp[s->pre_n] = 0;
        }
        if (J > s->pre_from) {
            double sum = s->pre_sum[s->pre_n], comp = s->pre_comp[s->pre_n];
            const int from = s->pre_n;
            for (int j = from; j < (int) J; ++j) {
                const double c = block_whole(s, j).c;
                const double t = sum + c;
                comp += std::fabs(sum) >= std::fabs(c) ? (sum - t) + c : (c - t) + sum;
                sum = t;
                s->pre_sum[j + 1] = sum;
                s->pre_comp[j + 1] = comp;
                s->pre_n = j + 1;
            }
            count_steps(s, J - from > 0 ? J - from : 0);
            const int iJ = (int) J;
            const double S = s->pre_sum[iJ] + s->pre_comp[iJ];
            // The blocks left out below are at most 2^-60 of those summed.
            if (s->pre_from == 0 || s->pre_ldrop <= std::log(drop_below * S)) {
                const double F = S / std::exp(lf_J - ref);
                if (e) {
                    e->gen = s->gen;
                    e->J = J;
                    e->F = F;
                }
                return F;
            }
        }
    }
    double sum = 0, comp = 0;
    double steps = 0;
    for (double j = J - 1; j >= 0; --j) {
        // The table's entry when it holds block j, without the call.
        whole_block wb;
        const korvex_block_sum *h = sum_entry(s, j);
        if (sum_holds(s, h, j))
            wb = {h->lf0, h->lr, h->w, h->c, h->drop};
        else
            wb = block_whole(s, j);
        const double c = by_ref ? wb.c : std::exp(wb.lr - lf_J);
        // Neumaier: the rounding error of each addition goes to comp.
        const double t = sum + c;
        comp += std::fabs(sum) >= std::fabs(c) ? (sum - t) + c : (c - t) + sum;
        sum = t;
        if (j == 0) break;
        if (wb.drop >= 0) {
            const double w = by_ref ? wb.w : std::exp(wb.lf0 - lf_J);
            if (w * wb.drop <= drop_below * (sum + comp)) break;
        }
        steps += 1;
    }
    count_steps(s, steps);
    const double F = by_ref ? (sum + comp) / std::exp(lf_J - ref) : sum + comp;
    if (e) {
        e->gen = s->gen;
        e->J = J;
        e->F = F;
    }
    return F;
}

// ln of the mass of the blocks below J (J >= 1), every block's lr gathered
// on the scale of the largest so far: for laws where F_J, relative to
// f(JB), passes the double range (the mass piled at the ends, far above
// the anchor and above the mean's term, which outward takes as its scale).
double outward_log(korvex_side *s, double J)
{
    double top = R_NegInf, sum = 0;
    for (double j = 0; j < J; ++j) {
        const double lr = block_whole(s, j).lr;
        log_gather(lr, &top, &sum);
    }
    count_steps(s, J);
    return top + std::log(sum);
}

// outward and outward_log where end_dominates: the same formulas with block
// 0 the only block (an outward sum that would reach every block of a long
// tail twice, first past the double range and then on the log scale).
double outward_end(korvex_side *s, double J, double lf_J)
{
    const whole_block b0 = block_whole(s, 0);
    const double ref = side_ref(s);
    const double F = std::fabs(lf_J - ref) <= 300 ? b0.c / std::exp(lf_J - ref)
                                                 : std::exp(b0.lr - lf_J);
    if (!std::isfinite(F)) s->memo_lF = b0.lr;
    return F;
}

bool series_sum(korvex_side *s, double q, double *lf, double *e, double *S);
bool near_end_sum(korvex_side *s, korvex_side *o, double q, double *lf, double *e, double *S);

// Whether q's block is one where the direct sum would be long, or where
// the tilted series or the integral is cheaper than a shorter one (a steep
// law, or one smooth over many counts): the tail below such a block comes
// from a series or the integral.
inline bool long_block(const korvex_side *s, double q)
{
    return direct_is_long(s, q) || tilt_block(s, q) || smooth_block(s, q);
}

// For the count JB - 1 of side s below a long block: whether a series'
// bound holds for P(Y <= JB - 1), and then its log in *lp; the side keeps
// the last answer in slot `slot` (0 for the first block of a group, 1 for
// the others, 2 for the counts further in of series_outward).
bool series_below(korvex_side *s, double J, int slot, double *lp)
{
    if (!(s->cp_gen[slot] == s->gen && same_bits(s->cp_J[slot], J))) {
        double lf, e, S;
        const bool ok = series_sum(s, J * B - 1, &lf, &e, &S);
        s->cp_ok[slot] = ok;
        s->cp_lp[slot] = ok ? lf + std::log(S) : R_NaN;
        s->cp_gen[slot] = s->gen;
        s->cp_J[slot] = J;
    }
    *lp = s->cp_lp[slot];
    return s->cp_ok[slot];
}

// The long blocks of a side go back to a series in groups of series_every:
// block J to the count below block J0, J less J mod series_every (or below
// itself where that is block 0 or the series' bound fails there), and the
// whole blocks J0 .. J - 1 are summed on top of it.  So a batch forms one
// series per series_every blocks, and a single tail at most series_every B
// terms of direct sums besides.
//
// Within mixture_from counts of the side's far end n the series can fail
// at both counts (W's spread, about sqrt(n - k) counts, reaching the end
// where a shape below 1 makes the integrand singular), but hold further
// in: there the block J1 = J - (J mod g) - g for g = 8, 64, 512 in turn,
// from g to 2g blocks below J, takes J0's place (one series per g blocks
// for a batch, at most 2g blocks of direct sums besides).
constexpr double series_every = 4;
const double further_in[3] = {8, 64, 512};

// For a long block J >= 1 of side s with ln f(JB) = lf_J: true, with F_J,
// the tail below the block relative to f(JB), in *F, when a series serves
// (as above); where F_J passes the double range, its log goes to
// s->memo_lF.
bool series_outward(korvex_side *s, double J, double lf_J, double *F)
{
    double J0 = korvex_whole(J * (1 / series_every)) * series_every, lp;
    if (!(J0 >= 1 && series_below(s, J0, 0, &lp))) {
        J0 = J;
        if (!series_below(s, J, 1, &lp)) {
            if (!(s->n - J * B < mixture_from)) return false;
            bool found = false;
            for (double g : further_in) {
                const double J1 = korvex_whole(J * (1 / g)) * g - g;
                if (!(J1 >= 1)) break;
                if (series_below(s, J1, 2, &lp)) {
                    J0 = J1;
                    found = true;
                    break;
                }
            }
            if (!found) return false;
        }
    }
    // P(Y <= J0 B - 1) and the blocks above it, in ascending order.
    double f = std::exp(lp - lf_J);
    for (double j = J0; j < J; ++j) f += std::exp(block_whole(s, j).lr - lf_J);
    if (!std::isfinite(f)) {
        double top = lp, sum = 1;
        for (double j = J0; j < J; ++j) {
            const double lr = block_whole(s, j).lr;
            log_gather(lr, &top, &sum);
        }
        s->memo_lF = top + std::log(sum);
    }
    *F = f;
    return true;
}

// P(Y <= q) for side s and a whole q in [0, n): a log scale lf, exp of it
// (0 below e^-700) and the sum S relative to it, P = exp(lf) S.  The scale is
// f(JB), the block's anchor, and F_J is taken relative to it; in a steep
// block it is the partial block's own mass.  In a long block F_J is
// P(Y <= JB - 1) / f(JB) from a series where its bound holds, so that every
// count of the block adds at most B terms to one series' value.  Where no
// series serves and o (the other side) is given, the split near the end
// (near_end_sum) is tried before the direct sum.  Either way F_J is a
// function of the law and J alone, whichever count of the block comes first.
void lower_sum(korvex_side *s, korvex_side *o, double q, double *lf, double *e, double *S)
{
    double J;
    int i;
    korvex_block_of(q, &J, &i);
    korvex_block_data *blk = korvex_memo(s, J);
    double F;
    if (blk) {
        F = s->memo_F;
        if (s->memo_direct && o && near_end_sum(s, o, q, lf, e, S)) return;
        block_fill(s, blk, i);
    } else {
        blk = block_get(s, J, i);
        const bool lng = J > 0 && long_block(s, q);
        const bool by_series = lng && series_outward(s, J, blk->lf0, &F);
        if (!by_series && o && near_end_sum(s, o, q, lf, e, S)) return;
        if (by_series) {
            // F as series_outward formed it.
        } else if (J == 0) {
            F = 0;
        } else if (end_dominates(s)) {
            F = outward_end(s, J, blk->lf0);
        } else {
            F = outward(s, J, blk->lf0);
            if (!std::isfinite(F)) s->memo_lF = outward_log(s, J);
        }
        s->memo_gen = s->gen;
        s->memo_J = J;
        s->memo_F = F;
        s->memo_blk = blk;
        s->memo_log = !std::isfinite(F);
        s->memo_direct = !by_series;
    }
    if (!std::isfinite(F)) {
        // The blocks below hold more than e^709 times f(JB) (a law piled at
        // both ends, with shapes far below 1): P = exp(lF) + the partial
        // block's mass, on the log scale of the larger.
        const double lp = blk->fast ? blk->lf + std::log(blk->prefix[i]) : blk->lprefix[i];
        const double lF = s->memo_lF;
        const double hi = lF > lp ? lF : lp, lo = lF > lp ? lp : lF;
        *lf = hi;
        *e = hi > -700 ? std::exp(hi) : 0;
        *S = 1 + std::exp(lo - hi);
    } else if (blk->fast) {
        korvex_fast_sum(blk, i, F, lf, e, S);
    } else {
        // P = exp(lp) (1 + F exp(lf0 - lp)), lp the log of the partial
        // block's mass (lp >= lf0) and F relative to f(jB) = exp(lf0).
        const double lp = blk->lprefix[i];
        *lf = lp;
        *e = lp > -700 ? std::exp(lp) : 0;
        *S = 1 + F * std::exp(blk->lf0 - lp);
    }
}

// ln of f(from) + ... + f(to) for side s, 0 <= from <= to <= n: runs of up
// to B terms, each anchored at its first count's log mass and run by the
// term ratio (each term from its log mass where the run could climb past
// the double range, as block_start judges), gathered on the scale of the
// largest run so far.
double range_log_sum(korvex_side *s, double from, double to)
{
    const double n = s->n, a = s->a, b = s->b;
    double top = R_NegInf, sum = 0;
    for (double k0 = from; k0 <= to; k0 += B) {
        const double k_end = to < k0 + (B - 1) ? to : k0 + (B - 1);
        const int len = (int) (k_end - k0) + 1;
        const double l0 = korvex_log_mass(k0, n, a, b);
        double lr;
        if (run_is_safe(n, a, b, k0, k_end)) {
            double t = 1, r = 1;
            for (int i = 1; i < len; ++i) {
                t = t * term_ratio(n, a, b, k0 + i);
                r = r + t;
            }
            lr = l0 + std::log(r);
        } else {
            lr = R_NegInf;
            for (int i = 0; i < len; ++i) {
                const double l = korvex_log_mass(k0 + i, n, a, b);
                lr = lr >= l ? lr + std::log1p(std::exp(l - lr)) : l + std::log1p(std::exp(lr - l));
            }
        }
        count_steps(s, len);
        log_gather(lr, &top, &sum);
    }
    return top + std::log(sum);
}

// P(Y <= q) on side s where the direct sum would be long: the integral
// with its end corrections first where smooth_block says so, then the
// moment series or the one under the tilted law (the latter also from
// tilt_from terms where it is tried first): true, with the value as
// lower_sum gives it, when a method's bound holds.
bool series_sum(korvex_side *s, double q, double *lf, double *e, double *S)
{
    double lp;
    smooth_value sv;
    bool smooth = false;
    if (smooth_block(s, q)) {
        smooth = korvex_smooth_lower(s->n, s->a, s->b, q, mixture_tol, &sv);
        // A log mass costs about as much as masses_as_terms terms of a sum,
        // so that a run of such tails reaches the interrupt callback as
        // often as the sums do.
        count_steps(s, sv.masses * masses_as_terms);
    }
    if (smooth) {
        lp = sv.lp;
    } else if (direct_is_long(s, q)) {
        if (!korvex_series_lower(s->n, s->a, s->b, q, &lp)) return false;
    } else {
        // Shorter sums of steep laws, where the tilted series is cheaper still.
        tilt_value t;
        if (!(tilt_block(s, q) && korvex_tilt_lower(s->n, s->a, s->b, q, mixture_tol, &t)))
            return false;
        lp = t.lp;
    }
    *lf = lp;
    *e = lp > -700 ? std::exp(lp) : 0;
    *S = 1;
    return true;
}

// P(Y <= q) on side s when the other side o holds more than 3/4 of the
// mass within qo = n - q - 1 < mixture_from counts of its end (a law piled
// at that end): the series cannot start so near an end, but it can at
// K = mixture_from counts in, and
//   P(Y <= q) = P(Y <= n - K - 1) + f_o(qo + 1) + ... + f_o(K),
// two positive parts, the second a short direct sum.  True with the value,
// or false where the series' bound fails at n - K - 1 too.
bool near_end_sum(korvex_side *s, korvex_side *o, double q, double *lf, double *e, double *S)
{
    const double n = s->n, K = mixture_from, qo = (n - q) - 1;
    if (!(qo < K && K < n - 1)) return false;
    double lf1, e1, S1;
    if (!series_sum(s, (n - K) - 1, &lf1, &e1, &S1)) return false;
    const double l2 = range_log_sum(o, qo + 1, K);
    const double hi = lf1 > l2 ? lf1 : l2, lo = lf1 > l2 ? l2 : lf1;
    *lf = hi;
    *e = hi > -700 ? std::exp(hi) : 0;
    *S = 1 + std::exp(lo - hi);
    return true;
}

// The tail that korvex_tail sums at q: the lower one below the mean and the
// upper one from it on, unless that one passes 3/4; then the other.  (S can
// be huge where the terms climb steeply from the anchor, so below e^-700 the
// test goes by the logarithms.)  Each is the series where the direct sum
// would be long and the series' bound holds, else the direct sum.
//
// A law piled at an end (a shape far below 1) can hold more than 3/4 in a
// few counts there, while the other tail runs over nearly the whole range:
// a series near the end and a long sum beside it (near_end_sum).  There
// the short tail is kept up to 1 - 2^-8, its complement then losing at most
// eight bits (1 - P = -expm1(ln P), ln P accurate to a few roundings of 1):
// a few 1e-14 relative, inside the method's accuracy.  The choice
// depends on the law and q alone; the batch shortcuts answer only kept
// tails of 3/4 or less and leave the rest to this path.
inline bool tail_sum(korvex_dist *d, double q, double *lf, double *e, double *S)
{
    const double n = d->lo.n;
    double qs;
    bool sum_lower = korvex_sums_lower(d, q, &qs);
    for (int pass = 0; pass < 2; ++pass) {
        korvex_side *s = sum_lower ? &d->lo : &d->hi;
        korvex_side *o = sum_lower ? &d->hi : &d->lo;
        lower_sum(s, pass == 1 ? o : nullptr, qs, lf, e, S);
        if (*e > 0 ? korvex_tail_kept(*e * *S) : !(*lf + std::log(*S) > log_three_quarters))
            break;
        if (pass == 0 && *lf + std::log(*S) <= log_short_kept &&
            direct_is_long(o, sum_lower ? (n - q) - 1 : q))
            break;
        sum_lower = !sum_lower;
        qs = sum_lower ? q : (n - q) - 1;
    }
    return sum_lower;
}

void side_set(korvex_side *s, double n, double a, double b)
{
    s->n = n;
    s->a = a;
    s->b = b;
    s->gen++;
    s->ref = NAN;
}

}  // namespace

void korvex_dist_init(korvex_dist *d, korvex_block_data *blocks, int nblocks,
                      korvex_block_sum *sums, int nsums, korvex_outward *outer, int nouter,
                      void (*check)(void))
{
    korvex_side *sides[2] = {&d->lo, &d->hi};
    for (int i = 0; i < 2; ++i) {
        korvex_side *s = sides[i];
        s->n = s->a = s->b = NAN;
        s->gen = 0;
        s->nblocks = nblocks;
        s->blocks = blocks + i * nblocks;
        s->nsums = nsums;
        s->sums = sums ? sums + i * nsums : nullptr;
        s->nouter = nouter;
        s->outer = outer ? outer + i * nouter : nullptr;
        for (int k = 0; k < nblocks; ++k) s->blocks[k].gen = 0;
        for (int k = 0; k < nsums; ++k) s->sums[k].gen = 0;
        for (int k = 0; k < nouter; ++k) s->outer[k].gen = 0;
        s->check = check;
        s->sweep = false;
        s->steps = 0;
        s->ref = NAN;
        s->memo_gen = 0;
        s->memo_J = -1;
        s->memo_F = 0;
        s->memo_lF = 0;
        s->memo_blk = nullptr;
        s->memo_log = false;
        s->memo_direct = false;
        for (int t = 0; t < 3; ++t) {
            s->cp_gen[t] = 0;
            s->cp_J[t] = -1;
            s->cp_lp[t] = 0;
            s->cp_ok[t] = false;
        }
        s->pre_gen = 0;
        s->pre_n = 0;
        s->pre_from = 0;
        s->pre_ldrop = R_NegInf;
    }
    d->mean = NAN;
}

void korvex_dist_set(korvex_dist *d, double n, double alpha, double beta)
{
    if (same_bits(d->lo.n, n) && same_bits(d->lo.a, alpha) && same_bits(d->lo.b, beta)) return;
    side_set(&d->lo, n, alpha, beta);
    side_set(&d->hi, n, beta, alpha);
    d->mean = n * (alpha / (alpha + beta));
}

namespace {

// The tail asked for from the parts of the tail summed, as korvex_tail
// returns it (same: the tail summed is the one asked for).
inline double tail_value(double lf, double e, double S, bool same, bool log_p)
{
    if (log_p) return korvex_dt_log(lf + std::log(S), same);
    return korvex_dt_val(korvex_sum_value(lf, e, S), same);
}

}  // namespace

// The distribution function at q (its whole part) in either tail and scale.
// q < 0 and q >= n take the end values, as R's pbinom does.
double korvex_tail(korvex_dist *d, double q, bool lower, bool log_p)
{
    const double n = d->lo.n;
    if (std::isnan(q)) return q;
    if (q < 0) return korvex_dt_0(lower, log_p);
    if (q >= n) return korvex_dt_1(lower, log_p);
    q = korvex_whole(q);
    double lf, e, S;
    const bool same = tail_sum(d, q, &lf, &e, &S) == lower;
    return tail_value(lf, e, S, same, log_p);
}

namespace {

// The value the quantile's test compares with: a p within the values' own
// accuracy of a tail's value counts as equal to it, as in qbinom, so the
// lower tail must reach p - fuzz and the upper fall to p + fuzz, fuzz =
// quantile_fuzz p (on the log scale quantile_fuzz max(1, |p|)).
inline double quantile_bound(double p, bool lower, bool log_p)
{
    const double fuzz = log_p ? quantile_fuzz * (p < -1 ? -p : 1) : quantile_fuzz * p;
    return lower ? p - fuzz : p + fuzz;
}

// ln(1 + exp(x)), also for large x.
inline double log1p_exp(double x)
{
    return x > 36 ? x + std::exp(-x) : std::log1p(std::exp(x));
}

// What the quantile's search allows for the error of a tail's value, on
// the log scale, at a log value l of the tail it compares: 1e-9 + 1e-11 |l|
// for a probability (a double near 1 is itself good to 1e-16 of 1 only),
// 1e-9 min(1, |l|) + 1e-11 |l| for a log probability (good to its own
// size near 0).  The tails are good to about 1e-14 relative and their logs
// to about 4e-15 of their size (against the high-precision tables of the
// tests), so this is some ten thousand times what they lose, and more than
// ten times their accuracy goal (1e-12 relative, on both scales).
inline double tail_allowance(double l, bool log_p)
{
    const double m = std::fabs(l);
    return 1e-9 * (m < 1 && log_p ? m : 1) + 1e-11 * m;
}

// How far from the last tail summed the search judges a test from that
// tail and the masses in between: at most one block of terms (a log mass
// and the recurrence, or 128 log masses where the terms climb steeply),
// against a tail's series or blocks.
constexpr double near_counts = korvex_block;

// ln(e^x + e^y).
inline double log_sum_exp(double x, double y)
{
    const double hi = x > y ? x : y, lo = x > y ? y : x;
    return hi + std::log1p(std::exp(lo - hi));
}

// The quantile's search on one law: the test at a count, from the very
// value korvex_tail gives there, and the next count that a step of Newton's
// method on the logarithm of a tail proposes.
//
// A test near the last count whose tail was summed, x, may be judged
// without summing: the tails at k are those at x moved by the masses in
// between, P(X <= k) = P(X <= x) + f(x + 1) + ... + f(k) for k > x (and
// the reverse), and where that value stands off the bound by three
// allowances (tail_allowance: one for the tail at x and the masses, one
// for the tail that korvex_tail would sum at k, one spare) the test at k
// comes out as that value says.  Where the search keeps its path (the
// counts tested and their order are those of the search that sums every
// tail), such a test replaces a sum only when no step of Newton's method
// reads the tail's value: in the gallop, the bisection, and where the
// bracket left is two counts wide (its middle is then the only count left
// to test, whatever the step proposes).  A search that is free to go
// another way (from model_start) takes the values so formed for its steps
// as well.  Under the same rule a test far from the bound is judged from
// the mass at its count alone, which bounds the tail there from both sides
// where the terms beyond fall off geometrically (by_mass): far out, most
// tests of the gallop and the bisection are such, and a tail costs as
// much as hundreds of log masses.
struct quantile_search {
    korvex_dist *d;
    double n, a, b;
    bool lower, log_p;
    double bound;
    // The tail whose logarithm the steps follow: the lower one (work_lower)
    // or the upper one, whichever p puts at 1/2 or below, and the log of its
    // target, T.
    bool work_lower;
    double T;
    // At the last count tested: ln P(X <= k) and ln P(X > k).
    double lP, lQ;
    // The last count whose tail was summed (NaN before the first) and its
    // ln P(X <= x) and ln P(X > x).
    double ax, aP, aQ;
    // The bound on the log scale, NaN where no test is judged from nearby
    // sums (a bound on the probability scale below 1e-290, whose doubles
    // have less relative precision than a tail's).
    double lb;
    // Whether values formed from nearby sums may steer Newton's steps.
    bool free;
    // ln f(ax + 1) and ln f(ax), once formed (NaN before); and the log of
    // the larger next to the last count they were formed at over the tail
    // asked for there (NaN before any).
    double a_up, a_dn, rel_mass;
    // The outcome of the last test summed.
    bool last_pass;

    // The test at a whole k in [0, n): the tail asked for at k against the
    // bound, as korvex_tail gives it (the same sum and arithmetic), keeping
    // the logs of both tails for the next step.  The tail summed is the
    // smaller one or holds at least 1/4, so both logs are near their own
    // precision.
    bool passes(double k)
    {
        double lf, e, S;
        const bool sum_lower = tail_sum(d, k, &lf, &e, &S);
        const double v = tail_value(lf, e, S, sum_lower == lower, log_p);
        const double ls = lf + std::log(S), lo = korvex_log1m_exp(ls < 0 ? ls : 0);
        lP = sum_lower ? ls : lo;
        lQ = sum_lower ? lo : ls;
        ax = k;
        aP = lP;
        aQ = lQ;
        a_up = a_dn = NAN;
        last_pass = lower ? v >= bound : v <= bound;
        return last_pass;
    }

    // ln P(X <= k) and ln P(X > k) from those at ax and the masses between:
    // the tail that gains them directly, the one that loses them where it
    // keeps at least half of itself, or else as the complement of the other
    // where that is at most 1/2.  Where neither serves, the tail that loses
    // keeps less than half of itself, and its log is given as a bound from
    // above, the log of that half (*only_above: 1 for ln P, 2 for ln Q;
    // else 0).
    void near_logs(double k, double *eP, double *eQ, int *only_above) const
    {
        *only_above = 0;
        if (k == ax) {
            *eP = aP;
            *eQ = aQ;
            return;
        }
        const bool up = k > ax;
        const double lD = up ? range_log_sum(&d->lo, ax + 1, k) : range_log_sum(&d->lo, k + 1, ax);
        const double lgain = up ? aP : aQ, llose = up ? aQ : aP;
        const double g = log_sum_exp(lgain, lD);
        double l;
        if (lD - llose <= -M_LN2) {
            l = llose + korvex_log1m_exp(lD - llose);
        } else if (g <= -M_LN2) {
            l = korvex_log1m_exp(g);
        } else {
            l = llose - M_LN2;
            *only_above = up ? 2 : 1;
        }
        *eP = up ? g : l;
        *eQ = up ? l : g;
    }

    // The test at k judged from the logs eP, eQ (one of them perhaps a
    // bound from above, as near_logs gives it): 1 pass, 0 fail, -1 too
    // close to the bound to tell.
    int judge(double eP, double eQ, int only_above) const
    {
        const double l = lower ? eP : eQ;
        const bool above_only = only_above == (lower ? 1 : 2);
        const double m = 3 * tail_allowance(std::fabs(l) > std::fabs(lb) ? l : lb, log_p);
        if (!above_only && l - lb > m) return lower ? 1 : 0;
        if (lb - l > m) return lower ? 0 : 1;
        return -1;
    }

    // Whether the test at k near ax is worth judging from nearby sums: not
    // where the tail asked for at ax lies within three allowances of the
    // bound and the masses from ax to k, taken to be at most twice the one
    // next to ax relative to that tail (or, where those masses were not
    // formed, twice rel_mass), cannot move it out: a tail that changes
    // little per count, near the answer.  A guess that saves the sum: a
    // test it passes over is summed.
    bool worth_judging(double k)
    {
        const double lu = lower ? aP : aQ;
        const double left =
            3 * tail_allowance(std::fabs(lu) > std::fabs(lb) ? lu : lb, log_p) - std::fabs(lu - lb);
        if (!(left > 0)) return true;
        const double lf = k > ax ? a_up : a_dn;
        double rel;
        if (!std::isnan(lf)) {
            rel = lf - lu;
        } else if (!std::isnan(rel_mass)) {
            rel = rel_mass;
        } else {
            rel = korvex_log_mass(k > ax ? ax + 1 : ax, n, a, b) - lu;
            rel_mass = rel;
        }
        return rel + std::log(2 * std::fabs(k - ax)) > std::log(left);
    }

    // The test at k, judged from the last tail summed where it can be (see
    // above); steer: a step of Newton's method follows from k when the
    // bracket this test leaves, (lo, k) on a pass and (k, hi) on a failure,
    // is wider than two counts.
    bool test(double k, bool steer, double lo, double hi)
    {
        // A search on its path reads the value for its next step whichever
        // way the test comes out.
        if (!free && steer && k - lo > 2 && hi - k > 2) return passes(k);
        double eP, eQ;
        int only_above;
        if (std::fabs(k - ax) <= near_counts && worth_judging(k)) {
            near_logs(k, &eP, &eQ, &only_above);
            const int j = judge(eP, eQ, only_above);
            if (j >= 0) {
                const bool pass = j == 1;
                if (!(steer && (pass ? k - lo : hi - k) > 2)) return pass;
                if (free && !only_above) {
                    lP = eP;
                    lQ = eQ;
                    return pass;
                }
            }
        }
        const int j = by_mass(k);
        if (j >= 0 && !(steer && (j == 1 ? k - lo : hi - k) > 2)) return j == 1;
        return passes(k);
    }

    // The test at k judged from the mass at k alone (as judge does: 1 pass,
    // 0 fail, -1 too close to tell).  On the side where U, the tail asked
    // for, is P(Y <= c), the terms below c fall at least geometrically with
    // ratio rho where rho < 1 (see outward), so that
    //   f(c) <= U <= f(c) / (1 - rho).
    int by_mass(double k) const
    {
        // Not where every tail is a short direct sum, which costs about as
        // much as the log mass.
        if (!(std::isfinite(lb) && n > mixture_from)) return -1;
        const korvex_side *s = lower ? &d->lo : &d->hi;
        const double c = lower ? k : (n - 1) - k, sa = s->a, sb = s->b;
        double rho = 0;
        if (c > 0) {
            const double A = (n - c + sb) / (n - c + 1), C = c / (c - 1 + sa);
            rho = (A > 1 ? A : 1) * C;
            if (!(rho >= 0 && rho < 0.999999)) return -1;
        }
        const double l0 = korvex_log_mass(c, n, sa, sb);
        if (!std::isfinite(l0)) return -1;
        // Both ends widened by a few roundings of the log mass and of 1 - rho,
        // far inside an allowance.
        const double slack = 1e-15 * (std::fabs(l0) + 1) + 1e-15 / (1 - rho);
        const double l1 = l0 - std::log1p(-rho) + slack, l0s = l0 - slack;
        const int hi = judge(l1, l1, 0), lo = judge(l0s, l0s, 0);
        // Below the bound by the allowances even at its upper end, or above
        // it at its lower one.
        if (hi == (lower ? 0 : 1)) return hi;
        if (lo == (lower ? 1 : 0)) return lo;
        return -1;
    }

    // The count half-way from k to the bracket's end e in h (the geometric
    // mean of their distances from the vanishing end, an end's at least 1),
    // taken towards k.
    double halfway(double k, double e) const
    {
        const double mk = work_lower ? k + 1 : n - k, me = work_lower ? e + 1 : n - e;
        const double mh = std::sqrt(mk * (me > 1 ? me : 1));
        const double h = work_lower ? mh - 1 : n - mh;
        return e > k ? std::floor(h) : std::ceil(h);
    }

    // The count a Newton step from k (just tested) proposes, on the log g
    // of the working tail against the log of the distance from the end where
    // that tail vanishes, h = ln(k + 1) for the lower tail and -ln(n - k)
    // for the upper one (a tail of a law with small shapes is a power of
    // that distance, its log a line in h; over a short stretch h is nearly
    // linear in k).  The differences of g and h to both neighbours are exact
    // over one count (those of g from the mass there): the step takes the
    // root of the parabola through the three points where its bend stands
    // clear of their rounding, else of the line to the neighbour on the
    // side of the answer; rounded up, NaN where there is none.
    double newton(double k)
    {
        const double w = work_lower ? lP : lQ;
        const bool up = work_lower ? w < T : w > T;
        if (up ? !(k + 1 < n) : !(k > 0)) return NAN;
        // From k to k + 1 the lower tail gains f(k + 1) and the upper one
        // loses it; from k - 1 to k the lower tail gains f(k) and the upper
        // one loses it.  lu, ld: those masses relative to the working tail.
        const double fu = k + 1 < n ? korvex_log_mass(k + 1, n, a, b) : NAN;
        const double fd = k > 0 ? korvex_log_mass(k, n, a, b) : NAN;
        if (k == ax) {
            a_up = fu;
            a_dn = fd;
            const double top = fu > fd ? fu : fd;  // NaN where either is
            if (!std::isnan(top)) rel_mass = top - (lower ? aP : aQ);
        }
        const double lu = fu - w, ld = fd - w;
        const double m = work_lower ? k + 1 : n - k;  // the end's distance
        // g(k + 1) - g(k), g(k) - g(k - 1), and the same of h.
        const double gu = work_lower ? log1p_exp(lu) : korvex_log1m_exp(lu < 0 ? lu : 0);
        const double gd = work_lower ? -korvex_log1m_exp(ld < 0 ? ld : 0) : -log1p_exp(ld);
        const double hu = work_lower ? std::log1p(1 / m) : -std::log1p(-1 / m);
        const double hd = work_lower ? -std::log1p(-1 / m) : std::log1p(1 / m);
        const double su = gu / hu, sd = gd / hd;
        // The line: u = (T - w) / s in h from k, s the slope on the answer's side.
        double u = (T - w) / (up ? su : sd);
        if (std::isfinite(su) && std::isfinite(sd)) {
            // g(k) + B u + A u^2 through the three points; each slope is
            // good to about 1e-15 (|lu| + |ld| + |w| + 1) of itself.
            const double A = (su - sd) / (hu + hd), B = su - A * hu;
            const double noise =
                1e-15 * (std::fabs(lu) + std::fabs(ld) + 2 * std::fabs(w) + 1) *
                std::fmax(std::fabs(su), std::fabs(sd));
            const double c0 = w - T, disc = B * B - 4 * A * c0;
            if (std::fabs(su - sd) > 64 * noise && disc >= 0) {
                const double uq = -2 * c0 / (B + (B < 0 ? -1 : 1) * std::sqrt(disc));
                if (std::isfinite(uq) && (uq > 0) == up) u = uq;
            }
        }
        // The count where h = h(k) + u: the end's distance scaled by e^(+-u).
        const double r = work_lower ? k + m * std::expm1(u) : k - m * std::expm1(-u);
        return std::isnan(r) ? NAN : std::ceil(r);
    }

    // The search from a whole k in [0, n) (see korvex_quantile).
    double run(double k)
    {
        double lo = -1, hi = n;  // the test fails at lo (by convention) and passes at hi
        bool pass = test(k, newton_steps > 0, lo, hi);
        (pass ? hi : lo) = k;
        for (int it = 0; it < newton_steps && hi - lo > 1; ++it) {
            // Up from a count that fails, down from one that passes, at most
            // half-way to the bracket's end it heads for.
            double next = newton(k);
            if (!(pass ? next < k : next > k)) break;
            const double half = halfway(k, pass ? lo : hi);
            if (pass ? next < half : next > half) next = half;
            if (!(next > lo && next < hi) || next == k) break;
            k = next;
            pass = test(k, it + 1 < newton_steps, lo, hi);
            (pass ? hi : lo) = k;
        }
        // Gallop from k within the bracket, then bisect.
        if (hi - lo > 1) {
            if (pass) {
                for (double step = 1;; step *= 2) {
                    const double j = hi - step;
                    if (!(j > lo)) break;
                    if (!test(j, false, lo, hi)) {
                        lo = j;
                        break;
                    }
                    hi = j;
                }
            } else {
                for (double step = 1;; step *= 2) {
                    const double j = lo + step;
                    if (!(j < hi)) break;
                    if (test(j, false, lo, hi)) {
                        hi = j;
                        break;
                    }
                    lo = j;
                }
            }
        }
        while (hi - lo > 1) {
            const double mid = lo + korvex_whole((hi - lo) / 2);
            if (test(mid, false, lo, hi))
                hi = mid;
            else
                lo = mid;
        }
        return hi;
    }

    // A start for a search free to take its own path, where the working
    // tail falls off nearly geometrically: on the working side (the lower
    // tail of its orientation at its count c), with r = f(c - 1) / f(c) < 1
    // and g = r - f(c - 2) / f(c - 1), the ratios below c taken to fall
    // linearly with the distance,
    //   P(Y <= c) = f(c) (1 + r + r r' + ...) ~ f(c) / (1 - r) (1 - g r / (1 - r)^2),
    // and Newton's steps on its log, whose slope per count is ln(1 / r),
    // from the count of k0, at most half-way to either end.  True with the
    // start in *ks where the steps settle within a count, at a count where
    // the correction is below 1/100 and the mass at c, about (1 - r) e^T,
    // is more than 32 allowances of the tail asked for (so that the answer
    // will be every search's: see unique); false elsewhere (near the bulk,
    // with the terms rising to the end, after too many steps).
    bool model_start(double k0, double *ks) const
    {
        return model_walk(k0, false, ks);
    }

    // A start for the window search below where the working tail is steep:
    // the model and the steps of model_start, from the count of k0, but
    // without asking that the mass at the answer stand clear of the
    // allowance; where the model does not hold yet (near the bulk, or where
    // the terms still rise) and the mass at c alone is above the target, the
    // answer lies further out, and c moves half-way to the vanishing end.
    bool model_locate(double k0, double *ks) const
    {
        return model_walk(k0, true, ks);
    }

    // The steps of model_start (locate false) and model_locate (true).
    bool model_walk(double k0, bool locate, double *ks) const
    {
        const korvex_side *s = work_lower ? &d->lo : &d->hi;
        const double sa = s->a, sb = s->b;
        double c = work_lower ? k0 : (n - 1) - k0;
        // A start at the vanishing end (the normal quantile beyond it) moves in.
        if (locate && c < 2) c = 2;
        for (int it = 0; it < (locate ? 160 : 40); ++it) {
            if (!(c >= 2 && c <= n - 1)) return false;
            const double R = term_ratio(n, sa, sb, c), r = 1 / R;
            const double g = r - 1 / term_ratio(n, sa, sb, c - 1);
            const double corr = g * r / ((1 - r) * (1 - r));
            if (!(r > 0 && r < 1 && std::fabs(corr) <= 0.01)) {
                if (!(locate && korvex_log_mass(c, n, sa, sb) > T)) return false;
                c = korvex_whole(c / 2);
                continue;
            }
            const double lw = korvex_log_mass(c, n, sa, sb) - std::log1p(-r) + std::log1p(-corr);
            const double u = (T - lw) / std::log(R);
            if (std::fabs(u) < 1) {
                // f(c) / U, U the tail asked for, near p, against the allowance.
                if (!locate &&
                    !(std::log1p(-r) + T - lb > std::log(32 * tail_allowance(lb, log_p))))
                    return false;
                *ks = work_lower ? c : (n - 1) - c;
                return true;
            }
            double next = c + std::round(u);
            const double down = korvex_whole(c / 2), up = c + korvex_whole(((n - 1) - c) / 2);
            if (next < down) next = down;
            if (next > up) next = up;
            if (!(next != c)) return false;
            c = next;
        }
        return false;
    }

    // The rise of ln U, the tail asked for, over one count from k (just
    // summed) in the direction in which U grows (up in the lower tail, down
    // in the upper one) and its fall the other way, from the masses beside
    // k.  Where the tail falls steeply the fall's exact form, from
    // 1 - f / U, is lost to the rounding of the logs; it is at most
    // ln(1 + the mass ratio) there.  Only a guide for the next count.
    void slopes(double k, double *rise, double *fall) const
    {
        const double l = lower ? lP : lQ;
        const double kg = lower ? k + 1 : k, kl = lower ? k : k + 1;
        *rise = (lower ? k + 1 < n : k > 0) ? log1p_exp(korvex_log_mass(kg, n, a, b) - l) : NAN;
        *fall = NAN;
        if (lower ? k > 0 : k + 1 < n) {
            const double ll = korvex_log_mass(kl, n, a, b) - l;
            const double exact = -korvex_log1m_exp(ll < 0 ? ll : 0);
            // f(kl) over its neighbour on the far side.
            const double ratio = lower ? term_ratio(n, a, b, k) : 1 / term_ratio(n, a, b, k + 2);
            const double cap = std::log1p(ratio);
            *fall = exact < cap ? exact : cap;
        }
    }

    // The most tests the window search sums about its answer: a few blocks'
    // worth, most of them sharing their block's sums.
    static constexpr int window_counts = 512;

    // Whether the counts about k (just summed) that an allowance cannot
    // tell apart are more than window_counts, by the rise and the fall of
    // ln U over one count there: their span is about six allowances.
    bool wide(double k, double rise, double fall) const
    {
        const double l = lower ? lP : lQ;
        const double m = 6 * tail_allowance(std::fabs(l) > std::fabs(lb) ? l : lb, log_p);
        const double sl = rise < fall ? rise : fall;
        return !(sl * (window_counts / 2) > m);
    }

    // wide() before any tail is summed, at a count k near the answer: the
    // tail asked for there taken to be the bound, its rise over a count the
    // mass beside k over it.
    bool wide_at(double k) const
    {
        const double lf = korvex_log_mass(lower ? (k + 1 < n ? k + 1 : k) : k, n, a, b);
        const double sl = log1p_exp(lf - lb);
        const double m = 6 * tail_allowance(lb, log_p);
        return !(sl * (window_counts / 2) > m);
    }

    // A test of the window search: judged from the last tail summed and
    // the masses in between where that is sure, else summed; *sure whether
    // it is sure.  A judged test leaves its logs for the next step (NaN
    // where one is only a bound).
    bool window_test(double k, bool *sure)
    {
        if (std::fabs(k - ax) <= near_counts) {
            double eP, eQ;
            int only_above;
            near_logs(k, &eP, &eQ, &only_above);
            const int j = judge(eP, eQ, only_above);
            if (j >= 0) {
                *sure = true;
                lP = only_above ? NAN : eP;
                lQ = only_above ? NAN : eQ;
                return j == 1;
            }
        }
        const bool pass = passes(k);
        *sure = judge(lP, lQ, 0) >= 0;
        return pass;
    }

    // The answer from every test between two that are sure.  A test is sure
    // where the tail's value stands off the bound by three allowances
    // (judge): the tail itself then lies beyond the bound by two, and so
    // does every tail further on (U is monotone in k), whose values then
    // come out on that side.  With L the last count known to fail so (-1 by
    // convention) and R the first known to pass so (n by convention), every
    // count between is tested with korvex_tail's own value; where those
    // tests fail up to a count h and pass from it, the tests over the whole
    // range change once, at h, and every search that keeps a failing and a
    // passing end ends there.  From ks: the search's steps (or one on the
    // rise or fall of ln U where a step stalls) until a test is not sure or
    // L and R are neighbours, then the walk from that count down to a sure
    // failure and up to a sure pass.  NaN where that fails: the span too
    // wide, too many steps, or the tests between not monotone.
    double window_search(double ks)
    {
        double L = -1, R = n, k = ks;
        bool open = false, pass = false, sure;
        for (int it = 0; it < 10; ++it) {
            pass = window_test(k, &sure);
            const double l = lower ? lP : lQ;
            double rise, fall;
            slopes(k, &rise, &fall);
            if (!sure) {
                open = true;
                if (wide(k, rise, fall)) return NAN;
                break;
            }
            (pass ? R : L) = k;
            if (R - L <= 1) break;
            if (it == 0 && wide(k, rise, fall)) return NAN;
            // Towards the bound: up where the test fails.
            const bool up = !pass;
            const double sl = up == lower ? rise : fall;  // U grows along the step, or falls
            // The search's own step where it heads the right way (at most
            // half-way to the end it heads for), else one on the slope here.
            double next = std::isnan(l) ? NAN : newton(k);
            if (up ? next > k : next < k) {
                const double half = halfway(k, up ? R : L);
                if (up ? next > half : next < half) next = half;
            } else if (sl > 0) {
                const double u = std::ceil(std::fabs(l - lb) / sl);
                next = up ? k + u : k - u;
            } else {
                next = NAN;
            }
            if (!(next > L && next < R)) next = L + korvex_whole((R - L) / 2);
            if (next == k) next = up ? k + 1 : k - 1;
            if (!(next > L && next < R)) break;
            k = next;
        }
        if (!open && R - L > window_counts) return NAN;
        // The outcomes of the tests between L and R, count j in slot j - base;
        // the walk starts at k, tested last.
        bool out[2 * window_counts + 1];
        const double base = k - window_counts;
        int tests = 0;
        if (open) {
            out[window_counts] = pass;
            ++tests;
            // Down to a count that surely fails, then up to one that surely passes.
            for (double j = k - 1; j > L; --j) {
                if (++tests > window_counts) return NAN;
                out[(int) (j - base)] = window_test(j, &sure);
                if (sure && !out[(int) (j - base)]) {
                    L = j;
                    break;
                }
            }
            for (double j = k + 1; j < R; ++j) {
                if (++tests > window_counts) return NAN;
                out[(int) (j - base)] = window_test(j, &sure);
                if (sure && out[(int) (j - base)]) {
                    R = j;
                    break;
                }
            }
        } else {
            // Both ends sure and near: every count between.
            for (double j = L + 1; j < R; ++j) out[(int) (j - base)] = window_test(j, &sure);
        }
        // Fail up to the answer, pass from it.
        double h = R;
        for (double j = L + 1; j < R; ++j) {
            const bool p = out[(int) (j - base)];
            if (p && h == R) h = j;
            if (p != (j >= h)) return NAN;
        }
        return h;
    }

    // Whether h, the answer of a search whose every test came out as
    // korvex_tail's value would have it, is the answer of every such
    // search.  Let Z hold the counts whose tail asked for, U, lies within
    // an allowance of the bound (on the log scale): outside Z each test
    // comes out as U itself would have it, and U is monotone in k.  Where
    // none of the pairs of counts (h - 2, h - 1), (h - 1, h), (h, h + 1)
    // lies in Z as a whole (one of the two is not a count of [0, n), or is
    // judged from nearby sums, or U changes by more than two allowances
    // over the pair), Z holds no two neighbours anywhere (a pair further up
    // would put h, which passes, or its upper neighbour into Z; further
    // down, h - 1 or its lower neighbour), so Z holds at most one count z,
    // and every such search ends at z or z + 1 as the test at z decides.
    // Over the pair (j - 1, j) the log of U changes by at least
    // f(j) / P(X <= j) in the lower tail and f(j) / P(X > j - 1) in the
    // upper one.
    bool unique(double h) const
    {
        if (!std::isfinite(lb)) return false;
        const double lim = std::log(2.5 * 1.02 * tail_allowance(1.02 * std::fabs(lb), log_p));
        // Counts h - 2 .. h + 1: their logs, whether formed, whether outside Z.
        double eP[4], eQ[4];
        bool have[4], outside[4];
        for (int i = 0; i < 4; ++i) {
            const double k = h - 2 + i;
            const bool count = k >= 0 && k <= n - 1;
            have[i] = count && std::fabs(k - ax) <= 2 * near_counts;
            int only_above = 0;
            if (have[i]) near_logs(k, &eP[i], &eQ[i], &only_above);
            outside[i] = !count || (have[i] && judge(eP[i], eQ[i], only_above) >= 0);
            have[i] = have[i] && only_above == 0;
        }
        for (int i = 1; i < 4; ++i) {
            if (outside[i - 1] || outside[i]) continue;
            // U at the pair's upper count (lower tail) or lower count (upper tail).
            const int at = lower ? i : i - 1;
            if (!have[at]) return false;
            const double lu = lower ? eP[at] : eQ[at];
            if (!(korvex_log_mass(h - 2 + i, n, a, b) - lu > lim)) return false;
        }
        return true;
    }
};

}  // namespace

// The exact quantile on the values of korvex_tail, which rise with k in the
// lower tail and fall in the upper: the answer is the first k in [0, n] that
// passes the tail's test (within quantile_bound), and k = n always passes.
// The allowance lets exact lattice probabilities (1/8 for P(X <= 0) at size
// 7, shapes 1 and 1) find their count although their sums may round below
// them.  The search keeps a count lo that fails (-1 by convention) and one,
// hi, that passes (n by convention), and stops when they are neighbours.
// It starts at the normal approximation's quantile, mean + z sd, and takes
// Newton steps on the log of the tail that p puts at 1/2 or below, with
// the exact difference of that log over one count as the slope (from the
// mass there), so that a tail that falls off by a large factor per count
// is followed as closely as a gentle one; a step goes at most half-way to
// the end of the bracket it heads for, measured in the log of the distance
// from the end where that tail vanishes.  Where a step stalls (the answer is
// then at hand), leaves the bracket or has taken too many, the search
// gallops from its last count towards the answer (steps 1, 2, 4, ...)
// and bisects the bracket.  Every count is tested with korvex_tail's own
// value, or as that value would come out (quantile_search), and where the
// test is monotone in k any such search finds that first k.
//
// Where the working tail is steep (model_start), a search free to take its
// own path starts at the count a model of the tail gives and judges every
// test it can from nearby sums; its answer is kept where the masses about
// it show it to be the answer of every search (quantile_search::unique),
// which fails only where the allowance spans more than a count.
//
// Far out on the log scale the allowance spans many counts (it grows with
// |ln p|: ln p = -5e13 allows some 500 of ln, 25 counts of a tail that
// falls by 21 of ln per count), and none of that can show one search's
// answer to be every search's.  The tests there are korvex_tail's own
// values, though, and within a block of counts the tails share their sums
// below the block, so that once one tail of a block is summed the others
// cost a microsecond or two each.  The window search
// (quantile_search::window_search) sums them all, from a count that
// surely fails to one that surely passes: where they change once between,
// the tests over the whole range change once, there, and every search
// that keeps a failing and a passing end finds that count.  It starts at
// the model's count where the tail is steep (model_locate); where the
// bound stands apart from p (log p near 0, the allowance then larger than
// |log p|), at the normal approximation's quantile of the bound.  Otherwise
// the search keeps the path of the one that sums every tail it tests, and
// so its answer.
double korvex_quantile(korvex_dist *d, double p, bool lower, bool log_p)
{
    const double n = d->lo.n, a = d->lo.a, b = d->lo.b;
    if (std::isnan(p)) return p;
    if (korvex_p_outside(p, log_p)) return R_NaN;
    double q;
    if (korvex_q_edges(p, lower, log_p, 0, n, &q)) return q;
    quantile_search qs;
    qs.d = d;
    qs.n = n;
    qs.a = a;
    qs.b = b;
    qs.lower = lower;
    qs.log_p = log_p;
    qs.bound = quantile_bound(p, lower, log_p);
    // An upper tail is at most 1 (0 on the log scale): from a bound there
    // on, every count passes, and the first is 0.
    if (!lower && qs.bound >= (log_p ? 0 : 1)) return 0;
    // A law piled at 0 (a mass of at least 1/4 there): where the first
    // count passes it is the answer, the first count every search would
    // find, and the search need not wander through the long tails beyond.
    // (Its tail is short there, or the complement of a short one.)  The
    // search's state is set afresh below, so a count that fails leaves the
    // search as it was.
    if (korvex_log_mass(0, n, a, b) >= log_quarter && qs.passes(0)) return 0;
    qs.lP = qs.lQ = NAN;
    qs.ax = qs.aP = qs.aQ = qs.a_up = qs.a_dn = qs.rel_mass = NAN;
    qs.lb = log_p ? qs.bound : qs.bound >= 1e-290 ? std::log(qs.bound) : NAN;
    qs.free = false;
    const double lt = log_p ? p : std::log(p);
    qs.work_lower = lower;
    qs.T = lt;
    if (lt > -M_LN2) {
        qs.work_lower = !lower;
        qs.T = korvex_log1m_exp(lt);
    }
    const double s = a + b;
    const double sd = std::sqrt(n * a * b * (s + n) / (s * s * (s + 1)));
    const double k0 = d->mean + Rf_qnorm5(p, 0, 1, lower ? 1 : 0, log_p ? 1 : 0) * sd;
    const double k = k0 >= 0 ? (k0 < n - 1 ? korvex_whole(k0) : n - 1) : 0;
    // The free search aims at the bound itself (the working tail's log
    // there), which lies apart from p's where p is near 0 on the log scale.
    double ks;
    if (std::isfinite(qs.lb)) {
        const double T_p = qs.T;
        qs.T = qs.work_lower == lower ? qs.lb : korvex_log1m_exp(qs.lb);
        if (qs.model_start(k, &ks)) {
            qs.free = true;
            const double h = qs.run(ks);
            if (qs.unique(h)) return h;
            qs.free = false;
        }
        // Where the allowance is a sizeable part of ln p, ln p beyond about
        // -1e8 (elsewhere the search below costs less).
        if (tail_allowance(qs.lb, log_p) > 1e-3 && qs.model_locate(k, &ks)) {
            const double h = qs.window_search(ks);
            if (!std::isnan(h)) return h;
        } else if (std::fabs(qs.T - T_p) > 1) {
            // Elsewhere, where the bound stands apart from p (p near 0 on the
            // log scale), from the normal quantile of the bound.
            const double kb0 = d->mean + Rf_qnorm5(qs.bound, 0, 1, lower ? 1 : 0, log_p ? 1 : 0) * sd;
            const double kb = kb0 >= 0 ? (kb0 < n - 1 ? korvex_whole(kb0) : n - 1) : 0;
            if (!qs.wide_at(kb)) {
                const double h = qs.window_search(kb);
                if (!std::isnan(h)) return h;
            }
        }
        qs.T = T_p;
    }
    return qs.run(k);
}

// korvex_quantile on a table v[k] = korvex_tail(d, k, lower, log_p),
// k = 0 .. n - 1, that rises (lower) or falls (upper) with k: the first k
// that passes the test.  On such a table every search that keeps a failing
// and a passing end finds that same k, so the answer is korvex_quantile's;
// this one gallops from *hint (the answer before, so that sorted p cost a
// few steps each) and leaves its answer there.
double korvex_quantile_table(const double *v, double n, double p, bool lower, bool log_p,
                             std::int64_t *hint)
{
    if (std::isnan(p)) return p;
    if (korvex_p_outside(p, log_p)) return R_NaN;
    double q;
    if (korvex_q_edges(p, lower, log_p, 0, n, &q)) return q;
    const double bound = quantile_bound(p, lower, log_p);
    const std::int64_t top = (std::int64_t) n;
    auto passes = [&](std::int64_t k) {
        return k >= top || (lower ? v[k] >= bound : v[k] <= bound);
    };
    std::int64_t lo, hi;
    const std::int64_t h = *hint < 0 ? 0 : (*hint > top ? top : *hint);
    if (passes(h)) {
        lo = -1;
        hi = h;
        for (std::int64_t step = 1; hi - step >= 0; step *= 2) {
            if (!passes(hi - step)) {
                lo = hi - step;
                break;
            }
            hi -= step;
        }
    } else {
        lo = h;
        hi = top;
        for (std::int64_t step = 1; lo + step < top; step *= 2) {
            if (passes(lo + step)) {
                hi = lo + step;
                break;
            }
            lo += step;
        }
    }
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (passes(mid))
            hi = mid;
        else
            lo = mid;
    }
    *hint = hi;
    return (double) hi;
}

// The distribution function for compiled callers, on the log scale: ln P(X <= x)
// (lower_tail non-zero) or ln P(X > x), with the same sums as R's pkorvex.
// Arguments as R's pkorvex takes them (n a whole number >= 0, shapes positive
// and finite); other arguments give NaN.
extern "C" double _p_korvex_log(double x, double n, double alpha, double beta, int lower_tail)
{
    if (std::isnan(x) || std::isnan(n) || std::isnan(alpha) || std::isnan(beta))
        return x + n + alpha + beta;
    if (!korvex_summable(n, alpha, beta)) return R_NaN;
    korvex_block_data blocks[2];
    korvex_dist d;
    korvex_dist_init(&d, blocks, 1, nullptr, 0, nullptr, 0, nullptr);
    korvex_dist_set(&d, n, alpha, beta);
    return korvex_tail(&d, x, lower_tail != 0, true);
}

namespace {

// The tables of one compiled call: a few blocks and a few dozen block and
// outward sums per side (a quantile's search revisits some), on the stack.
struct scalar_tables {
    korvex_block_data blocks[2 * 4];
    korvex_block_sum sums[2 * 64];
    korvex_outward outer[2 * 64];
};

}  // namespace

// One law for a single case of a compiled caller, on tables t.
static void scalar_law(korvex_dist *d, scalar_tables *t, double n, double alpha, double beta)
{
    korvex_dist_init(d, t->blocks, 4, t->sums, 64, t->outer, 64, nullptr);
    korvex_dist_set(d, n, alpha, beta);
}

// The distribution function of the accurate tier for compiled callers:
// P(X <= x) (lower_tail non-zero) or P(X > x), or its log with log_p
// non-zero, with R's pkorvex's values at x as given (R's front first reads
// a q within 1e-7 below a whole number as that number); NaN for a NaN
// argument or parameters korvex_summable refuses.
extern "C" double _p_korvex_accurate(double x, double n, double alpha, double beta,
                                     int lower_tail, int log_p)
{
    if (std::isnan(x) || std::isnan(n) || std::isnan(alpha) || std::isnan(beta))
        return x + n + alpha + beta;
    if (!korvex_summable(n, alpha, beta)) return R_NaN;
    scalar_tables t;
    korvex_dist d;
    scalar_law(&d, &t, n, alpha, beta);
    return korvex_tail(&d, x, lower_tail != 0, log_p != 0);
}

// The quantile of the accurate tier for compiled callers, as R's qkorvex
// gives it (korvex_quantile): p a log probability with log_p non-zero; NaN
// for a p outside its range and for the parameters _p_korvex_accurate
// refuses.
extern "C" double _q_korvex_accurate(double p, double n, double alpha, double beta,
                                     int lower_tail, int log_p)
{
    if (std::isnan(p) || std::isnan(n) || std::isnan(alpha) || std::isnan(beta))
        return p + n + alpha + beta;
    if (!korvex_summable(n, alpha, beta)) return R_NaN;
    scalar_tables t;
    korvex_dist d;
    scalar_law(&d, &t, n, alpha, beta);
    return korvex_quantile(&d, p, lower_tail != 0, log_p != 0);
}
