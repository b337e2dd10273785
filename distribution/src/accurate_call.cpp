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

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cmath>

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

// The quantile's table of one law's tail values: for sizes up to table_max,
// whose tails are all short sums read a few nanoseconds apart in order (past
// it most tails are moment series of a microsecond or so, which a dozen per
// quantile repay only for very many quantiles), when there are at least
// size / table_share probabilities.
const double table_max = 0x1p17, table_share = 16;

// The distribution function of one law at qv[first], qv[first + dir], ...,
// qv[last] in that order (dir 1 or -1), each as korvex_tail gives it: where
// the q step by one count within a block formed by the recurrence, from the
// block directly (korvex_tail_run, then its arithmetic with the block's
// pieces held in registers).  *done counts the elements, and an interrupt
// check comes once it reaches *next_check.
void p_stretch(korvex_dist *d, const double *qv, double *r, R_xlen_t first, R_xlen_t last,
               int dir, bool lower, bool lg, korvex_run *run, R_xlen_t *done,
               R_xlen_t *next_check)
{
    const R_xlen_t end = last + dir;
    for (R_xlen_t i = first; i != end;) {
        if (*done >= *next_check) {
            R_CheckUserInterrupt();
            *next_check = *done + check_elements;
        }
        ++*done;
        const double qi = qv[i];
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
        double q = run->q;
        int j = run->i;
        while (i != end && qv[i] == q + dir && (qv[i] < mean) == up) {
            const int next = j + di;
            if (next < 0 || next >= filled) break;
            const double P = e * (prefix[next] + F);
            if (!korvex_tail_kept(P)) break;
            r[i] = korvex_dt_val(P, same);
            q += dir;
            j = next;
            i += dir;
            ++*done;
        }
        run->q = q;
        run->i = j;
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

// pkorvex, exact: P(X <= q) or P(X > q) at the whole part of q, or their
// logarithms with log_p; q < 0 and q >= size take the end values.
extern "C" SEXP korvex_p_call(SEXP q, SEXP size, SEXP alpha, SEXP beta, SEXP lower_,
                              SEXP log_p_)
{
    const R_xlen_t k = XLENGTH(q);
    const bool lower = flag(lower_), lg = flag(log_p_);
    const double *qv = REAL(q);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, k));
    double *r = REAL(res);
    korvex_dist d;
    // A single case uses each block once: tables sized for size 0 then.
    dist_for_batch(&d, k == 1 ? 0 : largest_size(size), 4);
    cycle c = cycle_of(size, alpha, beta);
    // One distribution for every q (the whole distribution function, say):
    // its parameters are settled once.  A run of consecutive q from the mean
    // up is answered from its end down, so that the upper tail's sums meet
    // their blocks in ascending order and form each once (the values do not
    // depend on the order).
    if (c.ln == 1 && c.la == 1 && c.lb == 1 && korvex_summable(c.n(), c.a(), c.b())) {
        korvex_dist_set(&d, c.n(), c.a(), c.b());
        korvex_run run = {nullptr, 0, 0, 0, false};
        R_xlen_t done = 0, next_check = check_elements;
        const double mean = d.mean;
        auto reversed_from = [&](R_xlen_t j) {
            return qv[j] >= mean && j + 1 < k && qv[j + 1] == qv[j] + 1;
        };
        for (R_xlen_t i = 0; i < k;) {
            R_xlen_t j = i;
            while (j < k && !reversed_from(j)) ++j;
            if (j > i) p_stretch(&d, qv, r, i, j - 1, 1, lower, lg, &run, &done, &next_check);
            if (j == k) break;
            R_xlen_t e = j + 1;
            while (e + 1 < k && qv[e + 1] == qv[e] + 1) ++e;
            p_stretch(&d, qv, r, e, j, -1, lower, lg, &run, &done, &next_check);
            i = e + 1;
        }
        UNPROTECT(1);
        return res;
    }
    for (R_xlen_t i = 0; i < k; ++i, c.next()) {
        if (i % check_elements == check_elements - 1) R_CheckUserInterrupt();
        const double qi = qv[i], n = c.n(), a = c.a(), b = c.b();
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
        c.n() <= table_max && (double) k * table_share >= c.n()) {
        const double n = c.n();
        dist_for_batch(&d, n, 4);
        korvex_dist_set(&d, n, c.a(), c.b());
        double *v = (double *) R_alloc((size_t) n + 1, sizeof(double));
        bool monotone = true;
        korvex_run run = {nullptr, 0, 0, 0, false};
        for (R_xlen_t j = 0; j < (R_xlen_t) n; ++j) {
            if (j % check_elements == check_elements - 1) R_CheckUserInterrupt();
            if (lg || !korvex_tail_run(&d, (double) j, lower, &run, &v[j]))
                v[j] = korvex_tail(&d, (double) j, lower, lg);
            if (j > 0 && (lower ? v[j] < v[j - 1] : v[j] > v[j - 1])) monotone = false;
        }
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
