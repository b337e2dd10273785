// accurate_mass.cpp: the beta-binomial log mass of the accurate tier, accurate to a few units in the last
// place of ln f for every size up to 2^53 and shapes from tiny to huge.
//
// With x = k, y = n - k, a = alpha, b = beta, s = a + b, u = x + a, v = y + b
// (u + v = n + s = N) and the Stirling remainder
//   sigma(z) = lgamma(z) - [ln sqrt(2 pi) + (z - 1/2) ln z - z]  (~ 1 / (12 z)),
// the nine lgamma values of ln f = ln choose(n, x) + ln B(u, v) - ln B(a, b)
// regroup, for x, y > 0, into
//   ln f = 1/2 ln(n N a b / (2 pi x y u v s))
//        - [bd0(x, x + d) + bd0(y, y - d) + bd0(a, a - d) + bd0(b, b + d)]
//        + sigma(n) - sigma(x) - sigma(y) + sigma(u) + sigma(v)
//        - sigma(N) - sigma(a) - sigma(b) + sigma(s),
// where bd0(x, M) = x ln(x / M) + M - x >= 0 (Loader's deviance) and
//   d = (n a - x s) / N
// is the distance of k from its conditional mean: x + d = n u / N,
// a - d = s u / N, and so on.  The bracket is n KL(x/n || u/N) +
// s KL(a/s || u/N): the large z ln z terms of the lgamma values cancel
// there analytically, and what is left is a sum of non-negative terms, each
// computed to its own relative accuracy.  Nothing of size n ln n is ever
// formed, so the absolute error in ln f stays a few ulps of its own size.
//
// At x = 0 (or y = 0) the choose term is 0 and the lgamma terms of x and u - a
// vanish: the half-log line and the remainders lose those terms, and
// bd0(0, M) = M.  There the log mass can lie near 0 (a shape tiny against
// the other, or against the size); where the result is above -1 it is taken
// instead from the sum of the logs of the mass's factors (end_log_mass),
// which is accurate relative to its own size.
#include "accurate.h"
#include "accurate_exact.h"

#include <R.h>
#include <Rmath.h>
#include <cmath>
#undef beta  // Rmath's beta function; here beta is always the shape parameter

