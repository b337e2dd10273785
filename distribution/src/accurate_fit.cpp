// accurate_fit.cpp: the sufficient statistics of a sample of beta-binomial counts and
// the log-likelihood on them, behind R's korvex_fit.
//
// Write mu = alpha / (alpha + beta), nu = 1 - mu = beta / (alpha + beta) and
// theta = 1 / (alpha + beta) (so that rho = theta / (1 + theta)).  The
// rising factorials of the mass, Gamma(alpha + x) / Gamma(alpha) =
// prod_{j<x} (alpha + j) and so on, give
//
//   ln f(x) = ln choose(n, x) + sum_{j<x} ln(mu + j theta)
//             + sum_{j<n-x} ln(nu + j theta) - sum_{j<n} ln(1 + j theta),
//
// and a sample with weights w_i enters the log-likelihood only through
//
//   A_j = sum of w_i over x_i > j,  B_j = over n_i - x_i > j,  N_j = over n_i > j,
//
// for j = 0, ..., max n - 1: l = C + sum_j A_j ln(mu + j theta)
// + B_j ln(nu + j theta) - N_j ln(1 + j theta).  The sums hold for theta = 0
// too, where they are the binomial log-likelihood, so the boundary of no
// overdispersion is an ordinary point of the same function.
#include "shared.h"  // first: the floating-point contract of the whole library
#include "accurate_front.h"

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cmath>
#include <cstdint>

namespace {

// A running sum with the error of each addition carried (Neumaier's variant
// of Kahan's summation), so that long sums of mixed signs keep their digits.
struct accurate_sum {
    double s = 0, c = 0;
    void add(double v)
    {
        double t = s + v;
        c += std::fabs(s) >= std::fabs(v) ? (s - t) + v : (v - t) + s;
        s = t;
    }
    double value() const { return s + c; }
};

// A finite count within 1e-7 (relative, for counts above 1) of a whole
// number, as the whole number, as dbinom takes its x; NaN for anything else.
inline double whole(double v)
{
    double r = std::nearbyint(v);
    return std::fabs(v) < R_PosInf && std::fabs(v - r) <= 1e-7 * std::fmax(1.0, std::fabs(r))
               ? r
               : R_NaN;
}

// The codes of the first unusable observation, for R's messages.
enum { tally_ok = 0, bad_size = 1, bad_x = 2, x_past_size = 3, bad_weight = 4, too_large = 5 };

// An element of an integer or double vector as a double (NA as NaN).
inline double element(const int *v, R_xlen_t i)
{
    return v[i] == NA_INTEGER ? R_NaN : (double) v[i];
}
inline double element(const double *v, R_xlen_t i)
{
    return v[i];
}

// The whole number a count stands for: the count itself when it is whole
// (the common case, without rounding), else whole().
inline double count_of(double v)
{
    return v >= 0 && v < 0x1p53 && v == (double) (std::int64_t) v ? v : whole(v);
}

// The tallies cx[k], cy[k], cn[k]: the weights of the observations with
// x = k, size - x = k and size = k, grown as larger sizes come.
struct tallies {
    double *cx = nullptr, *cy = nullptr, *cn = nullptr;
    R_xlen_t cap = 0;  // entries 0 .. cap - 1
    double limit;      // the largest size
    void grow(R_xlen_t need)
    {
        R_xlen_t cap1 = need > 2 * cap ? need : 2 * cap;
        if (cap1 > limit + 1) cap1 = need > limit + 1 ? need : (R_xlen_t) limit + 1;
        double *nx = (double *) R_alloc(cap1, sizeof(double));
        double *ny = (double *) R_alloc(cap1, sizeof(double));
        double *nn = (double *) R_alloc(cap1, sizeof(double));
        for (R_xlen_t k = 0; k < cap1; k++) {
            nx[k] = k < cap ? cx[k] : 0;
            ny[k] = k < cap ? cy[k] : 0;
            nn[k] = k < cap ? cn[k] : 0;
        }
        cx = nx;
        cy = ny;
        cn = nn;
        cap = cap1;
    }
};

// One pass over the observations: checks each, leaves out those with an NA
// or NaN (counted in info[3]) and tallies the others; on the first
// unusable one, its code and 1-based index in info[0] and info[1].
template <typename TX, typename TN>
void tally_pass(const TX *px, const TN *pn, const double *pw, R_xlen_t m, double limit,
                tallies *t, double *info, double *top_out)
{
    double used = 0, dropped = 0, top = 0;
    bool interior = false;
    for (R_xlen_t i = 0; i < m; i++) {
        // A user interrupt every 2^24 observations (nothing here needs
        // undoing when R jumps out: the tallies are R_alloc'ed).
        if ((i & 0xFFFFFF) == 0xFFFFFF) R_CheckUserInterrupt();
        double xi = element(px, i), ni = element(pn, i), wi = pw ? pw[i] : 1.0;
        if (std::isnan(xi) || std::isnan(ni) || std::isnan(wi)) {
            dropped++;
            continue;
        }
        const double n = count_of(ni), x = count_of(xi);
        int code = tally_ok;
        if (!(n >= 0))
            code = bad_size;
        else if (std::isnan(x))
            code = bad_x;
        else if (x < 0 || x > n)
            code = x_past_size;
        else if (!(wi >= 0 && wi < R_PosInf))
            code = bad_weight;
        else if (n > limit && wi > 0)
            code = too_large;
        if (code != tally_ok) {
            info[0] = code;
            info[1] = code == too_large ? n : (double) i + 1;
            return;
        }
        if (wi == 0) continue;
        const R_xlen_t kx = (R_xlen_t) x, kn = (R_xlen_t) n;
        if (kn >= t->cap) t->grow(kn + 1);
        t->cx[kx] += wi;
        t->cy[kn - kx] += wi;
        t->cn[kn] += wi;
        used++;
        interior |= kx > 0 && kx < kn;
        if (n > top) top = n;
    }
    info[2] = used;
    info[3] = dropped;
    info[7] = interior;
    *top_out = top;
}

}  // namespace

