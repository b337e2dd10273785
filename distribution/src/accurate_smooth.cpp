// accurate_smooth.cpp: the lower tail P(Y <= k) of Y ~ BetaBinomial(n, a, b)
// where the mass is smooth over many counts, as an integral of the mass with
// the end corrections of Euler and Maclaurin.
//
// The mass.  f(x) = exp(phi(x)) with
//   phi(x) = -lgamma(x + 1) - lgamma(n - x + 1) + lgamma(x + a) + lgamma(n - x + b) + const
// is analytic wherever x + 1 and n - x + 1 have positive real parts (a, b >= 1),
// and korvex_log_mass gives it at any real x in (0, n).  Its derivatives are
// differences of polygamma functions,
//   phi^(j)(x) = [psi_(j-1)(x + a) - psi_(j-1)(x + 1)]
//              + (-1)^j [psi_(j-1)(n - x + b) - psi_(j-1)(n - x + 1)],
// formed here by the asymptotic series of psi_m (all four arguments are at
// least 256 wherever they are used), the leading difference of each
// bracket from log1p and expm1 of the gap a - 1 or b - 1, without
// cancellation.  For complex z with Re z >= X > 0,
//   |psi_m(z)| <= m! sum over i >= 0 of (X + i)^-(m+1) <= (m - 1)! X^-m (1 + m / X),
// and a bracket is at most the gap times the bound of psi_(m+1), so on a disc
// of radius A about a real c whose arguments keep real parts >= X1 (the
// lower pair) and >= X2 (the upper pair),
//   |phi'''| <= T3 = sum over both brackets of min(2 X^-2 (1 + 2/X), 2 gap X^-3 (1 + 3/X)),
// and with w = z - c,
//   Re phi(c + w) <= phi(c) + Re(phi'(c) w + phi''(c) w^2 / 2) + T3 |w|^3 / 6,
// whose maximum over an ellipse c + A cos t + i B sin t is that of a
// quadratic in cos t.  This bounds |f| on every region used below.
//
// The sum.  With L < k whole, Euler and Maclaurin give
//   sum_{j=L}^{k} f(j) = int_L^k f + (f(L) + f(k)) / 2
//                        + sum_{m=1}^{M-1} B_2m / (2m)! (f^(2m-1)(k) - f^(2m-1)(L)) + R_M,
//   |R_M| <= 2 zeta(2M) / (2 pi)^(2M) int_L^k |f^(2M)|,
// the derivatives of f from those of phi (Faa di Bruno's recurrence), and
// |f^(2M)(x)| <= (2M)! max |f| / r^(2M) on the circle of radius r about x
// (Cauchy), bounded panel by panel on a disc that holds every such circle.
// The terms below L sum to at most f(L) rho / (1 - rho), rho the bound of
// the ratio of neighbouring terms below L (as the direct sums drop them,
// accurate_tails.cpp).
//
// The integral.  Panels from k downward, each with 32 Gauss-Legendre nodes,
// long enough that ln f falls by about 40 over one (as judged from phi' and
// phi'' at its upper end), shortened until its bound holds: for f analytic
// inside the Bernstein ellipse E_rho of the panel [c - h, c + h] with
// |f| <= Mf there, the error is at most
//   h 64 Mf / (15 (rho^2 - 1) rho^62)
// (the classical bound for analytic integrands: rho^-2n for the rule of
// n + 1 nodes), at the best rho of a short list.  The nodes are taken on
// the grid of ulp(n), where n - x is exact for the log mass, and the offset
// r to the true node (below an ulp of the node, up to 1 at 2^53) is added
// to ln f by its expansion to third order at the node (the terms of second
// and third order where bounds of phi'' and phi''' over the panel do not
// put them below 2^-60), what is left below r^4 phi''''(node) / 24.  The
// derivatives are formed at the node itself: an expansion about the
// panel's centre loses too much where the higher derivatives are large,
// near an end, and even the term in r^2 is systematic, of one sign at
// every node.  Panels go on until the terms below the last one cannot
// matter.
//
// The bound.  The quadrature's bound, R_M at the least M from 2 to 8 that
// meets its share, and the dropped terms, together at most half of
// tol max(1, |ln P|) of the P found, or the case is refused.  What is left
// is rounding: a few units in the last place of each log mass, as in the
// direct sums.
#include "accurate_smooth.h"
#include "accurate.h"
#include "accurate_exact.h"

