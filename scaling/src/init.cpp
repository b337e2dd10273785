// init.cpp: registration of gandrel's .C and .Call routines with R.
//
// The routines are registered with their argument types, so that .C checks
// the types of what R passes.  Dynamic lookup stays on, so that they are also
// found by their exported names, as in .C("gandrel", ..., PACKAGE = "gandrel").
#include "gandrel.h"
#include "nway.h"

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

// The argument types of gandrel_fit; its first fifteen arguments are those of
// gandrel, so gandrel is registered with the first fifteen of these.
static R_NativePrimitiveArgType gandrel_fit_types[] = {
    INTSXP,  INTSXP,  INTSXP,                    // ni, nj, nk
    REALSXP, REALSXP, REALSXP,                   // margin_ij, margin_ik, margin_jk
    REALSXP,                                     // fit
    REALSXP, REALSXP, REALSXP,                   // scale_ij, scale_ik, scale_jk
    REALSXP, INTSXP,                             // tol, maxiter
    INTSXP,  INTSXP,                             // converged, niter
    INTSXP,  INTSXP,                             // verbose, threads
    REALSXP, INTSXP,                             // criterion, crit_len
    INTSXP};                                     // iterations

static const R_CMethodDef c_methods[] = {
    {"gandrel", (DL_FUNC) &gandrel, 15, gandrel_fit_types},
    {"gandrel_fit", (DL_FUNC) &gandrel_fit, 19, gandrel_fit_types},
    {nullptr, nullptr, 0, nullptr}};

static const R_CallMethodDef call_methods[] = {
    {"gandrel_nway", (DL_FUNC) &gandrel_nway, 9},
    {"gandrel_sums", (DL_FUNC) &gandrel_sums, 4},
    {"gandrel_statistics", (DL_FUNC) &gandrel_statistics, 3},
    {"gandrel_first_bad", (DL_FUNC) &gandrel_first_bad, 2},
    {nullptr, nullptr, 0}};

extern "C" void R_init_gandrel(DllInfo *dll)
{
    R_registerRoutines(dll, c_methods, call_methods, nullptr, nullptr);
    R_useDynamicSymbols(dll, TRUE);
}
