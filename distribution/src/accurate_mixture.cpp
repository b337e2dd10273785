// accurate_mixture.cpp: the lower tail of the beta-binomial distribution from its
// mixing identity, summed as a series in the central moments of a beta law,
// with a bound on what the series leaves out.
//
// Y ~ BetaBinomial(n, a, b) is Bin(n, P) with P ~ Beta(a, b), and
// P(Bin(n, p) <= k) = P(Q > p) for Q ~ Beta(k + 1, n - k), so
//   P(Y <= k) = E[ I_Q(a, b) ],              Q ~ Beta(k + 1, n - k)   (route 1)
//             = E[ I_{1-P}(n - k, k + 1) ],  1 - P ~ Beta(b, a)       (route 2).
// Both are E[G(W)] with G = I(A1, B1), the distribution function of one beta
// law, and W ~ Beta(A2, B2) another.  When W is narrow beside the scale on
// which G changes (route 1 for sizes large beside the shapes, route 2 for
// shapes large beside the size), G is expanded about x0, the mean of W
// rounded to a double, and integrated term by term:
//   E[G(W)] = G(x0) [1 + sum over j >= 1 of (c_j / c_0) nu_j],
//   c_j = g^(j-1)(x0) / j!,  g = G' the beta density,  nu_j = E[(W - x0)^j].
// Both sequences come from recurrences, with no difference of large numbers:
//  - g solves q (1 - q) g' = [(A1 - 1) - (A1 + B1 - 2) q] g, so its Taylor
//    coefficients d_j about x0 satisfy
//      (j + 1) x0 y0 d_(j+1) = [L0 - j (1 - 2 x0)] d_j + [j + 1 - A1 - B1] d_(j-1),
//    y0 = 1 - x0, L0 = (A1 - 1) - (A1 + B1 - 2) x0 = A1 y0 - B1 x0 + 2 x0 - 1
//    (formed from exact products: L0 is small beside A1 where x0 is near
//    the mode of g);
//  - W's density w satisfies (q (1 - q) w)' = (A2 - S2 q) w, S2 = A2 + B2,
//    which integrated against (q - x0)^j gives
//      nu_(j+1) = [j x0 y0 nu_(j-1) + (j (1 - 2 x0) + S2 delta) nu_j] / (S2 + j),
//    delta = A2 / S2 - x0 (so nu_1 = delta, formed exactly).
// Both are kept scaled by powers of sigma = sqrt(x0 y0 / (S2 + 1)), W's
// standard deviation, so that neither overflows: D_j = d_j sigma^(j+1) / c_0,
// N_j = nu_j / sigma^j, and term j is D_(j-1) N_j / j.
//
// The bound.  g is analytic in the disc |z - x0| < rho = min(x0, y0), and on
// the circle |z - x0| = r' < rho Cauchy's estimate gives |d_j| <= M / r'^j,
// M = max |z^(A1-1) (1 - z)^(B1-1)| / B(A1, B1) there, which is found in
// closed form (as a function of cos(arg(z - x0)) the log of that modulus has
// at most one stationary point).  With J odd and r = r' / 2, the remainder
// R_J(u) = G(x0 + u) - sum over j <= J of c_j u^j satisfies
//   |R_J(u)| <= 2 M r' / (J + 1) (|u| / r')^(J+1)              for |u| <= r,
// so E[|R_J|; |U| <= r] <= 2 M r' nu_(J+1) / ((J + 1) r'^(J+1)), U = W - x0
// (nu_(J+1) = E|U|^(J+1), J + 1 being even).  Beyond r, with
// E[|U|^j; |U| > r] <= nu_(J+1) / r^(J+1-j) for the polynomial, G <= G(x0)
// below x0 and, above x0 + r, the least of three bounds on E[G(W); U > r]:
// G <= 1; G(w) <= G(x0) (w / x0)^A1 ((1 - w) / y0)^min(B1 - 1, 0), whose mean
// over U > r is that of a tilted beta law; and, where G is log-concave, its
// tangent at x0 with W's sub-Gaussian bound (see log_bound).
// The sum of the two, at the best r' of a short scan, is the bound; the
// series is used only when it is below mixture_tol max(1, |ln P|) of P.
// What is left is the arithmetic: pbeta and dbeta (to about 1e-15), and
// recurrences whose terms shrink by the ratio of the two laws' widths.
#include "accurate_mixture.h"
#include "accurate_exact.h"