namespace {

const double ln_sqrt_2pi = 0.918938533204672741780329736406;

// sigma(k) for the whole numbers k = 1, ..., 14, to the last bit (computed
// once at 256 bits).
const double sigma_whole[15] = {
    0,
    0.081061466795327258220, 0.041340695955409294094, 0.027677925684998339149,
    0.020790672103765093112, 0.016644691189821192163, 0.013876128823070747999,
    0.011896709945891770095, 0.010411265261972096497, 0.0092554621827127329177,
    0.0083305634333628712565, 0.0075736754879518407950, 0.0069428401072095298657,
    0.0064089941880042070684, 0.0059513701127588477356};

// The Stirling remainder sigma(z), z > 0.  From 15 on by its asymptotic
// series, sum of B(2i) / (2i (2i - 1) z^(2i - 1)) for i = 1..7, whose first
// omitted term is below 7e-20 there; below 15 by the table at whole numbers
// and as the lgamma difference otherwise, where every term is below 30 in
// size and the difference loses nothing that matters at our accuracy (the
// C library's lgamma is as accurate there as R's and faster, bench/README.md).
inline double sigma(double z)
{
    if (z >= 15) {
        const double w = 1 / (z * z);
        return (1.0 / 12 +
                w * (-1.0 / 360 +
                     w * (1.0 / 1260 +
                          w * (-1.0 / 1680 +
                               w * (1.0 / 1188 + w * (-691.0 / 360360 + w * (1.0 / 156))))))) /
               z;
    }
    if (z >= 1 && z == std::floor(z)) return sigma_whole[(int) z];
    return std::lgamma(z) - (ln_sqrt_2pi + (z - 0.5) * std::log(z) - z);
}

// 1 / (2i + 1), i = 0..59, for the series of bd0.
struct odd_reciprocals {
    double v[60];
    constexpr odd_reciprocals() : v()
    {
        for (int i = 0; i < 60; ++i) v[i] = 1.0 / (2 * i + 1);
    }
};
constexpr odd_reciprocals odd_inv;

// bd0(x, M) = x ln(x / M) + M - x, given M and delta = M - x separately (each
// to its own relative accuracy; delta is not formed as a difference).  With
// v = (x - M) / (x + M) = -delta / (x + M):
//  - |v| >= 1/2: the direct form x ln(x / M) + delta, which cancels by less
//    than one digit there (x / M also given as (x / c) num / den, for the
//    shapes so small that M itself underflows);
//  - |delta| <= 16: delta - x log1p(delta / x), which cancels, but whose
//    error stays below a few ulps of 16, 1e-14 at most, in absolute terms;
//  - otherwise the series
//      bd0 = v (x - M) + 2 x (v^3 / 3 + v^5 / 5 + ...),
//    whose first term is v^2 (x + M) >= 0 and dominates the rest.
inline double bd0(double x, double M, double delta, double c, double num, double den)
{
    if (x == 0) return M;
    const double v = -delta / (x + M);
    if (!(std::fabs(v) < 0.5)) {
        // x / M = (x / c) num / den: with shapes near the least double, M
        // (and num / den) can underflow or overflow where that ratio does not.
        if (M > 0x1p-1000 && x > 0x1p-1000) return x * std::log(x / M) + delta;
        return x * ((std::log(x / c) + std::log(num)) - std::log(den)) + delta;
    }
    if (std::fabs(delta) <= 16) return delta - x * std::log1p(delta / x);
    const double v2 = v * v;
    double t = 2 * x * v;  // 2 x v^(2i + 1) in turn
    double s = 0;
    for (int i = 1; i < 60; ++i) {
        t *= v2;
        const double s_new = s + t * odd_inv.v[i];
        if (s_new == s) break;
        s = s_new;
    }
    return -delta * v + s;
}


// ln(p / q) for 0 < p <= q, also where p / q underflows (a shape near the
// least double against a count).
inline double log_ratio(double p, double q)
{
    const double r = p / q;
    return r > 0x1p-1000 ? std::log(r) : std::log(p) - std::log(q);
}

// phi(w) = (1 - w) log1p(-w) + w = sum over k >= 2 of w^k / (k (k - 1)), for
// 0 <= w < 1: by its series below 1/4 (terms falling by w, 27 of them to
// 2^-54), directly above, where the cancellation costs at most a few bits
// of a value of size w^2 / 2.
inline double phi(double w)
{
    if (w >= 0.25) return (1 - w) * std::log1p(-w) + w;
    double t = w, s = 0;
    for (int k = 2; k < 40; ++k) {
        t *= w;
        const double s_new = s + t / ((double) k * (k - 1));
        if (s_new == s) break;
        s = s_new;
    }
    return s;
}

// (z - a)^-m - z^-m for z > a >= 0, to its own relative accuracy: with
// w = a / z, z^-m expm1(-m log1p(-w)).
inline double power_gap(double z, double w, int m)
{
    return std::expm1(-m * std::log1p(-w)) / std::pow(z, m);
}

// The log mass at an end, ln f(0) for (n, a, b), where it lies close to 0
// and the general form's pieces, each of size about 1, leave only absolute
// accuracy.  From the definition, for whole n >= 1,
//   ln f(0) = sum over i = 0 .. n - 1 of g(i),  g(t) = log1p(-a / (s + t)),
// every term negative.  The first end_direct terms are summed as they are
// (compensated); the rest, where z = s + t >= end_direct, by Euler-Maclaurin:
//   sum_{i=M}^{n-1} g(i) = int_M^n g + (g(M) - g(n)) / 2
//                          + sum_{k=1}^{4} B_2k / (2k)! (g^(2k-1)(n) - g^(2k-1)(M)),
// with g^(m)(t) = (-1)^(m-1) (m-1)! ((z - a)^-m - z^-m) and
//   int_M^n g = -a log1p((n - M) / (s + M)) + [z phi(a / z)] from s + M to s + n.
// The first term left out is below 1e-3 z^-9 |g'| of the sum's own size: far
// below an ulp for z >= 128.  The leading parts all have the sign of the
// sum, so it is accurate relative to its own size, however near 0.
constexpr double end_direct = 128;

double end_log_mass(double n, double a, double b)
{
    const double s = a + b;
    const double M = n < end_direct ? n : end_direct;
    double sum = 0, comp = 0;
    for (double i = 0; i < M; ++i) {
        const double g = std::log1p(-a / (s + i));
        const double t = sum + g;
        comp += std::fabs(sum) >= std::fabs(g) ? (sum - t) + g : (g - t) + sum;
        sum = t;
    }
    if (n > M) {
        const double z1 = s + M, z2 = s + n, w1 = a / z1, w2 = a / z2;
        // B_2k / (2k)! (2k - 2)! (-1)^(2k - 2) for k = 1..4.
        const double c[4] = {1.0 / 12, -2.0 / 720, 24.0 / 30240, -720.0 / 1209600};
        double em = 0;
        for (int k = 3; k >= 0; --k) {
            const int m = 2 * k + 1;
            em += c[k] * (power_gap(z2, w2, m) - power_gap(z1, w1, m));
        }
        const double g1 = std::log1p(-w1), g2 = std::log1p(-w2);
        const double tail = ((-a * std::log1p((n - M) / z1) + (z2 * phi(w2) - z1 * phi(w1))) +
                             (g1 - g2) * 0.5) +
                            em;
        const double t = sum + tail;
        comp += std::fabs(sum) >= std::fabs(tail) ? (sum - t) + tail : (tail - t) + sum;
        sum = t;
    }
    return sum + comp;
}

}  // namespace

