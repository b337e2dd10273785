// shared_hald_search.cpp: the quantile of the Hald approximation, by a
// bracketing search over a continuous count; both tiers use it.
//
// The search solves F(x) = target for the approximation F of P(X <= x)
// (target = p in the lower tail, 1 - p in the upper) and rounds its best
// point down (lower tail) or up (upper tail).  It keeps two bracket ends with
// their values, the better one nearer the target.  Each iteration evaluates F
// once: at the secant point, where the line through the two ends reaches the
// target, when that point is finite and nearer the better end than the
// midpoint is (regula falsi near the root), and at the midpoint otherwise,
// which halves the bracket.  It stops when the better value is within `tol`
// of the target, when the bracket is narrower than 0.3 (the rounding to a
// count can no longer change by more than one), or after `maxiter`
// evaluations.  The search reports how it ended; the running-sum tier's
// _q_korvex_hald turns an end at the limit into a message on R's error
// stream, the accurate tier's .Call counts such ends for one warning.
#include "shared.h"

#include <R.h>
#include <cmath>
#include <cstring>

// Bracket state of the search: x_best, f_best, x_other, f_other.
struct bracket {
    double x_best, f_best, x_other, f_other;
};

static bool same_bracket(const bracket &a, const bracket &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The ends: in the lower tail p = 0 gives 0 and p = 1 gives n, in the upper
// tail the other way round, returned as they are (a fractional n is not
// rounded).  A p outside [0, 1] has no quantile and gives NaN.  A NaN p goes
// on to the search, where every comparison with it fails: each step takes
// the midpoint and the search ends by the width test at floor(n) or ceil(n).
double korvex_hald_search(double p, double n, double alpha, double beta, int lower_tail,
                          int maxiter, double tol, int *status)
{
    *status = korvex_hald_converged;
    if (lower_tail) {
        if (p == 0) return 0;
        if (p == 1) return n;
    } else {
        if (p == 0) return n;
        if (p == 1) return 0;
    }
    if (p < 0 || p > 1) return R_NaN;

    const double target = lower_tail ? p : 1 - p;
    // F is exactly 0 at x = 0 and exactly 1 at x = n, so both ends are known
    // without an evaluation; for 0 < target < 1 they bracket the target.
    bracket b = {n, 1, 0, 0};
    int iter = 0;
    if (maxiter <= 0) {
        *status = 0;  // the limit reached before the first iteration
    } else {
        for (;;) {
            const bracket before = b;
            const double x_mid = (b.x_best + b.x_other) * 0.5;
            const double x_sec =
                b.x_best - ((b.x_best - b.x_other) * (b.f_best - target)) / (b.f_best - b.f_other);
            const double x_new =
                std::isfinite(x_sec) && std::fabs(b.x_best - x_sec) < std::fabs(b.x_best - x_mid)
                    ? x_sec
                    : x_mid;
            const double f_new = _p_korvex_hald(x_new, n, alpha, beta);

            // The new point replaces the better end when it lies strictly on
            // the other side of the target from x_other, and x_other
            // otherwise (same side, on the target, or a NaN among them).
            const double d_new = f_new - target, d_other = b.f_other - target;
            if ((d_new < 0 && d_other > 0) || (d_new > 0 && d_other < 0)) {
                b.x_best = x_new;
                b.f_best = f_new;
            } else {
                b.x_other = x_new;
                b.f_other = f_new;
            }
            if (std::fabs(b.f_best - target) > std::fabs(b.f_other - target)) {
                const bracket t = b;
                b.x_best = t.x_other;
                b.f_best = t.f_other;
                b.x_other = t.x_best;
                b.f_other = t.f_best;
            }

            if (std::fabs(b.f_best - target) < tol) break;
            if (std::fabs(b.x_best - b.x_other) < 0.3) break;
            ++iter;
            if (iter >= maxiter) {
                *status = iter;
                break;
            }
            // An iteration that changed nothing would repeat itself, with
            // the same point, value and tests, until the limit: end as the
            // limit would.
            if (same_bracket(b, before)) {
                *status = maxiter;
                break;
            }
        }
    }
    return lower_tail ? std::floor(b.x_best) : std::ceil(b.x_best);
}

