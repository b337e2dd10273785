// entry.cpp: the .C entry points and the scalar distribution function.
//
// The entry points settle the tail and the end point x = n and hand every
// other case to a worker: the exact running sum (MORVANE_METHOD_EXACT) or the
// Hald approximation (any other code).  The upper tail is always 1 minus the lower
// tail of the same method.  Loops check for a user interrupt before each
// element; nothing else here allocates, prints or keeps state between calls.
#include "korvex.h"
#include "walk.h"

#include <R.h>
#include <R_ext/Utils.h>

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
// count for each), and case i may write its value over x[i], which it has
// read by then.  Consecutive exact cases of one distribution with x not
// decreasing (the whole distribution function, say) continue one running
// sum: each step adds the terms between the previous x and this one, which
// changes no bit.  With r_ends, x < 0 and x >= n take R's pbinom values.
template <bool r_ends>
static void p_loop(int m, const double *x, const double *n, int ln, const double *alpha, int la,
                   const double *beta, int lb, const int *lower_tail, const int *method,
                   int lm, double *result)
{
    korvex_walk w;
    korvex_walk_reset(&w);
    int in = 0, ia = 0, ib = 0, im = 0;
    for (int i = 0; i < m; ++i) {
        R_CheckUserInterrupt();
        const bool lower = *lower_tail != 0;
        const double xi = x[i];
        if (r_ends && xi < 0)
            result[i] = lower ? 0 : 1;
        else if (r_ends && xi >= n[in])
            result[i] = lower ? 1 : 0;
        else
            result[i] = p_case(&w, xi, n[in], alpha[ia], beta[ib], lower, method[im]);
        if (++in == ln) in = 0;
        if (++ia == la) ia = 0;
        if (++ib == lb) ib = 0;
        if (++im == lm) im = 0;
    }
}

extern "C" void do_pkorvex(int *count, double *x, double *n, double *alpha, double *beta,
                           int *lower_tail, int *method, double *result)
{
    const int m = *count;
    if (m <= 0) return;
    p_loop<false>(m, x, n, m, alpha, m, beta, m, lower_tail, method, m, result);
}

// The entry point of R's pkorvex.  x holds `count` cases and receives their
// values in place, so that .C copies one vector of that length, not two; n,
// alpha and beta are recycled from their own lengths (each at least 1), so
// that R need not copy them to full length; one method code serves every
// case; and x < 0 gives 0, x >= n gives 1 in the lower tail (1 and 0 in the
// upper), as pbinom does.
extern "C" void do_pkorvex_recycled(int *count, double *x, double *n, int *len_n,
                                    double *alpha, int *len_alpha, double *beta, int *len_beta,
                                    int *lower_tail, int *method)
{
    const int m = *count;
    if (m <= 0) return;
    p_loop<true>(m, x, n, *len_n, alpha, *len_alpha, beta, *len_beta, lower_tail, method, 1, x);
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

// The loop behind both quantile entry points, laid out as p_loop.
// Consecutive exact cases of one distribution continue one walk while p
// does not decrease (lower tail) or increase (upper tail).
static void q_loop(int m, const double *p, const double *n, int ln, const double *alpha, int la,
                   const double *beta, int lb, const int *lower_tail, const int *method, int lm,
                   const int *maxiter, const double *tol, double *result)
{
    korvex_walk w;
    korvex_walk_reset(&w);
    double walk_p = 0;
    int in = 0, ia = 0, ib = 0, im = 0;
    for (int i = 0; i < m; ++i) {
        R_CheckUserInterrupt();
        result[i] = q_case(&w, &walk_p, p[i], n[in], alpha[ia], beta[ib], *lower_tail, method[im],
                           *maxiter, *tol);
        if (++in == ln) in = 0;
        if (++ia == la) ia = 0;
        if (++ib == lb) ib = 0;
        if (++im == lm) im = 0;
    }
}

extern "C" void do_qkorvex(int *count, double *p, double *n, double *alpha, double *beta,
                           int *lower_tail, int *method, int *maxiter, double *tol, double *result)
{
    const int m = *count;
    if (m <= 0) return;
    q_loop(m, p, n, m, alpha, m, beta, m, lower_tail, method, m, maxiter, tol, result);
}

// The entry point of R's qkorvex, laid out as do_pkorvex_recycled: p holds
// `count` cases and receives their quantiles in place; n, alpha and beta are
// recycled from their own lengths; one method code serves every case.
extern "C" void do_qkorvex_recycled(int *count, double *p, double *n, int *len_n, double *alpha,
                                    int *len_alpha, double *beta, int *len_beta, int *lower_tail,
                                    int *method, int *maxiter, double *tol)
{
    const int m = *count;
    if (m <= 0) return;
    q_loop(m, p, n, *len_n, alpha, *len_alpha, beta, *len_beta, lower_tail, method, 1, maxiter, tol,
           p);
}
