// accurate_tilt.cpp: the lower tail P(Y <= k) of Y ~ BetaBinomial(n, a, b)
// far below the mean when the shape a is large, from the mixing identity
// under a tilted law.
//
// The identity.  P(Y <= k) = E[I_W(a, b)] with W ~ Beta(k + 1, n - k), and
//   I_x(a, b) = x^a (1 - x)^b F(x) / (a B(a, b)),  F = 2F1(a + b, 1; a + 1; .),
// so the factor x^a (1 - x)^b moves into the law:
//   P(Y <= k) = f(k) (n - k)(k + a) / (a (n + a + b)) E[F(Q)],
//   Q ~ Beta(k + 1 + a, n - k + b),
// f the mass.  Where a is large, I_x(a, b) climbs on a scale of x / a, far
// narrower than W (no expansion of it about W's mean converges), but F is
// smooth: its power series about 0 has positive coefficients and its only
// singularity is at 1, so about x0 (the mean of Q) it is analytic out to
// y0 = 1 - x0, which is many standard deviations of Q away unless k is
// within a few counts of n.  With u = Q - x0,
//   E[F(Q)] = sum over j of phi_j nu_j,  phi_j = F^(j)(x0) / j!,  nu_j = E[u^j].
//
// The coefficients.  F^(j) / j! = (a + b)_j / (a + 1)_j 2F1(a + b + j, 1 + j;
// a + 1 + j; .); by Euler's transformation and Euler's integral,
//   phi_j = (a + b)_j / (a + 1)_j y0^(-1-j) S_j,
//   S_j = E[(1 + c (1 - T))^(b-1)],  T ~ Beta(a, 1 + j),  c = x0 / y0,
// and expanding the power of the binomial,
//   S_j = sum over i of C(b - 1, i) (j + 1)_i / (a + j + 1)_i c^i,
// whose terms shrink by about c (i + j) / a, or c b / a for b large too
// (below 1 below the mean); for whole b the sum ends at i = b - 1, and
// otherwise its remainder is bounded (see binomial_rest).
//
// The moments of Q about x0 come from the recurrence of its density (as in
// accurate_mixture.cpp), formed on 1 - Q ~ Beta(n - k + b, k + 1 + a) about
// y0 so that y0 and the mean's offset keep their relative accuracy when
// y0 is small.
//
// The bound.  All phi_j are >= 0 and sum over j of phi_j r^j = F(x0 + r)
// for 0 < r < y0, so the remainder after J terms (J odd) is at most
// (|u| / r)^(J+1) F(x0 + r) for |u| <= r.  Beyond r the polynomial adds at
// most F(x0 + r) nu_(J+1) / r^(J+1), F itself at most F(x0) nu_(J+1) / r^(J+1)
// below x0 (F rises), and above x0 + r its share of P is E[I_W(a, b); W > x0 + r]
// <= P(W > x0 + r) = P(Bin(n, x0 + r) <= k) <= exp(-n KL(k / n || x0 + r))
// (Chernoff).  So, relative to phi_0,
//   |E[F(Q)] - sum up to J| / phi_0 <= (2 F(x0 + r) / phi_0 + 1) nu_(J+1) / r^(J+1)
//                                      + exp(-n KL) / (P's prefactor phi_0),
// F(x0 + r) from S_0 at x0 + r with its own bound, at the best r of a short
// scan; the truncation of each S_j adds its share.  The series is used only
// when the total is below the tolerance asked; what is left is rounding,
// a few units in the last place of each factor, and the log mass.
#include "accurate_tilt.h"
#include "accurate.h"
#include "accurate_mixture.h"
#include "accurate_exact.h"

#include <R.h>
#include <Rmath.h>
#include <cmath>
#undef beta

