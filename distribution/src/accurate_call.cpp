// accurate_call.cpp: the .Call routines behind R's dkorvex, pkorvex and qkorvex:
// the mass and the exact method on the accurate log-scale tier, and the
// quantile search on the Hald approximation with its convergence count.
//
// Each takes the first argument (length k >= 1) and size, alpha and beta of
// any lengths from 1 to k, read cyclically, as R's korvex_dpq hands them
// over; .Call copies nothing.  Cases whose parameters the sums cannot take
// (korvex_summable) give NaN, and a NaN argument gives NaN (R then restores
// NA where an NA came in).  Consecutive cases of one distribution share the
// blocks, block sums and outward sums of accurate_tails.cpp, which changes
// no value: every element is what the scalar functions give for it alone.
#include "accurate.h"
#include "accurate_front.h"

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {

// A case with NA or NaN among its four numbers: true, with *r their sum,
// which is NA or NaN as R's own arithmetic makes it.
inline bool missing_case(double v, double n, double a, double b, double *r)
{
    if (!(std::isnan(v) || std::isnan(n) || std::isnan(a) || std::isnan(b)))
        return false;
    *r = v + n + a + b;
    return true;
}

// True when d already holds exactly (n, a, b), which passed korvex_summable then.
inline bool same_case(const korvex_dist *d, double n, double a, double b)
{
    return d->lo.n == n && d->lo.a == a && d->lo.b == b;
}

void check_interrupt(void)
{
    R_CheckUserInterrupt();
}

// The cyclic reading of size, alpha and beta.
typedef korvex_cycle<R_xlen_t> cycle;

cycle cycle_of(SEXP size, SEXP alpha, SEXP beta)
{
    return korvex_cycle_of(REAL(size), XLENGTH(size), REAL(alpha), XLENGTH(alpha), REAL(beta),
                           XLENGTH(beta));
}

// The smallest power of two >= v, v <= 2^30.
int pow2_at_least(double v)
{
    int p = 1;
    while (p < v) p *= 2;
    return p;
}

// Tables for the tails of a batch whose largest size is n_max: blocks for
// every block of the largest law up to max_blocks per side (a few for the
// distribution function, which moves through them in order, more for the
// quantile's search, which jumps), and block sums and outward sums for up
// to 4096 blocks (powers of two, so that a block number finds its entry by
// a mask).
// R_alloc'ed: R reclaims them when the .Call returns, an interrupt included.
void dist_for_batch(korvex_dist *d, double n_max, int max_blocks)
{
    const double want = std::floor(n_max / korvex_block) + 2;
    const int ntab = pow2_at_least(want < 4096 ? want : 4096);
    const int nblocks = ntab < max_blocks ? ntab : max_blocks;
    korvex_block_data *blocks =
        (korvex_block_data *) R_alloc(2 * (size_t) nblocks, sizeof(korvex_block_data));
    korvex_block_sum *sums = (korvex_block_sum *) R_alloc(2 * (size_t) ntab, sizeof(korvex_block_sum));
    korvex_outward *outer = (korvex_outward *) R_alloc(2 * (size_t) ntab, sizeof(korvex_outward));
    korvex_dist_init(d, blocks, nblocks, sums, ntab, outer, ntab, &check_interrupt);
}

double largest_size(SEXP size)
{
    const double *n = REAL(size);
    double m = 0;
    for (R_xlen_t i = 0; i < XLENGTH(size); ++i)
        if (n[i] > m && n[i] <= 0x1p53) m = n[i];
    return m;
}

bool flag(SEXP v)
{
    return Rf_asLogical(v) == 1;
}

// Elements between interrupt checks of the loops themselves (the long sums
// check on their own, through the callback).
const R_xlen_t check_elements = 65536;

// The q of pkorvex as doubles, read with q[i]: a double vector in place
// (double_q), an integer one converted element by element, an integer NA to
// NA_real_ (int_q), or a vector found to be first + i step element by
// element (steps_q).
struct double_q {
    const double *v;
    double operator[](R_xlen_t i) const { return v[i]; }
};
struct int_q {
    const int *v;
    double operator[](R_xlen_t i) const
    {
        const int x = v[i];
        return x == NA_INTEGER ? NA_REAL : (double) x;
    }
};

struct steps_q {
    double first, step;
    double operator[](R_xlen_t i) const { return first + (double) i * step; }
};

// Whether q (doubles or integers, of length k >= 1) is element by element
// exactly first + i step, with first and step in *s: read by region, so
// that a compact sequence such as 0:n, whose elements R forms on demand, is
// read without being expanded in memory.  Each region is compared whole
// (no exit within it, so that the comparisons run in vector registers).
// For integers both ends lie above NA_INTEGER, the least int, so that no
// element matched is an NA.
bool steps_of(SEXP q, R_xlen_t k, steps_q *s)
{
    constexpr R_xlen_t width = 1024;
    if (TYPEOF(q) == INTSXP) {
        const std::int64_t first = INTEGER_ELT(q, 0);
        const std::int64_t step = k > 1 ? INTEGER_ELT(q, 1) - first : 0;
        const std::int64_t last = first + (std::int64_t) (k - 1) * step;
        if (first == NA_INTEGER || last <= NA_INTEGER || last > INT_MAX) return false;
        int buf[width];
        for (R_xlen_t from = 0; from < k; from += width) {
            if (from % (256 * width) == 0 && from > 0) R_CheckUserInterrupt();
            const R_xlen_t len = k - from < width ? k - from : width;
            INTEGER_GET_REGION(q, from, len, buf);
            // Every first + i step lies between first and last, within the
            // ints, so that it equals the element exactly when the two agree
            // modulo 2^32: unsigned 32-bit arithmetic, which wraps.
            const std::uint32_t base = (std::uint32_t) (first + (std::int64_t) from * step);
            const std::uint32_t st = (std::uint32_t) step;
            std::uint32_t differ = 0;
            for (int j = 0; j < (int) len; ++j)
                differ |= (std::uint32_t) buf[j] ^ (base + (std::uint32_t) j * st);
            if (differ) return false;
        }
        s->first = (double) first;
        s->step = (double) step;
        return true;
    }
    double buf[width];
    for (R_xlen_t from = 0; from < k; from += width) {
        if (from % (256 * width) == 0 && from > 0) R_CheckUserInterrupt();
        const R_xlen_t len = k - from < width ? k - from : width;
        REAL_GET_REGION(q, from, len, buf);
        if (from == 0) {
            s->first = buf[0];
            s->step = k > 1 ? buf[1] - buf[0] : 0;
        }
        const steps_q t = *s;
        bool same = true;
        for (R_xlen_t j = 0; j < len; ++j) same &= buf[j] == t[from + j];  // NaN never passes
        if (!same) return false;
    }
    return true;
}

// A table of one law's tail values, every tail once in order as the
// distribution function forms them (a few nanoseconds each, a series per
// few blocks included), where that costs less than forming each value
// asked for on its own: for the quantile, a search of a dozen tails or so
// per probability, each a short sum or a series of a microsecond, so from
// size / 16 probabilities on up to table_small counts (where the searches'
// tails are short sums), and from size / 256 on beyond; for the
// distribution function at q that do not step by one count (a shuffled
// whole distribution, say), where each q in a new block forms that block
// and the series below it, from size / 16 q on and from size / 128 on.
// Up to table_max counts (a table of 128 MB), and beyond it where the table
// is at most twice the size of the result.
const double table_small = 0x1p17, table_max = 0x1p24;

bool table_pays(double n, R_xlen_t k, double share_small, double share_large)
{
    if (n <= table_small) return (double) k * share_small >= n;
    return n <= table_max ? (double) k * share_large >= n : (double) k * 2 >= n;
}

// The distribution function of one law at qv[first], qv[first + dir], ...,
// qv[last] in that order (dir 1 or -1), each as korvex_tail gives it: where
// the q step by one count within a block formed by the recurrence, from the
// block directly (korvex_tail_run, then its arithmetic with the block's
// pieces held in registers).  *done counts the elements, and an interrupt
// check comes once it reaches *next_check.
template <class Q>
void p_stretch(korvex_dist *d, const Q &qv, double *r, R_xlen_t first, R_xlen_t last, int dir,
               bool lower, bool lg, korvex_run *run, R_xlen_t *done, R_xlen_t *next_check)
{
    const R_xlen_t end = last + dir;
    for (R_xlen_t i = first; i != end;) {
        if (*done >= *next_check) {
            R_CheckUserInterrupt();
            *next_check = *done + check_elements;
        }
        ++*done;
        const double qi = korvex_q_read(qv[i]);
        if (std::isnan(qi))
            r[i] = qi;
        else if (lg || !korvex_tail_run(d, qi, lower, run, &r[i]))
            r[i] = korvex_tail(d, qi, lower, lg);
        i += dir;
        if (!run->blk) continue;
        const double *prefix = run->blk->prefix;
        const double e = run->blk->e, F = run->F, mean = d->mean;
        const int filled = run->blk->filled;
        const bool up = run->sum_lower, same = up == lower;
        // The next index in the block: up on the lower side as q rises, and
        // on the upper side as q falls.
        const int di = up == (dir > 0) ? 1 : -1;
        // Step t takes q0 + t dir (exact: whole numbers below 2^53) from index
        // j0 + t di, while the block has that index formed; the only value
        // carried from step to step is t.  (A q equal to that whole number is
        // read as itself.)
        const double q0 = run->q;
        const int j0 = run->i;
        const int room = di > 0 ? filled - 1 - j0 : j0;
        int t = 0;
        while (t < room && i != end) {
            const double qn = q0 + (double) (t + 1) * dir;
            if (qv[i] != qn || (qn < mean) != up) break;
            const double P = e * (prefix[j0 + (t + 1) * di] + F);
            if (!korvex_tail_kept(P)) break;
            r[i] = korvex_dt_val(P, same);
            ++t;
            i += dir;
        }
        *done += t;
        run->q = q0 + (double) t * dir;
        run->i = j0 + t * di;
    }
}

}  // namespace

