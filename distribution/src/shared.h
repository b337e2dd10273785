// shared.h: what both tiers of Morvane use.
//
// The library has two tiers.  The running-sum tier (running.h, running_*)
// is behind the .C entry points and the scalar functions that compiled
// callers reach through inst/include/Morvane.h: each value is fixed to the
// last bit by its running sum.  The accurate tier (accurate.h, accurate_*)
// is behind R's d/p/qkorvex: log-scale masses and tails summed directly.
// Both use the Hald approximation and its quantile search (shared_*), the
// rule that says which parameters the sums can take, and one cyclic reader
// of recycled arguments.
//
// Every header of the library includes this one first.
#ifndef MORVANE_SHARED_H
#define MORVANE_SHARED_H

// Every result is fixed to the last bit by the order and grouping of its
// operations, so no compiler may fuse a multiply and an add into one rounding.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <Morvane.h>  // the method codes and the callable types other packages see

#include <cmath>

// The parameters whose distribution the accurate tier sums: a size that is
// a whole number in [0, 2^53] (past 2^53 counts are no longer exact in a
// double) and both shapes positive and finite.  False for any NaN.
inline bool korvex_summable(double n, double alpha, double beta)
{
    return n >= 0 && n <= 0x1p53 && n == std::floor(n) && alpha > 0 && beta > 0 &&
           std::isfinite(alpha) && std::isfinite(beta);
}

// Reads three vectors (size, alpha, beta) cyclically, each from its own
// length (at least 1), one case at a time: n(), a() and b() are the values
// of the current case, next() moves on to the next one.
template <typename Index>
struct korvex_cycle {
    const double *n_, *a_, *b_;
    Index ln, la, lb, in, ia, ib;
    double n() const { return n_[in]; }
    double a() const { return a_[ia]; }
    double b() const { return b_[ib]; }
    void next()
    {
        if (++in == ln) in = 0;
        if (++ia == la) ia = 0;
        if (++ib == lb) ib = 0;
    }
};

template <typename Index>
inline korvex_cycle<Index> korvex_cycle_of(const double *n, Index ln, const double *a, Index la,
                                           const double *b, Index lb)
{
    korvex_cycle<Index> c = {n, a, b, ln, la, lb, 0, 0, 0};
    return c;
}

extern "C" {
// Hald approximation of P(X <= x): I_t(alpha, beta) + first-order term, t = x / n
// (shared_hald.cpp).
double _p_korvex_hald(double x, double n, double alpha, double beta);
}

// The quantile of the Hald approximation by a bracketing secant and
// bisection search over a continuous count, rounded down (lower tail) or up
// (upper) (shared_hald_search.cpp).  In *status korvex_hald_converged when
// the search met its tolerance or its bracket width, or else the iteration
// count at which it stopped (0 when maxiter <= 0, maxiter when the search
// stops changing).  The scalar _q_korvex_hald prints that count; R's
// qkorvex counts the searches that stopped so.
constexpr int korvex_hald_converged = -1;
double korvex_hald_search(double p, double n, double alpha, double beta, int lower_tail,
                          int maxiter, double tol, int *status);

#endif