namespace {

// The longest series in the moments (odd), and the most terms of an S_j.
constexpr int max_moments = 41;
constexpr int max_binomial = 200000;

using korvex_exact::dd;
using korvex_exact::two_prod;
using korvex_exact::two_sum;
inline dd dd_add(dd x, dd y)
{
    const dd s = two_sum(x.hi, y.hi);
    return two_sum(s.hi, s.lo + (x.lo + y.lo));
}

// S_j at c = x / y, with a bound on what its truncation leaves out (Inf
// when there is none).  After the terms i = 0..I the remainder of the
// binomial's Taylor polynomial at u >= 0 is, in its integral form,
//   C(b - 1, I + 1) (I + 1) u^(I+1) int_0^1 (1 - tau)^I (1 + tau u)^beta' dtau,
// beta' = b - 2 - I: once beta' <= 0 at most the next term's size; before,
// with (1 + tau u)^beta' <= exp(beta' tau u), t^(a-1) <= exp(-(a - 1)(1 - t))
// and (1 - tau)^I <= (1 - q tau)^I, its mean over T is at most
//   |C(b - 1, I + 1)| (I + 1) c^(I+1) (j + I + 1)! /
//       (B(a, 1 + j) (a - 1)^(j+I+2) (1 - q)^(j+2)),   q = beta' c / (a - 1),
// when q < 1 (the count below the mean of a law whose shapes are both large).
struct binomial_sum {
    double value, error;
};
double binomial_rest(int j, int I, double a, double b, double c, double next)
{
    const double bm1 = b - 1, bp = bm1 - (I + 1);
    if (bp <= 0) return std::fabs(next);
    const double q = bp * c / (a - 1);
    if (!(a > 1 && q < 1)) return R_PosInf;
    const double m = I + 1;
    // ln C(b - 1, I + 1) <= (I + 1) ln(b - 1) - ln (I + 1)!, without the
    // cancellation of two large lgamma values.
    const double lc = m * std::log(bm1) - Rf_lgammafn(m + 1);
    const double lg = Rf_lgammafn(j + m + 1), lb = Rf_lbeta(a, 1 + j);
    const double l = lc + std::log(m) + m * std::log(c) + lg - lb - (j + m + 1) * std::log(a - 1) -
                     (j + 2) * std::log1p(-q);
    return std::exp(l + 1e-13 * (std::fabs(lc) + lg + std::fabs(lb) + m * std::fabs(std::log(c)) +
                                 (j + m + 1) * std::fabs(std::log(a - 1))));
}
binomial_sum s_sum(int j, double a, double b, double c, int most)
{
    double t = 1, sum = 1;
    const double bm1 = b - 1;
    // Past b - 1 the next term bounds the rest; before, the rest is about
    // the next term times (I + 1) / (1 - q)^(j+2) (binomial_rest), which
    // decides where to stop, and q >= 1 leaves no bound at all.
    const double q0 = bm1 * c / (a - 1);
    if (bm1 > 1 && !(a > 1 && q0 < 1)) return {sum, R_PosInf};
    const double lgrow = bm1 > 1 ? -(j + 2) * std::log1p(-q0) : 0;
    // The terms fall by about q0 each: a sum that would need more than
    // `most` of them is not begun.
    if (bm1 > most && (46 + lgrow) / -std::log(q0) > most) return {sum, R_PosInf};
    const double shrink = std::exp(-lgrow);  // 0 where the growth is past the double range
    for (int i = 0;; ++i) {
        const double next = t * c * (((bm1 - i) * (j + 1 + i)) / ((i + 1) * (a + j + 1 + i)));
        if (next == 0) return {sum, 0};
        const double an = std::fabs(next);
        const double lim = 1e-20 * std::fabs(sum);
        const bool small = i + 1 >= bm1 ? an <= lim : an * (i + 2) <= lim * shrink;
        // Terms that grow again past the first few, or fall by less than
        // 1/1000 each (their ratio tends to c, or to q for b large), leave
        // the sum to its bound, which then fails: but for b beyond 1000,
        // whose q has been judged above.
        const bool slow = i > 64 && an > (bm1 > 1000 ? 1 : 0.999) * std::fabs(t);
        if (small || i + 1 == most || !(an < 1e300) || slow)
            return {sum, binomial_rest(j, i, a, b, c, next)};
        sum += next;
        t = next;
    }
}

// S_j for b - 1 = beta > 0 and a > 1 as an integral: with v = 1 - T,
//   S_j = (1 / B(a, 1 + j)) int_0^1 v^j exp(-lambda v + R(v)) dv,
//   lambda = (a - 1) - beta c,
//   R(v) = (a - 1)(ln(1 - v) + v) + beta (ln(1 + c v) - c v) <= 0 on [0, 1),
// and exp(R) = sum of h_m v^m (h_0 = 1, h_1 = 0; (m + 1) h_(m+1) = sum over
// l of l r_l h_(m+1-l), r_l the coefficients of R) integrated term by term
// against v^j exp(-lambda v):
//   S_j = (a)_(j+1) / lambda^(j+1) sum over m of h_m (j + 1)_m / lambda^m.
// Where both shapes are large and the count is near the mean, lambda is
// small beside a (the binomial sum then needs 1 / (1 - q) terms) but large
// beside the width sqrt(a) on which R acts, and a few terms do.  The bound:
// exp(R) is analytic for |z| < min(1, 1 / c), and on |z| = rho (at most half
// that; a few are tried) |exp(R)| <= e^M, M = beta c^2 rho^2 / (2 (1 - c rho)) +
// (a - 1) rho^2 / (2 (1 - rho)), so (Cauchy) |h_m| <= e^M / rho^m and the polynomial's
// remainder after m = Mt is at most 2 e^M (v / rho)^(Mt+1) on v <= rho / 2,
// whose integral is 2 e^M (j + 1)_(Mt+1) / (lambda rho)^(Mt+1) in the units
// of the sum; beyond rho / 2 the integrand (at most 1) and the polynomial
// add at most e^(-lambda rho / 4) [2^(j+1) + sum of |h_m| (j + 1)_m 2^(j+m+1)]
// there (int_u^inf v^p e^(-lambda v) <= e^(-lambda u / 2) p! (2 / lambda)^(p+1)).
// c comes in two parts (c_hi + c_lo), lambda being a difference of two
// numbers near a.
constexpr int max_laplace = 60;
binomial_sum s_laplace(int j, double a, double b, double c_hi, double c_lo)
{
    const double beta = b - 1, am1 = a - 1;
    const dd bc = two_prod(beta, c_hi);
    const double lambda = ((am1 - bc.hi) - bc.lo) - beta * c_lo;
    if (!(lambda > 0 && beta > 0 && a > 1)) return {1, R_PosInf};
    const double c = c_hi, u = 1 / lambda;
    // Radii rho with M near 5, 10, 20, 40 and 80, within half the radius of
    // analyticity; the bound takes the best of them.
    constexpr int nrho = 5;
    const double lim = 0.5 * std::fmin(1, 1 / c), kappa = beta * c * c + am1;
    double lr[nrho], cauchy[nrho], lrest[nrho];
    bool any = false;
    for (int i = 0; i < nrho; ++i) {
        const double rho = std::fmin(lim, std::sqrt(std::ldexp(10.0, i) / kappa));
        const double M = beta * c * c * rho * rho / (2 * (1 - c * rho)) + am1 * rho * rho / (2 * (1 - rho));
        lr[i] = lambda * rho;
        // The Cauchy part after term m: 2 e^M (j + 1)_(m+1) / (lambda rho)^(m+1).
        cauchy[i] = 2 * std::exp(M) * (j + 1) / lr[i];
        any = any || lr[i] > 8;
    }
    if (!any) return {1, R_PosInf};
    // Scaled coefficients rh_l = r_l / lambda^l and hh_m = h_m / lambda^m.
    double rh[max_laplace + 2], hh[max_laplace + 2];
    double pa = am1 * u, pc = beta * c * u;  // (a - 1) u^l, beta (c u)^l at l = 1
    rh[0] = rh[1] = 0;
    for (int l = 2; l <= max_laplace + 1; ++l) {
        pa *= u;
        pc *= c * u;
        rh[l] = ((l % 2 ? pc : -pc) - pa) / l;
    }
    hh[0] = 1;
    hh[1] = 0;
    double sum = 1, poch = 1, tail = std::ldexp(1.0, j + 1);
    for (int m = 1; m < max_laplace; ++m) {
        double h = 0;
        for (int l = 2; l <= m + 1; ++l) h += l * rh[l] * hh[m + 1 - l];
        hh[m + 1] = h / (m + 1);
        poch *= (j + m);  // (j + 1)_m at m
        const double term_m = hh[m] * poch;
        sum += term_m;
        tail += std::fabs(term_m) * std::ldexp(1.0, j + m + 1);
        double least = R_PosInf;
        for (int i = 0; i < nrho; ++i) {
            cauchy[i] *= (j + m + 1) / lr[i];
            least = std::fmin(least, cauchy[i]);
        }
        if (least <= 1e-20 * std::fabs(sum)) break;
    }
    double rest = R_PosInf;
    for (int i = 0; i < nrho; ++i) {
        lrest[i] = cauchy[i] + std::exp(-lr[i] / 4 + std::log(tail));
        rest = std::fmin(rest, lrest[i]);
    }
    double pre = 1;  // (a)_(j+1) / lambda^(j+1)
    for (int i = 0; i <= j; ++i) pre *= (a + i) * u;
    return {pre * sum, pre * rest * (1 + 1e-12)};
}

// S_j by whichever form is cheaper: the integral's where b - 1 > 1000 and
// the binomial sum would need more than 2000 terms, when its bound holds
// within 1e-18; else the binomial sum, or where both are tried the one with
// the smaller bound.
binomial_sum s_any(int j, double a, double b, double c_hi, double c_lo)
{
    const double bm1 = b - 1;
    if (bm1 > 1000 && a > 1) {
        const double q0 = bm1 * c_hi / (a - 1);
        if (q0 < 1 && (46 - (j + 2) * std::log1p(-q0)) / -std::log(q0) > 2000) {
            const binomial_sum l = s_laplace(j, a, b, c_hi, c_lo);
            if (l.error <= 1e-18 * l.value) return l;
            const binomial_sum t = s_sum(j, a, b, c_hi, max_binomial);
            return t.error / t.value <= l.error / l.value ? t : l;
        }
    }
    return s_sum(j, a, b, c_hi, max_binomial);
}

// The low part of x / y, x and y doubles: (x - c y) / y with the product's
// rounding kept (fma).
inline double quotient_lo(double x, double y, double c)
{
    return std::fma(-c, y, x) / y;
}

// ln of the Chernoff bound on P(Bin(n, xi) <= k) for k / n < xi < 1, given
// 1 - xi = eta, less a margin for the rounding of its two terms; +Inf
// (no bound) when xi is not above k / n.
double log_chernoff(double n, double k, double eta)
{
    const double nk = n - k;
    if (!(eta * n < nk)) return 0;
    const double t1 = k * (std::log(k / n) - std::log1p(-eta));
    const double t2 = nk * (std::log(nk / n) - std::log(eta));
    return -(t1 + t2) + 1e-9 * (std::fabs(t1) + std::fabs(t2)) + 1;
}

}  // namespace