// dkorvex: the mass, or its logarithm with log = TRUE, at x.  An x within
// 1e-7 (relative, at least absolute) of a whole number counts as that
// number; any other x, an infinite x, and an x outside [0, size] (also
// within rounding of an end, as in dbinom) have mass 0.
extern "C" SEXP korvex_d_call(SEXP x, SEXP size, SEXP alpha, SEXP beta, SEXP log_)
{
    const R_xlen_t k = XLENGTH(x);
    const bool lg = flag(log_);
    const double *xv = REAL(x);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, k));
    double *r = REAL(res);
    cycle c = cycle_of(size, alpha, beta);
    const double zero = lg ? R_NegInf : 0;
    for (R_xlen_t i = 0; i < k; ++i, c.next()) {
        if (i % check_elements == check_elements - 1) R_CheckUserInterrupt();
        const double xi = xv[i], n = c.n(), a = c.a(), b = c.b();
        if (missing_case(xi, n, a, b, &r[i]))
            continue;
        if (!korvex_summable(n, a, b)) {
            r[i] = R_NaN;
            continue;
        }
        const double kx = std::round(xi);
        const double ax = std::fabs(xi);
        if (!(std::fabs(xi - kx) <= 1e-7 * (ax > 1 ? ax : 1)) || !(xi >= 0 && xi <= n)) {
            r[i] = zero;
            continue;
        }
        const double L = korvex_log_mass(kx, n, a, b);
        r[i] = lg ? L : std::exp(L);
    }
    UNPROTECT(1);
    return res;
}

