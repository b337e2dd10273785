// entry.cpp: the .C entry points and the scalar distribution function.
//
// The entry points settle the tail and the end point x = n and hand every
// other case to a worker: the exact running sum (method 1) or the Hald
// approximation (any other code).  The upper tail is always 1 minus the lower
// tail of the same method.  Loops check for a user interrupt before each
// element; nothing else here allocates, prints or keeps state between calls.
#include "korvex.h"
#include "terms.h"

#include <R.h>
#include <R_ext/Utils.h>

// One case of the distribution function.  The exact method answers x = n
// itself (lower tail exactly 1, tested first, so n = 0 gives 1 at x = 0) and
// takes every other x, x = 0 included, from the running sum: the lower tail at
// 0 is the mass at 0.  The Hald method keeps the approximation's own end
// values, 0 at x = 0 and 1 at x = n.  The walk w is continued when it already
// walks this distribution and has not passed x, which changes no bit.
static inline double p_case(korvex_walk *w, double x, double n, double alpha, double beta,
                            bool lower, int method)
{
    if (method == 1) {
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

// Consecutive exact cases of one distribution with x not decreasing (the
// whole distribution function, say) continue one running sum: each step
// adds the terms between the previous x and this one.
extern "C" void do_pkorvex(int *count, double *x, double *n, double *alpha, double *beta,
                           int *lower_tail, int *method, double *result)
{
    const int m = *count;
    if (m <= 0) return;
    korvex_walk w;
    korvex_walk_reset(&w);
    for (int i = 0; i < m; ++i) {
        R_CheckUserInterrupt();
        result[i] = p_case(&w, x[i], n[i], alpha[i], beta[i], *lower_tail != 0, method[i]);
    }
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