bool korvex_tilt_lower(double n, double a, double b, double k, double tol, tilt_value *v)
{
    v->lp = R_NaN;
    v->bound = R_PosInf;
    v->terms = 0;
    if (!(k > 0 && k < n)) return false;
    // 1 - Q ~ Beta(B2, A2): B2 = (n - k) + b, A2 = (k + 1) + a, S2 their sum,
    // each in two parts.
    const dd B2 = two_sum(n - k, b), A2 = two_sum(k + 1, a);
    const dd S2 = dd_add(B2, A2);
    const double s2 = S2.hi;
    const double y0 = B2.hi / s2;
    if (!(y0 > 0 && y0 < 1)) return false;
    const double x0 = 1 - y0;
    const dd p = two_prod(y0, s2);
    const double delta = ((((B2.hi - p.hi) - p.lo) + B2.lo) - y0 * S2.lo) / s2;
    const double v0 = x0 * y0;
    const double sigma = std::sqrt(v0 / (s2 + 1));
    const double c = x0 / y0;

    const double c_lo = quotient_lo(x0, y0, c);
    const binomial_sum s0 = s_any(0, a, b, c, c_lo);
    const double s0_lo = s0.value - s0.error;
    if (!(s0_lo > 0) || !std::isfinite(s0.value)) return false;

    const double lf = korvex_log_mass(k, n, a, b);
    if (!(lf > R_NegInf)) return false;
    // ln of P's prefactor times phi_0 = S_0 / y0.
    const double lpre = lf + std::log((n - k) / (n + a + b)) + std::log1p(k / a) - std::log(y0) +
                        std::log(s0.value);

    // The radii r of the bound's scan, from the least up, each with
    // ln(2 F(x0 + r) / phi_0 + 1), ln r and the log of the Chernoff bound
    // beyond x0 + r.  F(x0 + r) only grows with r, and so does the cost of its
    // sum: the scan ends at the first r where that sum has no bound.  With b
    // up to 1000, r = y0 2^-m above 2 sigma, then y0 (1 - 2^-m); with b
    // larger, where F climbs within the distance g from x0 to the mean of
    // Beta(a, b) and each sum is long, r = min(y0, g) 2^(-1-2i), i = 2..0.
    constexpr int max_scan = 52;
    double scan_lr[max_scan];
    int nr = 0;
    if (b <= 1000) {
        for (int m = 40; m >= -12; --m) {
            if (m == 0 || m == -1) continue;
            const double r = m > 0 ? y0 * std::ldexp(1.0, -m) : y0 * (1 - std::ldexp(1.0, m));
            if (r > 2 * sigma) scan_lr[nr++] = r;
        }
    } else {
        const double g = a / (a + b) - x0;
        const double top = g > 0 && g < y0 ? g : y0;
        for (int i = 2; i >= 0; --i) {
            const double r = top * std::ldexp(1.0, -1 - 2 * i);
            if (r > 2 * sigma) scan_lr[nr++] = r;
        }
    }
    double scan_lf[max_scan], scan_lc[max_scan];
    int nscan = 0;
    for (int i = 0; i < nr; ++i) {
        const double r = scan_lr[i];
        const double eta = y0 - r;  // 1 - (x0 + r)
        const double cr = (1 - eta) / eta;
        const binomial_sum sr = s_any(0, a, b, cr, quotient_lo(1 - eta, eta, cr));
        if (!std::isfinite(sr.error)) break;
        const double fr = ((sr.value + sr.error) / eta) / (s0_lo / y0);  // F(x0 + r) / phi_0
        scan_lf[nscan] = std::log(2 * fr + 1);
        scan_lr[nscan] = std::log(r);
        scan_lc[nscan] = log_chernoff(n, k, eta);
        ++nscan;
    }
    if (nscan == 0) return false;

    // Moments of 1 - Q about y0, scaled by sigma^j; those of Q about x0 are
    // the same with the odd ones negated.
    double N[max_moments + 2];
    N[0] = 1;
    N[1] = delta / sigma;
    const double ratio = s2 + 1, m12 = 1 - 2 * y0, s2d = s2 * delta;
    double g = 1;             // (a + b)_j / (a + 1)_j (sigma / y0)^j
    double sum = 0, comp = 0;  // the terms j >= 1, relative to phi_0
    double s_err = s0.error / s0_lo;  // truncation of the S_j, relative to phi_0
    double abs_terms = 0;
    int quiet = 0;
    for (int j = 1; j <= max_moments; ++j) {
        N[j + 1] = (j * ratio * N[j - 1] + ((j * m12 + s2d) / sigma) * N[j]) / (s2 + j);
        g *= ((a + b + (j - 1)) / (a + j)) * (sigma / y0);
        const binomial_sum sj = s_any(j, a, b, c, c_lo);
        if (!std::isfinite(N[j + 1]) || !std::isfinite(g) || !std::isfinite(sj.error)) return false;
        const double nq = (j % 2 ? -N[j] : N[j]);
        const double term = g * (sj.value / s0.value) * nq;
        const double tt = sum + term;
        comp += std::fabs(sum) >= std::fabs(term) ? (sum - tt) + term : (term - tt) + sum;
        sum = tt;
        abs_terms += std::fabs(term);
        s_err += g * (sj.error / s0_lo) * std::fabs(N[j]);
        quiet = std::fabs(term) <= 1e-18 * std::fabs(1 + sum) ? quiet + 1 : 0;
        if (j % 2 == 0 || (quiet < 1 && j < max_moments)) continue;
        const double total = 1 + (sum + comp);
        if (!(total > 0)) return false;
        const double lp = lpre + std::log(total);
        // The best r of the scan (above).
        const double lN = std::log(N[j + 1]), lsig = std::log(sigma);
        double best = R_PosInf;
        for (int i = 0; i < nscan; ++i) {
            const double cauchy = scan_lf[i] + lN + (j + 1) * (lsig - scan_lr[i]);
            const double chern = scan_lc[i] - lp;
            const double hi = std::fmax(cauchy, chern), lo = std::fmin(cauchy, chern);
            const double l = hi + std::log1p(std::exp(lo - hi));
            if (l < best) best = l;
        }
        const double bound = (std::exp(best) + s_err + 4e-17 * abs_terms) / total;
        v->lp = lp;
        v->bound = bound;
        v->terms = j;
        if (bound <= tol * std::fmax(1, std::fabs(lp))) return true;
        if (quiet >= 6) break;  // more terms add nothing; the bound is the tail's or the S_j's
    }
    return false;
}