namespace {

// The runs of one law's distribution function that are answered from their
// end down: the first j >= i (k if none) where q[j] >= mean and q[j + 1] =
// q[j] + 1, and the last e of q[j], q[j] + 1, ..., q[e].  A step of one
// count gives them by arithmetic (the checks at the edge settle the
// rounding of q - mean); other steps never have one.  How q is grouped so
// changes only the speed.
template <class Q>
R_xlen_t rising_from(const Q &qv, R_xlen_t i, R_xlen_t k, double mean)
{
    for (R_xlen_t j = i; j + 1 < k; ++j) {
        const double v = qv[j];
        if (v >= mean && qv[j + 1] == v + 1) return j;
    }
    return k;
}
R_xlen_t rising_from(const steps_q &qv, R_xlen_t i, R_xlen_t k, double mean)
{
    if (qv.step != 1) return k;
    const double t = std::ceil(mean - qv.first);
    R_xlen_t j = t > (double) i ? (t < (double) k ? (R_xlen_t) t : k) : i;
    while (j > i && qv[j - 1] >= mean) --j;
    while (j < k && !(qv[j] >= mean)) ++j;
    return j + 1 < k ? j : k;
}
template <class Q>
R_xlen_t rising_to(const Q &qv, R_xlen_t j, R_xlen_t k)
{
    R_xlen_t e = j + 1;
    double v = qv[e];
    while (e + 1 < k) {
        const double w = qv[e + 1];
        if (w != v + 1) break;
        v = w;
        ++e;
    }
    return e;
}
R_xlen_t rising_to(const steps_q &, R_xlen_t, R_xlen_t k)
{
    return k - 1;  // only for a step of one
}

// Whether q mostly steps by one count, judged on its first 64 steps.
template <class Q>
bool steps_by_one(const Q &qv, R_xlen_t k)
{
    int ones = 0;
    for (R_xlen_t j = 0; j < 64 && j + 1 < k; ++j) ones += std::fabs(qv[j + 1] - qv[j]) == 1;
    return ones >= 48;
}

// The values of korvex_p_call into r for k q of the one law d holds, q
// read through qv (double_q, int_q or steps_q).  A run of consecutive q
// from the mean up is answered from its end down, so that the upper tail's
// sums meet their blocks in ascending order and form each once (the values
// do not depend on the order).
template <class Q>
void p_law(korvex_dist *d, const Q &qv, R_xlen_t k, bool lower, bool lg, double *r)
{
    // Blocks whole at once where q mostly steps by one count, as in a whole
    // distribution; a scatter of q takes a few terms of each block it meets.
    d->lo.sweep = d->hi.sweep = steps_by_one(qv, k);
    korvex_run run = {nullptr, 0, 0, 0, false};
    R_xlen_t done = 0, next_check = check_elements;
    const double mean = d->mean;
    for (R_xlen_t i = 0; i < k;) {
        const R_xlen_t j = rising_from(qv, i, k, mean);
        if (j > i) p_stretch(d, qv, r, i, j - 1, 1, lower, lg, &run, &done, &next_check);
        if (j == k) break;
        const R_xlen_t e = rising_to(qv, j, k);
        p_stretch(d, qv, r, e, j, -1, lower, lg, &run, &done, &next_check);
        i = e + 1;
    }
}

// The values of korvex_p_call into r, q read through qv (double_q, int_q
// or steps_q).
template <class Q>
void p_batch(const Q &qv, R_xlen_t k, SEXP size, SEXP alpha, SEXP beta, bool lower, bool lg,
             double *r)
{
    korvex_dist d;
    // A single case uses each block once: tables sized for size 0 then.
    dist_for_batch(&d, k == 1 ? 0 : largest_size(size), 4);
    cycle c = cycle_of(size, alpha, beta);
    // One distribution for every q (the whole distribution function, say):
    // its parameters are settled once.
    if (c.ln == 1 && c.la == 1 && c.lb == 1 && korvex_summable(c.n(), c.a(), c.b())) {
        const double n = c.n();
        korvex_dist_set(&d, n, c.a(), c.b());
        if (steps_by_one(qv, k) || !table_pays(n, k, 16, 128)) {
            p_law(&d, qv, k, lower, lg, r);
            return;
        }
        // Many q in no order: the table of every tail, then each q from
        // it (the ends, NaN and counts outside [0, n) as korvex_tail gives
        // them).
        const R_xlen_t m = (R_xlen_t) n;
        double *v = (double *) R_alloc((size_t) m + 1, sizeof(double));
        p_law(&d, steps_q{0, 1}, m, lower, lg, v);
        for (R_xlen_t i = 0; i < k; ++i) {
            if (i % check_elements == check_elements - 1) R_CheckUserInterrupt();
            const double qi = korvex_q_read(qv[i]);
            r[i] = qi >= 0 && qi < n ? v[(R_xlen_t) qi] : korvex_tail(&d, qi, lower, lg);
        }
        return;
    }
    for (R_xlen_t i = 0; i < k; ++i, c.next()) {
        if (i % check_elements == check_elements - 1) R_CheckUserInterrupt();
        const double qi = korvex_q_read(qv[i]), n = c.n(), a = c.a(), b = c.b();
        if (missing_case(qi, n, a, b, &r[i]))
            continue;
        if (!same_case(&d, n, a, b)) {
            if (!korvex_summable(n, a, b)) {
                r[i] = R_NaN;
                continue;
            }
            korvex_dist_set(&d, n, a, b);
        }
        if (lg || !korvex_tail_again(&d, qi, lower, &r[i])) r[i] = korvex_tail(&d, qi, lower, lg);
    }
}

}  // namespace

