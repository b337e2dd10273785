// accurate_front.cpp: a helper of R's d/p/q fronts.
//
// pbinom reads a q >= 0 as floor(q + 1e-7), so that a q a rounding below a
// whole number (0.3 * 3 / 0.1 = 8.999999999999998) counts as that number;
// pkorvex reads q the same way (the exact method in its own loop, the Hald
// approximation through this helper).  Most q are whole, or well away from
// the next whole number, and then q is handed back as it is, with nothing
// allocated.
#include "shared.h"  // first: the floating-point contract of the whole library
#include "accurate_front.h"

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cmath>

// q (a double vector) itself when no element is raised, else a copy with
// each raised element replaced by floor(q + 1e-7).
SEXP korvex_whole_fuzz_call(SEXP q)
{
    const R_xlen_t m = XLENGTH(q);
    const double *pq = REAL(q);
    R_xlen_t first = 0;
    while (first < m && !korvex_q_raised(pq[first])) first++;
    if (first == m) return q;
    SEXP res = PROTECT(Rf_duplicate(q));
    double *r = REAL(res);
    for (R_xlen_t i = first; i < m; i++)
        if (korvex_q_raised(r[i])) r[i] = std::floor(r[i] + 1e-7);
    UNPROTECT(1);
    return res;
}