bool korvex_tilt_steep(double n, double a, double b, double k)
{
    const double x = (k + 1) / (n + 1);
    return std::fabs((a - 1) / x - (b - 1) / (1 - x)) * std::sqrt(x * (1 - x) / (n + 2)) > 4;
}

bool korvex_tilt_first(double n, double a, double b, double k)
{
    return korvex_tilt_steep(n, a, b, k) ||
           (a >= 100 && b <= 1000 && n - k > 1e4 && (k + 1 + a) / ((n - k + b) * a) < 0.05);
}

bool korvex_series_lower(double n, double a, double b, double k, double *lp)
{
    const bool tilt_first = korvex_tilt_first(n, a, b, k);
    for (int pass = 0; pass < 2; ++pass) {
        if ((pass == 0) == tilt_first) {
            tilt_value t;
            if (korvex_tilt_lower(n, a, b, k, mixture_tol, &t)) {
                *lp = t.lp;
                return true;
            }
        } else {
            mixture_value v;
            if (korvex_mixture_lower(n, a, b, k, &v)) {
                *lp = v.lp;
                return true;
            }
        }
    }
    return false;
}

// A test hook: for each case, ln P(Y <= k), the bound, the terms and whether
// the bound held at the tolerance of the tails.
#include "test_hooks.h"
extern "C" SEXP korvex_tilt_call(SEXP k, SEXP n, SEXP a, SEXP b, SEXP tol)
{
    const R_xlen_t m = hook_cases(k, n, a, b, tol);
    SEXP res = PROTECT(Rf_allocMatrix(REALSXP, m, 4));
    double *r = REAL(res);
    for (R_xlen_t i = 0; i < m; ++i) {
        tilt_value v;
        const bool ok =
            korvex_tilt_lower(REAL(n)[i], REAL(a)[i], REAL(b)[i], REAL(k)[i], REAL(tol)[0], &v);
        r[i] = v.lp;
        r[i + m] = v.bound;
        r[i + 2 * m] = v.terms;
        r[i + 3 * m] = ok;
    }
    UNPROTECT(1);
    return res;
}