#include <R.h>
#include <Rmath.h>
#include <cmath>
#undef beta

namespace {

using korvex_exact::dd;
using korvex_exact::two_prod;
using korvex_exact::two_sum;

// Half of the 32-point Gauss-Legendre rule on [0, 1]: nodes s (as s_hi +
// s_lo, 256-bit values rounded twice) below 1/2, the other half being
// 1 - s, and the weights, which sum to 1 over both halves.
struct gl_node {
    double s_hi, s_lo, w;
};
constexpr int gl_pairs = 16;
// 2n for the rule of n + 1 nodes, the power of rho in the bound.
constexpr double gl_rho_power = 62;
const gl_node gl[gl_pairs] = {
    {0.0013680690752592183, -8.6732213649418382e-20, 0.0035093050047350482},
    {0.0071942442273658326, -2.7112922617332357e-19, 0.0081371973654528352},
    {0.017618872206246784, 3.7312491947076998e-19, 0.012696032654631029},
    {0.032546962031130153, 2.6774275953244131e-18, 0.017136931456510716},
    {0.051839422116973941, -2.5179208397701926e-18, 0.021417949011113342},
    {0.075316193133715015, 1.4844090390654518e-19, 0.025499029631188087},
    {0.10275810201602879, 3.1721929540464567e-18, 0.029342046739267772},
    {0.13390894062985517, -1.2293451402391986e-17, 0.032911111388180925},
    {0.16847786653489241, -1.2530180861888759e-17, 0.036172897054424252},
    {0.20614212137961885, -1.2374348887254693e-17, 0.039096947893535156},
    {0.24655004553388529, 1.2451246488649882e-17, 0.041655962113473374},
    {0.28932436193468231, 2.1421069324473672e-17, 0.043826046502201906},
    {0.33406569885893617, 8.6612562539711432e-18, 0.045586939347881945},
    {0.38035631887393145, 8.9442993028453223e-18, 0.046922199540402283},
    {0.42776401920860174, 1.0929549148850872e-17, 0.04781936003963743},
    {0.47584616715613082, 2.4827323060543084e-17, 0.048270044257363899}};

// The fall of ln f aimed at over one panel, the most panels, and the
// largest M of the corrections.
constexpr double panel_fall = 40;
constexpr int max_panels = 24;
constexpr int max_order = 8;
constexpr int max_deriv = 2 * max_order - 1;
// Where the asymptotic series of the polygamma functions are used.
constexpr double least_argument = 256;

const double ln_2pi = 1.8378770664093454836;

// k! for k = 0 .. 24.
struct factorials {
    double v[25];
    constexpr factorials() : v()
    {
        v[0] = 1;
        for (int i = 1; i < 25; ++i) v[i] = v[i - 1] * i;
    }
};
constexpr factorials fact;

// B_2k for k = 1 .. 4, and B_2m / (2m)! for m = 1 .. 7.
const double bernoulli[4] = {1.0 / 6, -1.0 / 30, 1.0 / 42, -1.0 / 30};
const double em_coef[7] = {1.0 / 12,       -1.0 / 720,           1.0 / 30240,
                           -1.0 / 1209600, 1.0 / 47900160,       -691.0 / 1307674368000.0,
                           1.0 / 74724249600.0};

// psi(z) - ln z for z >= least_argument: -1/(2z) - sum of B_2k / (2k z^2k),
// k = 1 .. 4; the first term left out is below 1e-20 of the last kept.
inline double psi_rest(double z)
{
    const double w = 1 / (z * z);
    return -0.5 / z - w * (1.0 / 12 - w * (1.0 / 120 - w * (1.0 / 252 - w * (1.0 / 240))));
}

// psi_m(z) (-1)^(m+1) - (m - 1)! z^-m for m >= 1: m! / (2 z^(m+1)) + sum of
// B_2k (2k + m - 1)! / ((2k)! z^(2k+m)), k = 1 .. 4.
inline double psim_rest(int m, double z)
{
    const double w = 1 / (z * z);
    double s = 0;
    for (int k = 4; k >= 1; --k)
        s = (s + bernoulli[k - 1] * fact.v[2 * k + m - 1] / fact.v[2 * k]) * w;
    return (fact.v[m] / (2 * z) + s) * std::pow(z, -m);
}

// psi_m(v + gap) - psi_m(v) for gap >= 0, u = v + gap as rounded.
inline double psi_gap(int m, double u, double v, double gap)
{
    if (m == 0) return std::log1p(gap / v) + (psi_rest(u) - psi_rest(v));
    const double lead = fact.v[m - 1] * std::pow(v, -m) * std::expm1(-m * std::log1p(gap / v));
    const double d = lead + (psim_rest(m, u) - psim_rest(m, v));
    return m % 2 == 1 ? d : -d;
}

struct law {
    double n, a, b;
};

// phi'(x) .. phi^(J)(x) in d[1 .. J], and the sizes of the two brackets of
// phi' (for the slack of the bounds).
struct derivs {
    double d[max_deriv + 1];
    double scale;
};
bool derivatives(const law &L, double x, int J, derivs *out)
{
    const double y = L.n - x;
    const double v1 = x + 1, v2 = y + 1, u1 = x + L.a, u2 = y + L.b;
    if (!(v1 >= least_argument && v2 >= least_argument)) return false;
    for (int j = 1; j <= J; ++j) {
        const double l1 = psi_gap(j - 1, u1, v1, L.a - 1), l2 = psi_gap(j - 1, u2, v2, L.b - 1);
        out->d[j] = j % 2 == 1 ? l1 - l2 : l1 + l2;
        if (j == 1) out->scale = std::fabs(l1) + std::fabs(l2);
    }
    return true;
}

// A bound on |psi_2(u) - psi_2(v)|, Re u >= Re v >= X over the region, gap = u - v.
inline double bracket3(double X, double gap)
{
    const double each = 2 / (X * X) * (1 + 2 / X);
    const double by_gap = 2 * gap / (X * X * X) * (1 + 3 / X);
    return each < by_gap ? each : by_gap;
}

// The same for psi_1 (|psi_1(z)| <= X^-1 (1 + 1/X), |psi_2(z)| <= X^-2 (1 + 2/X)).
inline double bracket2(double X, double gap)
{
    const double each = 2 / X * (1 + 1 / X);
    const double by_gap = gap / (X * X) * (1 + 2 / X);
    return each < by_gap ? each : by_gap;
}

// ln of a bound on |f| over the ellipse c + A cos t + i Bi sin t (Bi <= A;
// the disc of radius A when Bi = A), lc = ln f(c) and d the derivatives at c;
// +Inf where the region comes within 1 of the poles.
double region_log_max(const law &L, double c, double lc, const derivs &d, double A, double Bi)
{
    const double X1 = (c + 1) - A, X2 = ((L.n - c) + 1) - A;
    if (!(X1 >= 1 && X2 >= 1)) return R_PosInf;
    const double T3 = bracket3(X1, L.a - 1) + bracket3(X2, L.b - 1);
    const double p1 = d.d[1], p2 = d.d[2];
    // Re(p1 w + p2 w^2 / 2) at w = A t + i Bi sqrt(1 - t^2): a quadratic in t.
    auto q = [&](double t) {
        return p1 * A * t + 0.5 * p2 * (A * A * t * t - Bi * Bi * (1 - t * t));
    };
    double m = q(1) > q(-1) ? q(1) : q(-1);
    const double den = p2 * (A * A + Bi * Bi);
    if (den < 0) {
        const double ts = -p1 * A / den;
        if (ts > -1 && ts < 1 && q(ts) > m) m = q(ts);
    }
    // Slack for the rounding of lc, p1 and p2 (each good to well below 1e-13
    // of the sizes named here).
    const double slack = 1e-6 + 1e-13 * (std::fabs(lc) + A * d.scale + A * A * std::fabs(p2));
    return lc + m + T3 * A * A * A / 6 + slack;
}

// ln of the bound on the Gauss-Legendre error over [c - h, c + h], at the
// best rho of a short list.
double quadrature_log_bound(const law &L, double c, double lc, const derivs &d, double h)
{
    static const double rhos[] = {1.5, 2, 2.5, 3, 4, 5, 6, 8, 10, 13, 16, 20, 25, 32, 40};
    double best = R_PosInf;
    for (double rho : rhos) {
        const double A = 0.5 * h * (rho + 1 / rho), Bi = 0.5 * h * (rho - 1 / rho);
        const double m = region_log_max(L, c, lc, d, A, Bi);
        const double lb =
            std::log(h * (64.0 / 15) / (rho * rho - 1)) - gl_rho_power * std::log(rho) + m;
        if (lb < best) best = lb;
    }
    return best;
}

// The length of the panel below x at which ln f falls by about panel_fall
// on its second-order expansion (p1 = phi'(x), p2 = phi''(x) < 0), even.
inline double panel_length(double p1, double p2)
{
    const double w = 2 * panel_fall / (p1 + std::sqrt(p1 * p1 - 2 * p2 * panel_fall));
    return 2 * korvex_whole(0.5 * w);
}

// f^(j) / f for j = 0 .. J from phi' .. phi^(J).
void mass_derivatives(const derivs &d, int J, double *g)
{
    g[0] = 1;
    for (int j = 0; j < J; ++j) {
        double s = 0, binom = 1;
        for (int i = 0; i <= j; ++i) {
            s += binom * d.d[i + 1] * g[j - i];
            binom = binom * (j - i) / (i + 1);
        }
        g[j + 1] = s;
    }
}

// The bound rho of the ratio f(j - 1) / f(j) for j <= L (as in the direct
// sums' drop): rho / (1 - rho), or -1 without a bound.
inline double drop_factor(const law &L, double x)
{
    const double A = ((L.n - x) + L.b) / ((L.n - x) + 1), C = x / ((x - 1) + L.a);
    const double rho = (A > 1 ? A : 1) * C;
    return rho < 1 ? rho / (1 - rho) : -1;
}

// What a panel keeps for the bound of R_M: ln of its length, and for r = h
// and r = h / 2, ln r and ln max |f| on the disc of radius h + r about its
// centre (relative to f(k)).
struct panel_note {
    double lw, lr[2], lm[2];
};

}  // namespace

