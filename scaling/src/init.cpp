// init.cpp: registration of gandrel's routines with R.
//
// The .C routine is registered with its argument types, so that .C checks
// the types of what R passes.  Dynamic lookup stays on, so that it is also
// found by its exported name, as in .C("gandrel", ..., PACKAGE = "gandrel").
// The fit routine is offered to other packages' compiled code through
// R_GetCCallable("gandrel", "gandrel_fit"), declared in gandrel_fit.h.
#include "gandrel.h"
#include "gandrel_fit.h"
#include "nway.h"
#include "team.h"

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

static R_NativePrimitiveArgType gandrel_types[] = {
    INTSXP,  INTSXP,  INTSXP,                    // ni, nj, nk
    REALSXP, REALSXP, REALSXP,                   // margin_ij, margin_ik, margin_jk
    REALSXP,                                     // fit
    REALSXP, REALSXP, REALSXP,                   // scale_ij, scale_ik, scale_jk
    REALSXP, INTSXP,                             // tol, maxiter
    INTSXP,  INTSXP,                             // converged, niter
    INTSXP};                                     // verbose

static const R_CMethodDef c_methods[] = {
    {"gandrel", (DL_FUNC) &gandrel, 15, gandrel_types},
    {nullptr, nullptr, 0, nullptr}};

static const R_CallMethodDef call_methods[] = {
    {"gandrel_call_fit", (DL_FUNC) &gandrel_call_fit, 6},
    {"gandrel_call_table", (DL_FUNC) &gandrel_call_table, 2},
    {"gandrel_call_statistics", (DL_FUNC) &gandrel_call_statistics, 3},
    {"gandrel_call_statistics_in", (DL_FUNC) &gandrel_call_statistics_in, 4},
    {"gandrel_call_targets", (DL_FUNC) &gandrel_call_targets, 3},
    {"gandrel_call_unreachable", (DL_FUNC) &gandrel_call_unreachable, 3},
    {"gandrel_call_thread_cap", (DL_FUNC) &gandrel_call_thread_cap, 0},
    {"gandrel_call_result", (DL_FUNC) &gandrel_call_result, 1},
    {"gandrel_nway", (DL_FUNC) &gandrel_nway, 10},
    {"gandrel_sums", (DL_FUNC) &gandrel_sums, 4},
    {"gandrel_table_sums", (DL_FUNC) &gandrel_table_sums, 4},
    {"gandrel_statistics", (DL_FUNC) &gandrel_statistics, 3},
    {"gandrel_first_bad", (DL_FUNC) &gandrel_first_bad, 2},
    {"gandrel_kept_limit", (DL_FUNC) &gandrel_kept_limit, 1},
    {nullptr, nullptr, 0}};

extern "C" void R_init_gandrel(DllInfo *dll)
{
    R_registerRoutines(dll, c_methods, call_methods, nullptr, nullptr);
    R_useDynamicSymbols(dll, TRUE);
    R_RegisterCCallable("gandrel", "gandrel_fit", (DL_FUNC) &gandrel_fit);
    team_watch_forks();
}

extern "C" void R_unload_gandrel(DllInfo *)
{
    gandrel_release_kept();
}