#include <R.h>
#include <Rmath.h>
#include <cfloat>
#include <cmath>
#undef beta

namespace {

// The longest series tried (odd); the series stops earlier once the bound
// is met.
constexpr int max_terms = 399;

using korvex_exact::dd;
using korvex_exact::two_prod;
using korvex_exact::two_sum;

// ln(e^x + e^y).
inline double log_add(double x, double y)
{
    if (x < y) std::swap(x, y);
    if (y == R_NegInf) return x;
    return x + std::log1p(std::exp(y - x));
}

// The log of max |z^a1 (1 - z)^b1| / (x0^a1 y0^b1) over |z - x0| = r.
double log_circle_max(double a1, double b1, double x0, double y0, double r)
{
    auto at = [&](double c) {
        return 0.5 * a1 * std::log1p((2 * x0 * r * c + r * r) / (x0 * x0)) +
               0.5 * b1 * std::log1p((r * r - 2 * y0 * r * c) / (y0 * y0));
    };
    double m = std::fmax(at(-1), at(1));
    const double den = 2 * r * x0 * y0 * (a1 + b1);
    if (den != 0) {
        const double c = (a1 * x0 * (y0 * y0 + r * r) - b1 * y0 * (x0 * x0 + r * r)) / den;
        if (c > -1 && c < 1) m = std::fmax(m, at(c));
    }
    return m;
}

// ln I_x(a, b) by the continued fraction
//   I_x(a, b) = x^a y^b / (a B(a, b)) / (1 + d_1 / (1 + d_2 / (1 + ...))),
//   d_(2m+1) = -(a + m)(a + b + m) x / ((a + 2m)(a + 2m + 1)),
//   d_(2m)   = m (b - m) x / ((a + 2m - 1)(a + 2m)),
// evaluated from the top by Lentz's method, with y = 1 - x given apart.
// It converges quickly below the mean a / (a + b), where it is used; NaN
// when it has not settled within a few thousand steps.
double log_beta_cf(double x, double y, double a, double b)
{
    const double tiny = 1e-300;
    double C = 1, D = 0, f = 1;
    for (int j = 1; j <= 20000; ++j) {
        const double m = (j - 1) / 2;
        const double d = j % 2 == 1
                             ? -((a + m) * (a + b + m) * x) / ((a + 2 * m) * (a + 2 * m + 1))
                             : ((m + 1) * (b - (m + 1)) * x) / ((a + 2 * m + 1) * (a + 2 * m + 2));
        D = 1 + d * D;
        if (std::fabs(D) < tiny) D = tiny;
        C = 1 + d / C;
        if (std::fabs(C) < tiny) C = tiny;
        D = 1 / D;
        const double cd = C * D;
        f *= cd;
        if (std::fabs(cd - 1) <= 1e-17) {
            const double lx = x < 0.5 ? std::log(x) : std::log1p(-y);
            const double ly = y < 0.5 ? std::log(y) : std::log1p(-x);
            return a * lx + b * ly - std::log(a) - Rf_lbeta(a, b) - std::log(f);
        }
    }
    return R_NaN;
}

// ln I_x(a, b), the lower tail, without the warnings of R's pbeta.  Take
// the law the way round that puts x0 below its mean (lambda = a0 - (a0 +
// b0) x0 > 0).  With both shapes above 1, b0 below 40 and b0 x0 > 0.7, R's
// pbeta sums the tail below x0 from its term x0^a0 y0^f / (f B(f, a0)),
// f = b0 less a whole number, in (0, 1]; where lambda > 650 (on the log
// scale), or where that term is below the least normal double, it turns to a
// power series in x0 meant for b0 x0 <= 0.7, whose terms cancel to nothing
// here: the value is lost, with a warning (of underflow, or of no
// convergence) or without one.  There the tail comes from the continued
// fraction in logs; everywhere else from R's pbeta, as it was.
double log_beta_lower(double x, double a, double b)
{
    if (!(a > 1 && b > 1 && x > 0 && x < 1)) return Rf_pbeta(x, a, b, 1, 1);
    const double y = 0.5 - x + 0.5;
    const double lambda = a > b ? (a + b) * y - b : a - (a + b) * x;
    const bool swap = lambda < 0;
    const double a0 = swap ? b : a, b0 = swap ? a : b, x0 = swap ? y : x, y0 = swap ? x : y;
    if (!(b0 < 40 && b0 * x0 > 0.7)) return Rf_pbeta(x, a, b, 1, 1);
    if (!(std::fabs(lambda) > 650)) {
        double f = b0 - std::floor(b0);
        if (f == 0) f = 1;
        const double lx = x0 < 0.5 ? std::log(x0) : std::log1p(-y0);
        const double ly = y0 < 0.5 ? std::log(y0) : std::log1p(-x0);
        const double lt = f * ly + a0 * lx - std::log(f) - Rf_lbeta(f, a0);
        // 1e-6 covers the rounding of both forms of the term.
        if (lt > std::log(DBL_MIN) + 1e-6) return Rf_pbeta(x, a, b, 1, 1);
    }
    const double ls = log_beta_cf(x0, y0, a0, b0);  // ln I_x0(a0, b0)
    return swap ? (ls > -M_LN2 ? std::log(-std::expm1(ls)) : std::log1p(-std::exp(ls))) : ls;
}

// The series state of one E[G(W)].
struct series {
    double A1, B1, A2, B2, S2;
    double x0, y0, sigma, lc0, lD0;
    double ratio, m12, s2d;  // x0 y0 / sigma^2, 1 - 2 x0, S2 delta
    double D[max_terms + 2];  // D_0 .. D_J
    double N[max_terms + 2];  // N_0 .. N_(J+1)
};

// ln of the bound on the truncation error after terms 1..J (J odd),
// relative to c_0 = G(x0).
double log_bound(const series &s, int J)
{
    const double x0 = s.x0, y0 = s.y0, sigma = s.sigma;
    const double rho = std::fmin(x0, y0);
    const double lN = std::log(s.N[J + 1]);
    const double lsig = std::log(sigma);
    const double a1 = s.A1 - 1, b1 = s.B1 - 1;
    // ln(|D_(j-1)| / j), j = 1..J, for the polynomial's part beyond r.
    double ld[max_terms + 1];
    for (int j = 1; j <= J; ++j) ld[j] = std::log(std::fabs(s.D[j - 1])) - std::log(j);
    // Beyond x0 + r, G(w) <= G(x0) (w / x0)^A1 ((1 - w) / y0)^c with
    // c = min(B1 - 1, 0) (substitute t = (w / x0) y in the integral of g),
    // so E[G(W); U > r] <= G(x0) K E'[(U / r)^(J+1)], E' the mean over the
    // tilted law Beta(A2 + A1, B2 + c) and K = B(A2 + A1, B2 + c) /
    // (B(A2, B2) x0^A1 y0^c); without that law (B2 + c <= 0), G <= 1.
    // The logs of K carry rounding of the size of the lbeta values, which
    // the margin covers.
    const double c = std::fmin(s.B1 - 1, 0.0);
    double ltilt = -s.lc0;  // ln(K nu'_(J+1) / sigma^(J+1)), or ln(1 / c_0) with G <= 1
    if (s.B2 + c > 0) {
        // The tilted moments scaled by tau = max(sigma, |delta'|), delta' =
        // the tilted mean less x0, which may lie many sigma off.
        const double S2t = s.S2 + s.A1 + c;
        const double s2dt = s.s2d + (s.A1 * y0 - c * x0);
        const double dt = s2dt / S2t;
        const double tau = std::fmax(sigma, std::fabs(dt));
        const double rt = (x0 * y0) / (tau * tau);
        double n0 = 1, n1 = dt / tau;
        for (int j = 1; j <= J; ++j) {
            const double n2 = (j * rt * n0 + ((j * s.m12 + s2dt) / tau) * n1) / (S2t + j);
            n0 = n1;
            n1 = n2;
        }
        const double l1 = Rf_lbeta(s.A2 + s.A1, s.B2 + c), l2 = Rf_lbeta(s.A2, s.B2);
        const double l3 = s.A1 * std::log(x0), l4 = c * std::log(y0);
        const double margin = 8e-16 * (std::fabs(l1) + std::fabs(l2) + std::fabs(l3) + std::fabs(l4)) +
                              1e-12;
        const double lt = l1 - l2 - l3 - l4 + margin + std::log(n1) +
                          (J + 1) * (std::log(tau) - std::log(sigma));
        if (std::isfinite(lt) && lt < ltilt) ltilt = lt;
    }
    // With A1, B1 >= 1, g and so G are log-concave: G(w) <= G(x0) exp(lambda0
    // (w - x0)) beyond x0, lambda0 = g(x0) / G(x0) (the tangent of ln G), and
    // a beta law is sub-Gaussian with variance proxy 1 / (4 (S2 + 1))
    // (Marchal and Arbel, 2017), so E[exp(t U)] <= exp(t delta + t^2 /
    // (8 (S2 + 1))), delta = W's mean less x0.
    const bool log_concave = s.A1 >= 1 && s.B1 >= 1;
    const double delta = s.s2d / s.S2;
    const double lambda0 = std::exp(s.lD0 - lsig);
    const double lmgf = 2 * lambda0 * delta + (2 * lambda0) * (2 * lambda0) / (8 * (s.S2 + 1));
    double best = R_PosInf;
    // r' from 0.9 rho down by factors of sqrt(2), while r = r' / 2 stays
    // above sigma; the bound falls and then rises along the scan.
    int since_best = 0;
    for (double rp = 0.9 * rho; rp > 2 * sigma; rp *= M_SQRT1_2) {
        const double lrp = std::log(rp);
        const double in = M_LN2 - std::log(J + 1.0) + log_circle_max(a1, b1, x0, y0, rp) +
                          s.lD0 - lsig + lrp + lN + (J + 1) * (lsig - lrp);
        const double lr_sig = lrp - M_LN2 - lsig;  // ln(r / sigma)
        // ln(1 + sum of |c_j / c_0| r^j sigma^-j...), bounded by J + 1 times its
        // largest term.
        double top = 0;
        for (int j = 1; j <= J; ++j) top = std::fmax(top, ld[j] + j * lr_sig);
        const double poly = std::log(J + 1.0) + top;
        double tilt = ltilt - (J + 1) * lr_sig;
        if (log_concave) {
            // E[G(W); U > r] <= G(x0) sqrt(E[exp(2 lambda0 U)] P(U > r)), the
            // tail by Markov or by the sub-Gaussian bound beyond the mean.
            const double r = 0.5 * rp;
            double ltail = lN - (J + 1) * lr_sig;
            if (r > delta) ltail = std::fmin(ltail, -2 * (s.S2 + 1) * (r - delta) * (r - delta));
            tilt = std::fmin(tilt, 0.5 * (lmgf + ltail));
        }
        const double out = log_add(lN + poly - (J + 1) * lr_sig, tilt);
        const double b = log_add(in, out);
        if (b < best) {
            best = b;
            since_best = 0;
        } else if (++since_best >= 3) {
            break;
        }
    }
    return best;
}

// E[I_W(A1, B1)] for W ~ Beta(A2, B2), as ln, when the bound holds.
bool moment_series(double A1, double B1, double A2, double B2, mixture_value *v)
{
    v->lp = R_NaN;
    v->bound = R_PosInf;
    v->terms = 0;
    const dd S2 = two_sum(A2, B2);
    const double s2 = S2.hi;
    const double x0 = A2 / s2;
    if (!(x0 > 0 && x0 < 1)) return false;
    const double y0 = 1 - x0, y0_lo = (1 - y0) - x0;  // 1 - x0 = y0 + y0_lo exactly
    const dd p = two_prod(x0, s2);
    const double delta = (((A2 - p.hi) - p.lo) - x0 * S2.lo) / s2;
    const double v0 = x0 * y0;
    series s;
    s.A1 = A1;
    s.B1 = B1;
    s.A2 = A2;
    s.B2 = B2;
    s.S2 = s2;
    s.x0 = x0;
    s.y0 = y0;
    s.lc0 = log_beta_lower(x0, A1, B1);
    const double ld0 = Rf_dbeta(x0, A1, B1, 1);
    if (!(s.lc0 > R_NegInf) || !std::isfinite(ld0)) return false;
    const double sigma = std::sqrt(v0 / (s2 + 1));
    s.sigma = sigma;
    const double ratio = v0 / (sigma * sigma);
    s.lD0 = std::log(sigma) + (ld0 - s.lc0);
    s.D[0] = std::exp(s.lD0);
    if (!std::isfinite(s.D[0])) return false;
    // L0 = A1 y0 - B1 x0 + (2 x0 - 1), its two large products exact.
    const dd t1 = two_prod(A1, y0), t2 = two_prod(B1, x0);
    const dd t = two_sum(t1.hi, -t2.hi);
    const double L0 = t.hi + (t.lo + (((t1.lo - t2.lo) + A1 * y0_lo) + (2 * x0 - 1)));
    const double ab = A1 + B1, m12 = 1 - 2 * x0, s2d = s2 * delta;
    s.ratio = ratio;
    s.m12 = m12;
    s.s2d = s2d;
    s.N[0] = 1;
    s.N[1] = delta / sigma;
    double sum = 0, comp = 0;
    int quiet = 0;
    int J = 0;
    int checked = 0;
    // Once the terms no longer count, the bound is the remainder's alone,
    // which falls to a least value and then grows with the moments' order
    // (as (J / e)^(J / 2) against (r / sigma)^J): a bound that has risen at
    // two checks running in a quiet series is past its least, and the
    // series gives up (a refusal, never a wrong value).
    double last_lb = R_PosInf;
    int rises = 0;
    for (int j = 1; j <= max_terms; ++j) {
        // D_j and N_(j+1) from the recurrences (D_(j-1), N_j known).
        const int i = j - 1;
        s.D[j] = ((L0 - i * m12) * sigma * s.D[i] +
                  (i == 0 ? 0 : ((i + 1) - ab) * (sigma * sigma) * s.D[i - 1])) /
                 ((i + 1) * v0);
        s.N[j + 1] = (j * ratio * s.N[j - 1] + ((j * m12 + s2d) / sigma) * s.N[j]) / (s2 + j);
        if (!std::isfinite(s.D[j]) || !std::isfinite(s.N[j + 1])) return false;
        const double term = s.D[j - 1] * s.N[j] / j;
        // Neumaier's compensated sum.
        const double tt = sum + term;
        comp += std::fabs(sum) >= std::fabs(term) ? (sum - tt) + term : (term - tt) + sum;
        sum = tt;
        J = j;
        quiet = std::fabs(term) <= 1e-18 * std::fabs(1 + sum) ? quiet + 1 : 0;
        if (j % 2 == 1 && (quiet >= 2 || j >= 2 * checked + 15) && j > checked) {
            const double S = 1 + (sum + comp);
            if (!(S > 0)) return false;
            const double lp = s.lc0 + std::log(S);
            const double lb = log_bound(s, j);
            v->lp = lp;
            v->bound = std::exp(lb - std::log(S));
            v->terms = j;
            checked = j;
            if (lb - std::log(S) <= std::log(mixture_tol * std::fmax(1, std::fabs(lp))))
                return true;
            rises = quiet >= 2 && lb > last_lb ? rises + 1 : 0;
            if (rises >= 2) return false;
            last_lb = lb;
        }
    }
    (void) J;
    return false;
}

// Whether the series for E[I_W(A1, B1)], W ~ Beta(A2, B2), has a chance:
// W at most twice as wide as G's law (variances within a factor 4), or G's
// log slope at W's mean, |(A1 - 1) / x0 - (B1 - 1) / y0| (g's; G's follows
// it in G's tails), at most 12 over W's standard deviation.  Elsewhere the
// series cannot converge within max_terms, and pbeta is not asked about
// laws it has no use for.
bool worth_trying(double A1, double B1, double A2, double B2)
{
    const double s1 = A1 + B1, s2 = A2 + B2;
    const double x0 = A2 / s2, y0 = B2 / s2;
    const double var_g = (A1 / s1) * (B1 / s1) / (s1 + 1), var_w = x0 * y0 / (s2 + 1);
    if (var_w <= 4 * var_g) return true;
    const double slope = std::fabs((A1 - 1) / x0 - (B1 - 1) / y0);
    return slope * std::sqrt(var_w) <= 12;
}

}  // namespace

