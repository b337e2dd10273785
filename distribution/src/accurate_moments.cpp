// accurate_moments.cpp: mean, variance, skewness and excess kurtosis of the
// beta-binomial distribution in closed form, behind R's korvex_moments.
//
// With mu = alpha / (alpha + beta), nu = 1 - mu, v = mu nu and the
// intra-class correlation rho = 1 / (alpha + beta + 1), rhob = 1 - rho:
//
//   mean     = n mu
//   variance = n v (rhob + n rho)                    [= n v (1 + (n - 1) rho)]
//   skewness = (nu - mu) (rhob + 2 n rho) / ((1 + rho) sqrt(variance))
//   excess kurtosis = K / (n v (1 + rho) (1 + 2 rho) (rhob + n rho)),
//   K = rhob^3 (1 - 6 v) + rho rhob^2 (6 n - 6 v (5 n + 1))
//       + rho^2 rhob (6 n^2 + 6 n - 1 - 6 v (5 n^2 + 6 n)) + 6 n^2 rho^3 (1 - 6 v).
//
// These are the shape-form expressions (alpha + beta + 2 n) (beta - alpha)
// / (alpha + beta + 2) sqrt((1 + alpha + beta) / (n alpha beta (n + alpha + beta)))
// and so on, multiplied through by powers of rhob = (alpha + beta) rho: in
// rho and rhob no factor grows with the shapes, nothing overflows as they
// tend to 0 or to infinity, and the kurtosis has its 3 taken out exactly.
// At rho = 0 they are the binomial's moments, at rho = 1 those of the
// two-point distribution on 0 and n.
#include "shared.h"  // first: the floating-point contract of the whole library
#include "accurate_front.h"

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cmath>

namespace {

struct form {
    double mu, nu, rho, rhob;
    bool ok;
};

// mu, nu, rho, rhob from the shapes, without forming alpha + beta where it
// would overflow.
form from_shapes(double a, double b)
{
    form f{R_NaN, R_NaN, R_NaN, R_NaN, false};
    if (!(a > 0 && b > 0 && a < R_PosInf && b < R_PosInf)) return f;
    double s = a + b;
    if (s < R_PosInf) {
        f.mu = a / s;
        f.nu = b / s;
        f.rho = 1 / (s + 1);
        f.rhob = s / (s + 1);
    } else {
        f.mu = (a / 2) / (a / 2 + b / 2);
        f.nu = (b / 2) / (a / 2 + b / 2);
        f.rho = 0;
        f.rhob = 1;
    }
    f.ok = true;
    return f;
}

form from_prob(double p, double r)
{
    form f{R_NaN, R_NaN, R_NaN, R_NaN, false};
    if (!(p >= 0 && p <= 1 && r >= 0 && r <= 1)) return f;
    f = {p, 1 - p, r, 1 - r, true};
    return f;
}

}  // namespace

// Returns a k x 4 matrix (columns mean, variance, skewness, kurtosis) for
// the k = max length cases, the arguments read cyclically (R gives them all
// of length >= 1), with attribute "invalid", the number of cases whose
// parameters are out of their ranges (NaN rows).  A case with NA or NaN
// among its arguments gives NaN rows and is not counted.  Where the
// variance is 0 (n = 0, or mu = 0 or 1) skewness and kurtosis are NaN.
SEXP korvex_moments_call(SEXP size, SEXP p1, SEXP p2, SEXP prob_form)
{
    const R_xlen_t ln = XLENGTH(size), l1 = XLENGTH(p1), l2 = XLENGTH(p2);
    R_xlen_t k = ln > l1 ? ln : l1;
    if (l2 > k) k = l2;
    const double *pn = REAL(size), *q1 = REAL(p1), *q2 = REAL(p2);
    const bool prob = Rf_asLogical(prob_form) == TRUE;
    SEXP res = PROTECT(Rf_allocMatrix(REALSXP, (int) k, 4));
    double *r = REAL(res);
    double invalid = 0;
    R_xlen_t in = 0, i1 = 0, i2 = 0;
    for (R_xlen_t i = 0; i < k; i++) {
        const double n = pn[in], u = q1[i1], w = q2[i2];
        if (++in == ln) in = 0;
        if (++i1 == l1) i1 = 0;
        if (++i2 == l2) i2 = 0;
        double mean = R_NaN, var = R_NaN, skew = R_NaN, kurt = R_NaN;
        if (!(std::isnan(n) || std::isnan(u) || std::isnan(w))) {
            form f = prob ? from_prob(u, w) : from_shapes(u, w);
            if (!f.ok || !(n >= 0 && n <= 0x1p53 && n == std::floor(n))) {
                invalid++;
            } else {
                const double mu = f.mu, nu = f.nu, rho = f.rho, rb = f.rhob, v = mu * nu;
                const double spread = rb + n * rho;  // 1 + (n - 1) rho
                mean = n * mu;
                var = n * v * spread;
                if (var > 0) {
                    skew = (nu - mu) * (rb + 2 * n * rho) / ((1 + rho) * std::sqrt(var));
                    const double c = 1 - 6 * v, n2 = n * n;
                    const double K = rb * rb * rb * c + rho * rb * rb * (6 * n - 6 * v * (5 * n + 1)) +
                                     rho * rho * rb * (6 * n2 + 6 * n - 1 - 6 * v * (5 * n2 + 6 * n)) +
                                     6 * n2 * rho * rho * rho * c;
                    kurt = K / (n * v * (1 + rho) * (1 + 2 * rho) * spread);
                }
            }
        }
        r[i] = mean;
        r[i + k] = var;
        r[i + 2 * k] = skew;
        r[i + 3 * k] = kurt;
    }
    SEXP inv = PROTECT(Rf_ScalarReal(invalid));
    Rf_setAttrib(res, Rf_install("invalid"), inv);
    UNPROTECT(2);
    return res;
}