// pkorvex, exact: P(X <= q) or P(X > q) at q as pbinom reads it (the whole
// part of q, or of q + 1e-7 within 1e-7 below a whole number), or their
// logarithms with log_p; q < 0 and q >= size take the end values.  q is a
// double or an integer vector.
extern "C" SEXP korvex_p_call(SEXP q, SEXP size, SEXP alpha, SEXP beta, SEXP lower_,
                              SEXP log_p_)
{
    const R_xlen_t k = XLENGTH(q);
    const bool lower = flag(lower_), lg = flag(log_p_);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, k));
    double *r = REAL(res);
    const bool ints = TYPEOF(q) == INTSXP;
    steps_q sq;
    // A vector that R holds in a compact form (no data in memory) and that
    // steps evenly is read as its steps; any other in place.
    if ((ints ? (const void *) INTEGER_OR_NULL(q) : (const void *) REAL_OR_NULL(q)) ==
            nullptr &&
        steps_of(q, k, &sq)) {
        p_batch(sq, k, size, alpha, beta, lower, lg, r);
    } else if (ints) {
        int_q qv = {INTEGER(q)};
        p_batch(qv, k, size, alpha, beta, lower, lg, r);
    } else {
        double_q qv = {REAL(q)};
        p_batch(qv, k, size, alpha, beta, lower, lg, r);
    }
    UNPROTECT(1);
    return res;
}