// Checks the observations and tallies them; x and size may be integer or
// double vectors of one length, weights NULL or a double vector of that
// length.  Cases with an NA or NaN among x, size and the weight are left
// out and counted; cases with weight 0 are checked but add nothing.
// Returns list(A, B, N, info) with info = (code, index of the first bad
// case (1-based; the size itself for a size past max_size), cases of
// positive weight, cases left out, sum of w, sum of w x, sum of w (n - x),
// 1 if some case of positive weight has 0 < x < n (else 0), C), where C is the constant
// sum of w ln choose(n, x) = sum_j (N_j - A_j - B_j) ln(j + 1).
SEXP korvex_fit_tally_call(SEXP x, SEXP size, SEXP weights, SEXP max_size)
{
    const R_xlen_t m = XLENGTH(x);
    const double *pw = Rf_isNull(weights) ? nullptr : REAL(weights);
    const double limit = Rf_asReal(max_size);
    double info[9] = {tally_ok, 0, 0, 0, 0, 0, 0, 0, 0};
    double top = 0;
    tallies t;
    t.limit = limit;
    const bool ix = TYPEOF(x) == INTSXP, in = TYPEOF(size) == INTSXP;
    if (ix && in)
        tally_pass(INTEGER(x), INTEGER(size), pw, m, limit, &t, info, &top);
    else if (ix)
        tally_pass(INTEGER(x), REAL(size), pw, m, limit, &t, info, &top);
    else if (in)
        tally_pass(REAL(x), INTEGER(size), pw, m, limit, &t, info, &top);
    else
        tally_pass(REAL(x), REAL(size), pw, m, limit, &t, info, &top);

    const R_xlen_t K = info[0] == tally_ok ? (R_xlen_t) top : 0;
    SEXP res = PROTECT(Rf_allocVector(VECSXP, 4));
    SEXP A = PROTECT(Rf_allocVector(REALSXP, K));
    SEXP B = PROTECT(Rf_allocVector(REALSXP, K));
    SEXP N = PROTECT(Rf_allocVector(REALSXP, K));
    SET_VECTOR_ELT(res, 0, A);
    SET_VECTOR_ELT(res, 1, B);
    SET_VECTOR_ELT(res, 2, N);
    SEXP vinfo = PROTECT(Rf_allocVector(REALSXP, 9));
    SET_VECTOR_ELT(res, 3, vinfo);
    if (K > 0) {
        // The sums from the top: A_j = sum over k > j of cx[k], and so on.
        double *a = REAL(A), *b = REAL(B), *nn = REAL(N);
        double ra = 0, rb = 0, rn = 0;
        accurate_sum sx, sy;
        // C is a sum of terms of either sign, each a count times ln(j + 1),
        // that cancel to a fraction of their size (terms of 5e6 for 1e6
        // observations of sizes up to 100): it is summed in long double,
        // with the logarithms to long double, where the platform has a
        // wider long double than double.
        long double lc = 0;
        for (R_xlen_t j = K - 1; j >= 0; j--) {
            ra += t.cx[j + 1];
            rb += t.cy[j + 1];
            rn += t.cn[j + 1];
            a[j] = ra;
            b[j] = rb;
            nn[j] = rn;
            sx.add(ra);
            sy.add(rb);
            if (rn != ra + rb) lc += (long double) (rn - ra - rb) * std::log1p((long double) j);
        }
        accurate_sum sw;
        for (R_xlen_t k = 0; k <= K; k++) sw.add(t.cn[k]);
        info[4] = sw.value();
        info[5] = sx.value();
        info[6] = sy.value();
        info[8] = (double) lc;
    }
    for (int k = 0; k < 9; k++) REAL(vinfo)[k] = info[k];
    UNPROTECT(5);
    return res;
}

