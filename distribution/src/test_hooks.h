// test_hooks.h: the argument check shared by the compiled test hooks that
// take cases (k, n, a, b) and one tolerance.
#ifndef MORVANE_TEST_HOOKS_H
#define MORVANE_TEST_HOOKS_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

// The number of cases; an error unless k, n, a and b are double vectors of
// one length and tol is one double.  (Reached only by tests, but never read
// past what it was given.)
inline R_xlen_t hook_cases(SEXP k, SEXP n, SEXP a, SEXP b, SEXP tol)
{
    const bool doubles = TYPEOF(k) == REALSXP && TYPEOF(n) == REALSXP && TYPEOF(a) == REALSXP &&
                         TYPEOF(b) == REALSXP && TYPEOF(tol) == REALSXP;
    const R_xlen_t m = doubles ? XLENGTH(k) : 0;
    if (!doubles || XLENGTH(n) != m || XLENGTH(a) != m || XLENGTH(b) != m || XLENGTH(tol) != 1)
        Rf_error("k, n, a and b must be double vectors of one length, and tol one double");
    return m;
}

#endif
