// fit.cpp: the sufficient statistics of a sample of beta-binomial counts and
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
#include "fit.h"
#include "korvex.h"  // first in the library's files: its floating-point contract

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cmath>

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

}  // namespace

// Checks the observations and tallies them.  Cases with an NA or NaN among
// x, size and the weight are left out and counted.  Returns
// list(A, B, N, info) with info = (code, index of the first bad case
// (1-based), cases of positive weight, cases left out, sum of w, sum of w x,
// sum of w (n - x), sum of w over 0 < x < n, C), where C is the
// constant sum of w ln choose(n, x) = sum_j (N_j - A_j - B_j) ln(j + 1).
// Cases with weight 0 are checked but add nothing.
SEXP korvex_fit_tally_call(SEXP x, SEXP size, SEXP weights, SEXP max_size)
{
    const R_xlen_t m = XLENGTH(x);
    const double *px = REAL(x), *pn = REAL(size);
    const double *pw = Rf_isNull(weights) ? nullptr : REAL(weights);
    const double limit = Rf_asReal(max_size);
    double info[9] = {tally_ok, 0, 0, 0, 0, 0, 0, 0, 0};
    double top = 0, used = 0, dropped = 0;

    // First pass: the checks and the largest size.
    for (R_xlen_t i = 0; i < m; i++) {
        double xi = px[i], ni = pn[i], wi = pw ? pw[i] : 1.0;
        if (std::isnan(xi) || std::isnan(ni) || std::isnan(wi)) {
            dropped++;
            continue;
        }
        int code = tally_ok;
        if (!(whole(ni) >= 0))
            code = bad_size;
        else if (std::isnan(whole(xi)))
            code = bad_x;
        else if (whole(xi) < 0 || whole(xi) > whole(ni))
            code = x_past_size;
        else if (!(wi >= 0 && wi < R_PosInf))
            code = bad_weight;
        if (code != tally_ok) {
            info[0] = code;
            info[1] = (double) i + 1;
            break;
        }
        if (wi > 0) {
            used++;
            if (whole(ni) > top) top = whole(ni);
        }
    }
    if (info[0] == tally_ok && top > limit) {
        info[0] = too_large;
        info[1] = top;
    }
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
    if (info[0] == tally_ok) {
        info[2] = used;
        info[3] = dropped;
        // Second pass: the weights of each count, then the sums from the top.
        double *cx = (double *) R_alloc(K + 1, sizeof(double));
        double *cy = (double *) R_alloc(K + 1, sizeof(double));
        double *cn = (double *) R_alloc(K + 1, sizeof(double));
        for (R_xlen_t k = 0; k <= K; k++) cx[k] = cy[k] = cn[k] = 0;
        accurate_sum sw, sx, sy, sin;
        for (R_xlen_t i = 0; i < m; i++) {
            double xi = px[i], ni = pn[i], wi = pw ? pw[i] : 1.0;
            if (std::isnan(xi) || std::isnan(ni) || std::isnan(wi) || wi == 0) continue;
            xi = whole(xi);
            ni = whole(ni);
            R_xlen_t kx = (R_xlen_t) xi, kn = (R_xlen_t) ni;
            cx[kx] += wi;
            cy[kn - kx] += wi;
            cn[kn] += wi;
            sw.add(wi);
            if (kx > 0 && kx < kn) sin.add(wi);
        }
        double *a = REAL(A), *b = REAL(B), *nn = REAL(N);
        double ra = 0, rb = 0, rn = 0;
        accurate_sum lc;
        for (R_xlen_t j = K - 1; j >= 0; j--) {
            ra += cx[j + 1];
            rb += cy[j + 1];
            rn += cn[j + 1];
            a[j] = ra;
            b[j] = rb;
            nn[j] = rn;
            sx.add(ra);
            sy.add(rb);
            if (rn != ra + rb) lc.add((rn - ra - rb) * std::log1p((double) j));
        }
        info[4] = sw.value();
        info[5] = sx.value();
        info[6] = sy.value();
        info[7] = sin.value();
        info[8] = lc.value();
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