// The log-likelihood less its constant C, at par = (mu, nu, theta) with
// nu = 1 - mu given by the caller (the smaller of the two is then exact),
// and with deriv >= 1 its gradient in (mu, theta), with deriv >= 2 its
// Hessian (d mu^2, d mu d theta, d theta^2).  The value is taken as
//
//   X ln mu + Y ln nu + sum_{j>=1} A_j log1p(j theta / mu) + B_j log1p(j theta / nu)
//                                  - N_j log1p(j theta),
//
// X = sum_j A_j and Y = sum_j B_j, so that its part in theta keeps its
// digits however small theta is.  Returns the 6 numbers (value, 2 gradient
// and 3 Hessian terms; those not asked for are 0).
SEXP korvex_fit_loglik_call(SEXP A, SEXP B, SEXP N, SEXP par, SEXP deriv)
{
    const R_xlen_t K = XLENGTH(A);
    const double *a = REAL(A), *b = REAL(B), *nn = REAL(N);
    const double mu = REAL(par)[0], nu = REAL(par)[1], theta = REAL(par)[2];
    const int d = Rf_asInteger(deriv);
    accurate_sum v, gm, gt, hmm, hmt, htt, sx, sy;
    for (R_xlen_t j = 0; j < K; j++) {
        const double jd = (double) j, jt = jd * theta;
        const double aj = a[j], bj = b[j], nj = nn[j];
        sx.add(aj);
        sy.add(bj);
        if (j > 0 && theta > 0) {
            double t = -nj * std::log1p(jt);
            if (aj > 0) t += aj * std::log1p(jt / mu);
            if (bj > 0) t += bj * std::log1p(jt / nu);
            v.add(t);
        }
        if (d < 1) continue;
        const double ia = aj > 0 ? aj / (mu + jt) : 0, ib = bj > 0 ? bj / (nu + jt) : 0;
        const double in = nj / (1 + jt);
        gm.add(ia - ib);
        if (j > 0) gt.add(jd * (ia + ib - in));
        if (d < 2) continue;
        const double qa = aj > 0 ? ia / (mu + jt) : 0, qb = bj > 0 ? ib / (nu + jt) : 0;
        const double qn = in / (1 + jt);
        hmm.add(-qa - qb);
        if (j > 0) {
            hmt.add(jd * (qb - qa));
            htt.add(jd * jd * (qn - qa - qb));
        }
    }
    SEXP res = PROTECT(Rf_allocVector(REALSXP, 6));
    double *r = REAL(res);
    double X = sx.value(), Y = sy.value();
    r[0] = (X > 0 ? X * std::log(mu) : 0) + (Y > 0 ? Y * std::log(nu) : 0) + v.value();
    r[1] = gm.value();
    r[2] = gt.value();
    r[3] = hmm.value();
    r[4] = hmt.value();
    r[5] = htt.value();
    UNPROTECT(1);
    return res;
}