double korvex_log_mass(double x, double n, double alpha, double beta)
{
    if (std::isnan(x) || std::isnan(n) || std::isnan(alpha) || std::isnan(beta))
        return x + n + alpha + beta;
    if (x < 0 || x > n) return R_NegInf;
    const double y = n - x;
    if (n == 0) return 0;

    // Shapes past 2^900 are scaled by 2^-200 (exactly) for the products of d,
    // which then cannot overflow; d itself is a ratio and does not change.
    const double c = (alpha > 0x1p900 || beta > 0x1p900) ? 0x1p-200 : 1.0;
    const double a = alpha, b = beta;
    const korvex_exact::dd s2 = korvex_exact::two_sum(a * c, b * c);
    const double s_hi = s2.hi, s_lo = s2.lo;
    const double s = a + b;
    const double N = n + s;
    const double u = x + a, v = y + b;

    // d = (n a - x s) / N with the numerator free of rounding in its
    // products: n a = p1 + e1 and x s_hi = p2 + e2 exactly (fused products).
    const double ac = a * c;
    const double p1 = n * ac, e1 = std::fma(n, ac, -p1);
    const double p2 = x * s_hi, e2 = std::fma(x, s_hi, -p2);
    const double d = ((p1 - p2) + ((e1 - e2) - x * s_lo)) / (N * c);

    // The four means, each as a product of a count and a ratio below 1.
    const double pu = u / N, pv = v / N;
    // x / (n pu) = (x / n) N / u, and so on for the other three.
    const double B = bd0(x, n * pu, d, n, N, u) + bd0(y, n * pv, -d, n, N, v) +
                     bd0(a, s * pu, -d, s, N, u) + bd0(b, s * pv, d, s, N, v);

    double H, S;
    if (x == 0) {
        H = 0.5 * (std::log(N / v) + log_ratio(b, s));
        S = ((sigma(s) - sigma(b)) + sigma(v)) - sigma(N);
    } else if (y == 0) {
        H = 0.5 * (std::log(N / u) + log_ratio(a, s));
        S = ((sigma(s) - sigma(a)) + sigma(u)) - sigma(N);
    } else {
        // The product of the ratios where it and its shape factor are normal
        // (a subnormal factor would carry only a few digits), else the logs.
        const double r2 = (a / s) * (b / v);
        const double r = ((n / x) * (N / u)) * r2 / y;
        if (r2 > 0x1p-1000 && r > 0x1p-1000 && r < 0x1p1000)
            H = 0.5 * std::log(r) - ln_sqrt_2pi;
        else
            H = 0.5 * (std::log(n / x) + std::log(N / u) + log_ratio(a, s) + log_ratio(b, v) -
                       std::log(y)) -
                ln_sqrt_2pi;
        S = (((sigma(n) - sigma(x)) - sigma(y)) + ((sigma(u) + sigma(v)) - sigma(N))) +
            ((sigma(s) - sigma(a)) - sigma(b));
    }
    const double lf = (H + S) - B;
    // Near 0 only at an end (an inner mass is at most 1/2 once n >= 2).
    if (lf > -1 && (x == 0 || y == 0)) return x == 0 ? end_log_mass(n, a, b) : end_log_mass(n, b, a);
    return lf;
}

// The log mass for compiled callers: ln f(x) for a whole x in [0, n], -Inf
// outside [0, n], NaN for a NaN argument; a fractional x in (0, n) gives the
// gamma-function interpolation.
extern "C" double _d_korvex_log(double x, double n, double alpha, double beta)
{
    return korvex_log_mass(x, n, alpha, beta);
}
