// accurate_front.cpp: a helper of R's d/p/q fronts.
//
// pbinom reads a q >= 0 as floor(q + 1e-7), so that a q a rounding below a
// whole number (0.3 * 3 / 0.1 = 8.999999999999998) counts as that number;
// pkorvex reads q the same way.  Most q are whole, or well away from the
// next whole number, and then q is handed back as it is, with nothing
// allocated.
#include "shared.h"  // first: the floating-point contract of the whole library
#include "accurate_front.h"

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cmath>
#include <cstdint>

namespace {

// Whether floor(v + 1e-7) is past floor(v): v >= 0 within 1e-7 below a
// whole number (false for NaN and the infinities).  A v below 0 stays, as
// pbinom gives 0 for it before it reads q so.
inline bool raised(double v)
{
    // Below 2^52 floor(v) is the conversion to a whole number w, and
    // floor(v + 1e-7) > w exactly when v + 1e-7 >= w + 1: no library call.
    if (v >= 0 && v < 0x1p52) {
        const double w = (double) (std::int64_t) v;
        return v + 1e-7 >= w + 1;
    }
    return v >= 0 && std::floor(v + 1e-7) > std::floor(v);
}

}  // namespace

// q (a double vector) itself when no element is raised, else a copy with
// each raised element replaced by floor(q + 1e-7).
SEXP korvex_whole_fuzz_call(SEXP q)
{
    const R_xlen_t m = XLENGTH(q);
    const double *pq = REAL(q);
    R_xlen_t first = 0;
    while (first < m && !raised(pq[first])) first++;
    if (first == m) return q;
    SEXP res = PROTECT(Rf_duplicate(q));
    double *r = REAL(res);
    for (R_xlen_t i = first; i < m; i++)
        if (raised(r[i])) r[i] = std::floor(r[i] + 1e-7);
    UNPROTECT(1);
    return res;
}