bool korvex_mixture_lower(double n, double a, double b, double k, mixture_value *v)
{
    // Route 1 first while the size is at least the shapes' sum, route 2
    // first beyond; the other when the first fails.
    const bool one_first = a + b <= n + 1;
    v->lp = R_NaN;
    v->bound = R_PosInf;
    v->terms = 0;
    v->route = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const bool one = (pass == 0) == one_first;
        const double A1 = one ? a : n - k, B1 = one ? b : k + 1;
        const double A2 = one ? k + 1 : b, B2 = one ? n - k : a;
        if (!worth_trying(A1, B1, A2, B2)) continue;
        const bool ok = moment_series(A1, B1, A2, B2, v);
        v->route = one ? 1 : 2;
        if (ok) return true;
    }
    return false;
}

// A test hook: for each case, ln P(Y <= k), the bound, the terms, the route
// and whether the bound held.  k, n, a and b are double vectors, n, a and b
// read cyclically (each of length at least 1 when k is not empty); a case
// outside the series' domain gives NaN and a bound that did not hold.
#define R_NO_REMAP
#include <Rinternals.h>
extern "C" SEXP korvex_mixture_call(SEXP k, SEXP n, SEXP a, SEXP b)
{
    if (TYPEOF(k) != REALSXP || TYPEOF(n) != REALSXP || TYPEOF(a) != REALSXP ||
        TYPEOF(b) != REALSXP)
        Rf_error("the counts, sizes and shapes must be double vectors");
    const R_xlen_t m = XLENGTH(k);
    if (m > 0 && (XLENGTH(n) == 0 || XLENGTH(a) == 0 || XLENGTH(b) == 0))
        Rf_error("empty sizes or shapes for %lld counts", (long long) m);
    SEXP res = PROTECT(Rf_allocMatrix(REALSXP, m, 5));
    double *r = REAL(res);
    const double *kv = REAL(k);
    korvex_cycle<R_xlen_t> c =
        korvex_cycle_of(REAL(n), XLENGTH(n), REAL(a), XLENGTH(a), REAL(b), XLENGTH(b));
    for (R_xlen_t i = 0; i < m; ++i, c.next()) {
        mixture_value v = {R_NaN, R_PosInf, 0, 0};
        const double ki = kv[i], ni = c.n();
        bool ok = false;
        if (korvex_summable(ni, c.a(), c.b()) && ki >= 0 && ki < ni && ki == std::floor(ki))
            ok = korvex_mixture_lower(ni, c.a(), c.b(), ki, &v);
        r[i] = v.lp;
        r[i + m] = v.bound;
        r[i + 2 * m] = v.terms;
        r[i + 3 * m] = v.route;
        r[i + 4 * m] = ok;
    }
    UNPROTECT(1);
    return res;
}