// qkorvex, exact: the lower-tail quantile (smallest k with P(X <= k) >= p)
// or the upper-tail one (smallest k with P(X > k) <= p), p a probability or,
// with log_p, its logarithm; p outside that range gives NaN.
extern "C" SEXP korvex_q_call(SEXP p, SEXP size, SEXP alpha, SEXP beta, SEXP lower_,
                              SEXP log_p_)
{
    const R_xlen_t k = XLENGTH(p);
    const bool lower = flag(lower_), lg = flag(log_p_);
    const double *pv = REAL(p);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, k));
    double *r = REAL(res);
    korvex_dist d;
    cycle c = cycle_of(size, alpha, beta);
    // One law for many p (ppoints, a table of quantiles): every tail value
    // once, in order, and each quantile from them, which is its search's
    // answer wherever they are monotone (checked; else each p searches).
    if (c.ln == 1 && c.la == 1 && c.lb == 1 && korvex_summable(c.n(), c.a(), c.b()) &&
        table_pays(c.n(), k, 16, 256)) {
        const double n = c.n();
        dist_for_batch(&d, n, 4);
        korvex_dist_set(&d, n, c.a(), c.b());
        double *v = (double *) R_alloc((size_t) n + 1, sizeof(double));
        const R_xlen_t m = (R_xlen_t) n;
        p_law(&d, steps_q{0, 1}, m, lower, lg, v);
        bool monotone = true;
        for (R_xlen_t j = 1; j < m && monotone; ++j)
            monotone = lower ? v[j] >= v[j - 1] : v[j] <= v[j - 1];
        if (monotone) {
            std::int64_t hint = 0;
            for (R_xlen_t i = 0; i < k; ++i) {
                if (i % check_elements == check_elements - 1) R_CheckUserInterrupt();
                r[i] = korvex_quantile_table(v, n, pv[i], lower, lg, &hint);
            }
            UNPROTECT(1);
            return res;
        }
    }
    // A few cases visit a few dozen blocks each: smaller tables for them.
    const double n_max = largest_size(size);
    if (k <= 4)
        dist_for_batch(&d, n_max < 8192 ? n_max : 8192, 16);
    else
        dist_for_batch(&d, n_max, 128);
    for (R_xlen_t i = 0; i < k; ++i, c.next()) {
        if (i % check_elements == check_elements - 1) R_CheckUserInterrupt();
        const double pi = pv[i], n = c.n(), a = c.a(), b = c.b();
        if (missing_case(pi, n, a, b, &r[i]))
            continue;
        if (!korvex_summable(n, a, b)) {
            r[i] = R_NaN;
            continue;
        }
        korvex_dist_set(&d, n, a, b);
        r[i] = korvex_quantile(&d, pi, lower, lg);
    }
    UNPROTECT(1);
    return res;
}

// qkorvex, Hald: the quantile search on the approximation for each
// probability p (R passes exp of a log p), returned with the attribute
// "unconverged", the number of searches that ended at the iteration limit,
// which R turns into one warning.  The search is _q_korvex_hald's, without
// its message; a missing p or parameter gives NA (or NaN) without a search.
extern "C" SEXP korvex_q_hald_call(SEXP p, SEXP size, SEXP alpha, SEXP beta, SEXP lower_,
                                   SEXP maxiter_, SEXP tol_)
{
    const R_xlen_t k = XLENGTH(p);
    const int lower = flag(lower_) ? 1 : 0;
    const int maxiter = Rf_asInteger(maxiter_);
    const double tol = Rf_asReal(tol_);
    const double *pv = REAL(p);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, k));
    double *r = REAL(res);
    cycle c = cycle_of(size, alpha, beta);
    double unconverged = 0;
    for (R_xlen_t i = 0; i < k; ++i, c.next()) {
        R_CheckUserInterrupt();
        if (missing_case(pv[i], c.n(), c.a(), c.b(), &r[i]))
            continue;
        int status;
        r[i] = korvex_hald_search(pv[i], c.n(), c.a(), c.b(), lower, maxiter, tol,
                                  &status);
        if (status != korvex_hald_converged) unconverged += 1;
    }
    SEXP count = PROTECT(Rf_ScalarReal(unconverged));
    Rf_setAttrib(res, Rf_install("unconverged"), count);
    UNPROTECT(2);
    return res;
}
