// running_entry.cpp: the .C entry points and the scalar distribution and
// quantile functions of the running-sum tier.
//
// The entry points settle the tail and the end point x = n and hand every
// other case to a worker: the exact running sum (MORVANE_METHOD_EXACT) or the
// Hald approximation (any other code).  The upper tail is always 1 minus the lower
// tail of the same method.  Loops check for a user interrupt before each
// element; nothing else here allocates, prints or keeps state between calls.
#include "running.h"
#include "running_walk.h"

#include <R.h>
#include <R_ext/Print.h>
#include <R_ext/Utils.h>

// n, alpha and beta of the element loops, read cyclically.
typedef korvex_cycle<int> cycle;

// One case of the distribution function.  The exact method answers x = n
// itself (lower tail exactly 1, tested first, so n = 0 gives 1 at x = 0) and
// takes every other x, x = 0 included, from the running sum: the lower tail at
// 0 is the mass at 0.  The Hald method keeps the approximation's own end
// values, 0 at x = 0 and 1 at x = n.  The walk w is continued when it already
// walks this distribution and has not passed x, which changes no bit.
static KORVEX_HOT double p_case(korvex_walk *w, double x, double n, double alpha, double beta,
                            bool lower, int method)
{
    if (method == MORVANE_METHOD_EXACT) {
        if (x == n) return lower ? 1 : 0;
        const double v = korvex_cdf_walk(w, x, n, alpha, beta);
        return lower ? v : 1 - v;
    }
    const double v = _p_korvex_hald(x, n, alpha, beta);
    return lower ? v : 1 - v;
}

extern "C" double pkorvex(double x, double n, double alpha, double beta, int lower_tail,
                          int method)
{
    korvex_walk w;
    korvex_walk_reset(&w);
    return p_case(&w, x, n, alpha, beta, lower_tail != 0, method);
}

// The loop behind both distribution-function entry points.  n, alpha and
// beta are read cyclically from their own lengths (do_pkorvex passes the
// count for each), the method codes from lm of them, and case i may write
// its value over x[i], which it has read by then.  Consecutive exact cases of one distribution with x not
// decreasing (the whole distribution function, say) continue one running
// sum: each step adds the terms between the previous x and this one, which
// changes no bit.  With r_ends, x < 0 and x >= n take R's pbinom values.
template <bool r_ends>
static void p_loop(int m, const double *x, cycle c, const int *lower_tail, const int *method,
                   int lm, double *result)
{
    korvex_walk w;
    korvex_walk_reset(&w);
    int im = 0;
    for (int i = 0; i < m; ++i, c.next()) {
        R_CheckUserInterrupt();
        const bool lower = *lower_tail != 0;
        const double xi = x[i];
        if (r_ends && xi < 0)
            result[i] = lower ? 0 : 1;
        else if (r_ends && xi >= c.n())
            result[i] = lower ? 1 : 0;
        else
            result[i] = p_case(&w, xi, c.n(), c.a(), c.b(), lower, method[im]);
        if (++im == lm) im = 0;
    }
}

extern "C" void do_pkorvex(int *count, double *x, double *n, double *alpha, double *beta,
                           int *lower_tail, int *method, double *result)
{
    const int m = *count;
    if (m <= 0) return;
    p_loop<false>(m, x, korvex_cycle_of(n, m, alpha, m, beta, m), lower_tail, method, m, result);
}

// The entry point of R's pkorvex(method = "hald").  x holds `count` cases
// and receives their values in place, so that .C copies one vector of that
// length, not two; n, alpha and beta are recycled from their own lengths
// (each at least 1), so that R need not copy them to full length; one
// method code serves every case; and x < 0 gives 0, x >= n gives 1 in the
// lower tail (1 and 0 in the upper), as pbinom does.
extern "C" void do_pkorvex_recycled(int *count, double *x, double *n, int *len_n,
                                    double *alpha, int *len_alpha, double *beta, int *len_beta,
                                    int *lower_tail, int *method)
{
    const int m = *count;
    if (m <= 0) return;
    p_loop<true>(m, x, korvex_cycle_of(n, *len_n, alpha, *len_alpha, beta, *len_beta), lower_tail,
                 method, 1, x);
}

extern "C" void do_dkorvex(int *count, double *x, double *n, double *alpha, double *beta,
                           double *result)
{
    const int m = *count;
    for (int i = 0; i < m; ++i) {
        R_CheckUserInterrupt();
        result[i] = _d_korvex(x[i], n[i], alpha[i], beta[i]);
    }
}

// The Hald search, with a message on R's error stream when it ends at the limit.
extern "C" double _q_korvex_hald(double p, double n, double alpha, double beta, int lower_tail,
                                 int maxiter, double tol)
{
    int status;
    const double q = korvex_hald_search(p, n, alpha, beta, lower_tail, maxiter, tol, &status);
    if (status != korvex_hald_converged)
        REprintf("\nNo convergence of _q_korvex_continuous after %d iterations", status);
    return q;
}

// One case of the quantile function.  The exact method walks the running
// sum in either tail (see korvex_q_exact_case); the Hald method settles the
// tail inside its search, which gets lower_tail as it came.
static inline double q_case(korvex_walk *w, double *walk_p, double p, double n, double alpha,
                            double beta, int lower_tail, int method, int maxiter, double tol)
{
    if (method == MORVANE_METHOD_EXACT)
        return korvex_q_exact_case(w, walk_p, p, n, alpha, beta, lower_tail != 0);
    return _q_korvex_hald(p, n, alpha, beta, lower_tail, maxiter, tol);
}

extern "C" double qkorvex(double p, double n, double alpha, double beta, int lower_tail,
                          int method, int maxiter, double tol)
{
    korvex_walk w;
    korvex_walk_reset(&w);
    double walk_p = 0;
    return q_case(&w, &walk_p, p, n, alpha, beta, lower_tail, method, maxiter, tol);
}

// The quantile entry point.  Consecutive exact cases of one distribution
// continue one walk while p does not decrease (lower tail) or increase
// (upper tail).
extern "C" void do_qkorvex(int *count, double *p, double *n, double *alpha, double *beta,
                           int *lower_tail, int *method, int *maxiter, double *tol, double *result)
{
    const int m = *count;
    korvex_walk w;
    korvex_walk_reset(&w);
    double walk_p = 0;
    for (int i = 0; i < m; ++i) {
        R_CheckUserInterrupt();
        result[i] = q_case(&w, &walk_p, p[i], n[i], alpha[i], beta[i], *lower_tail, method[i],
                           *maxiter, *tol);
    }
}