bool korvex_smooth_fits(double n, double a, double b, double k)
{
    if (!(a >= 1 && b >= 1 && k >= 1 && k < n)) return false;
    derivs d;
    if (!derivatives({n, a, b}, k, 2, &d) || !(d.d[2] < 0)) return false;
    const double w = panel_length(d.d[1], d.d[2]);
    return w >= 64 && k >= 2 * w && n - k >= w;
}

bool korvex_smooth_lower(double n, double a, double b, double k, double tol, smooth_value *v)
{
    v->lp = NAN;
    v->bound = R_PosInf;
    v->masses = 0;
    v->panels = 0;
    v->order = 0;
    if (!(a >= 1 && b >= 1 && k >= 1 && k < n && k == korvex_whole(k))) return false;
    const law L = {n, a, b};
    derivs dk;
    if (!derivatives(L, k, max_deriv, &dk) || !(dk.d[2] < 0)) return false;
    const double lk = korvex_log_mass(k, n, a, b);
    v->masses = 1;
    if (!std::isfinite(lk)) return false;
    // P / f(k) roughly, from the second-order expansion at k, for the shares
    // of the bound (the test at the end is on the P found).
    const double sig = 1 / std::sqrt(-dk.d[2]), u = dk.d[1] * sig;
    double lest = u > 30 ? -std::log(dk.d[1])
                         : std::log(sig) + 0.5 * ln_2pi + 0.5 * u * u + Rf_pnorm5(-u, 0, 1, 1, 1);
    if (!(lest > 0)) lest = 0;
    const double lest_p = lk + lest;
    const double lT = std::log(0.25 * tol * (std::fabs(lest_p) > 1 ? std::fabs(lest_p) : 1)) + lest;
    if (!std::isfinite(lT)) return false;
    // The grid on which n - x is exact: ulp(n).
    int e2;
    std::frexp(n, &e2);
    const double grid = std::ldexp(1.0, e2 - 53);

    panel_note notes[max_panels];
    double sum = 0, comp = 0, quad = 0;  // the integral and the quadrature's bound, over f(k)
    double xr = k;
    derivs dr = dk;
    double lL = NAN, drop = NAN;
    int np = 0;
    for (;; ++np) {
        if (np == max_panels) return false;
        const double lbudget = lT - (np + 2) * M_LN2;
        double w = panel_length(dr.d[1], dr.d[2]);
        double c = NAN, lc = NAN, lq = R_PosInf;
        derivs dc;
        for (int t = 0; t < 12 && w >= 2; ++t, w = 2 * korvex_whole(0.35 * w)) {
            if (!(xr - w >= 1)) continue;
            c = xr - 0.5 * w;
            if (!derivatives(L, c, 2, &dc)) continue;
            lc = korvex_log_mass(c, n, a, b) - lk;
            ++v->masses;
            lq = quadrature_log_bound(L, c, lc, dc, 0.5 * w);
            if (lq <= lbudget) break;
        }
        if (!(lq <= lbudget)) return false;
        const double lo = xr - w, h = 0.5 * w;
        // Bounds of |phi''| and |phi'''| over the panel, for the order of
        // each node's offset term: a term below 2^-60 is left out.
        const double X1 = lo, X2 = n - xr;  // (a node may round past an end)
        const double bound2 = bracket2(X1, a - 1) + bracket2(X2, b - 1);
        const double bound3 = bracket3(X1, a - 1) + bracket3(X2, b - 1);
        double ps = 0;
        for (int j = 0; j < gl_pairs; ++j) {
            const dd p = two_prod(w, gl[j].s_hi);
            const double ep = p.lo + w * gl[j].s_lo;
            for (int side = 0; side < 2; ++side) {
                // The node lo + w s or xr - w s: its double sx.hi and the
                // rest, then moved onto the grid.
                const dd sx = side == 0 ? two_sum(lo, p.hi) : two_sum(xr, -p.hi);
                const double rest = side == 0 ? sx.lo + ep : sx.lo - ep;
                const double xq = std::nearbyint(sx.hi / grid) * grid;
                const double r = (sx.hi - xq) + rest;  // the node is xq + r
                const double r2 = r * r;
                const int order =
                    r2 * bound2 <= 0x1p-60 ? 1 : r2 * std::fabs(r) * bound3 <= 0x1p-60 ? 2 : 3;
                derivs dq;
                if (!derivatives(L, xq, order, &dq)) return false;
                double corr = dq.d[1];
                if (order >= 2)
                    corr += r * (0.5 * dq.d[2] + (order == 3 ? r * (dq.d[3] / 6) : 0));
                const double lf = (korvex_log_mass(xq, n, a, b) - lk) + r * corr;
                ps += gl[j].w * std::exp(lf);
            }
        }
        v->masses += 2 * gl_pairs;
        const double pi = w * ps;
        const double ts = sum + pi;
        comp += std::fabs(sum) >= std::fabs(pi) ? (sum - ts) + pi : (pi - ts) + sum;
        sum = ts;
        quad += std::exp(lq);
        panel_note &note = notes[np];
        note.lw = std::log(w);
        for (int i = 0; i < 2; ++i) {
            const double r = i == 0 ? h : 0.5 * h;
            note.lr[i] = std::log(r);
            note.lm[i] = region_log_max(L, c, lc, dc, h + r, h + r);
        }
        // The panel's lower end: the next one's upper end, or L.
        if (!derivatives(L, lo, 3, &dr)) return false;
        const double llo = korvex_log_mass(lo, n, a, b) - lk;
        ++v->masses;
        const double df = drop_factor(L, lo);
        if (df >= 0 && llo + std::log(df) <= lT - 3 * M_LN2) {
            lL = llo;
            drop = std::exp(llo) * df;
            xr = lo;
            ++np;
            break;
        }
        xr = lo;
    }
    v->panels = np;
    // R_M: the least M whose bound meets its share.
    int M = 0;
    double rem = R_PosInf;
    for (int m = 2; m <= max_order; ++m) {
        // 2 zeta(2m) (2m)! / (2 pi)^(2m), zeta(2m) <= zeta(4) < 1.0824.
        const double lc_m = std::log(2 * 1.0824 * fact.v[2 * m]) - 2 * m * ln_2pi;
        double tot = 0;
        for (int i = 0; i < np; ++i) {
            const double l0 = notes[i].lw + notes[i].lm[0] - 2 * m * notes[i].lr[0];
            const double l1 = notes[i].lw + notes[i].lm[1] - 2 * m * notes[i].lr[1];
            tot += std::exp(lc_m + (l0 < l1 ? l0 : l1));
        }
        if (tot <= std::exp(lT - 2 * M_LN2)) {
            M = m;
            rem = tot;
            break;
        }
    }
    if (M == 0) return false;
    v->order = M;
    // The end corrections at k and at L (relative to f(k)).
    derivs dL;
    if (!derivatives(L, xr, 2 * M - 3, &dL)) return false;
    double gk[max_deriv + 1], gL[max_deriv + 1];
    mass_derivatives(dk, 2 * M - 3, gk);
    mass_derivatives(dL, 2 * M - 3, gL);
    const double fL = std::exp(lL);
    double ends = 0.5 * (1 + fL);
    for (int m = M - 1; m >= 1; --m) ends += em_coef[m - 1] * (gk[2 * m - 1] - fL * gL[2 * m - 1]);
    const double S = (sum + ends) + comp;
    const double E = quad + rem + drop;
    v->lp = lk + std::log(S);
    v->bound = E / S;
    const double scale = std::fabs(v->lp) > 1 ? std::fabs(v->lp) : 1;
    return S > 0 && E <= 0.5 * tol * scale * S;
}

// A test hook: for each case, ln P(Y <= k), the bound, the log masses
// formed, the panels, M, and whether the bound held at tol.
#include "test_hooks.h"
extern "C" SEXP korvex_smooth_call(SEXP k, SEXP n, SEXP a, SEXP b, SEXP tol)
{
    const R_xlen_t m = hook_cases(k, n, a, b, tol);
    SEXP res = PROTECT(Rf_allocMatrix(REALSXP, m, 6));
    double *r = REAL(res);
    for (R_xlen_t i = 0; i < m; ++i) {
        smooth_value v;
        const bool ok =
            korvex_smooth_lower(REAL(n)[i], REAL(a)[i], REAL(b)[i], REAL(k)[i], REAL(tol)[0], &v);
        r[i] = v.lp;
        r[i + m] = v.bound;
        r[i + 2 * m] = v.masses;
        r[i + 3 * m] = v.panels;
        r[i + 4 * m] = v.order;
        r[i + 5 * m] = ok;
    }
    UNPROTECT(1);
    return res;
}
