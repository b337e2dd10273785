// init.cpp: registration of Morvane's routines with R.
//
// The .C routines and scalar functions are the running-sum tier
// (running.h), the .Call routines and the log-scale scalars the accurate
// tier (accurate.h).  The .C routines are registered with their argument types, so that .C
// checks what R passes; every scalar function is registered as a C-callable
// for other packages (inst/include/Morvane.h).  Dynamic lookup stays on, so
// every entry point is also found by its exported name.
//
// Each C-callable is taken through a pointer of the type that Morvane.h
// gives its callers: a function whose signature drifts from the public
// header no longer converts, and the package does not compile.
#include "running.h"
#include "accurate.h"
#include "accurate_front.h"

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

static R_NativePrimitiveArgType do_pkorvex_types[] = {
    INTSXP, REALSXP, REALSXP, REALSXP, REALSXP, INTSXP, INTSXP, REALSXP};
static R_NativePrimitiveArgType do_pkorvex_recycled_types[] = {
    INTSXP, REALSXP, REALSXP, INTSXP, REALSXP, INTSXP, REALSXP, INTSXP, INTSXP, INTSXP};
static R_NativePrimitiveArgType do_qkorvex_types[] = {
    INTSXP, REALSXP, REALSXP, REALSXP, REALSXP, INTSXP, INTSXP, INTSXP, REALSXP, REALSXP};
static R_NativePrimitiveArgType do_dkorvex_types[] = {
    INTSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP};

static const R_CMethodDef c_methods[] = {
    {"do_pkorvex", (DL_FUNC) &do_pkorvex, 8, do_pkorvex_types},
    {"do_pkorvex_recycled", (DL_FUNC) &do_pkorvex_recycled, 10, do_pkorvex_recycled_types},
    {"do_qkorvex", (DL_FUNC) &do_qkorvex, 10, do_qkorvex_types},
    {"do_dkorvex", (DL_FUNC) &do_dkorvex, 6, do_dkorvex_types},
    {nullptr, nullptr, 0, nullptr}};

// The .Call routines of R's d/p/qkorvex (accurate_call.cpp, accurate_front.cpp),
// korvex_fit (accurate_fit.cpp), korvex_moments (accurate_moments.cpp) and
// the series of the tails alone, for their tests (accurate_mixture.cpp,
// accurate_tilt.cpp, accurate_smooth.cpp).
static const R_CallMethodDef call_methods[] = {
    {"korvex_d_call", (DL_FUNC) &korvex_d_call, 5},
    {"korvex_p_call", (DL_FUNC) &korvex_p_call, 6},
    {"korvex_q_call", (DL_FUNC) &korvex_q_call, 6},
    {"korvex_q_hald_call", (DL_FUNC) &korvex_q_hald_call, 7},
    {"korvex_fit_tally_call", (DL_FUNC) &korvex_fit_tally_call, 4},
    {"korvex_fit_loglik_call", (DL_FUNC) &korvex_fit_loglik_call, 5},
    {"korvex_moments_call", (DL_FUNC) &korvex_moments_call, 4},
    {"korvex_whole_fuzz_call", (DL_FUNC) &korvex_whole_fuzz_call, 1},
    {"korvex_mixture_call", (DL_FUNC) &korvex_mixture_call, 4},
    {"korvex_tilt_call", (DL_FUNC) &korvex_tilt_call, 5},
    {"korvex_smooth_call", (DL_FUNC) &korvex_smooth_call, 5},
    {nullptr, nullptr, 0}};

extern "C" void R_init_Morvane(DllInfo *dll)
{
    R_registerRoutines(dll, c_methods, call_methods, nullptr, nullptr);
    R_useDynamicSymbols(dll, TRUE);
    const Morvane_scalar_fn d_korvex = &_d_korvex;
    const Morvane_scalar_fn p_korvex_exact = &_p_korvex_exact;
    const Morvane_scalar_fn q_korvex_exact = &_q_korvex_exact;
    const Morvane_scalar_fn p_korvex_hald = &_p_korvex_hald;
    const Morvane_hald_quantile_fn q_korvex_hald = &_q_korvex_hald;
    const Morvane_cdf_fn p_korvex = &pkorvex;
    const Morvane_quantile_fn q_korvex = &qkorvex;
    R_RegisterCCallable("Morvane", "_d_korvex", (DL_FUNC) d_korvex);
    R_RegisterCCallable("Morvane", "_p_korvex_exact", (DL_FUNC) p_korvex_exact);
    R_RegisterCCallable("Morvane", "_q_korvex_exact", (DL_FUNC) q_korvex_exact);
    R_RegisterCCallable("Morvane", "_p_korvex_hald", (DL_FUNC) p_korvex_hald);
    R_RegisterCCallable("Morvane", "_q_korvex_hald", (DL_FUNC) q_korvex_hald);
    R_RegisterCCallable("Morvane", "pkorvex", (DL_FUNC) p_korvex);
    R_RegisterCCallable("Morvane", "qkorvex", (DL_FUNC) q_korvex);
    const Morvane_scalar_fn d_korvex_log = &_d_korvex_log;
    const Morvane_log_tail_fn p_korvex_log = &_p_korvex_log;
    R_RegisterCCallable("Morvane", "_d_korvex_log", (DL_FUNC) d_korvex_log);
    R_RegisterCCallable("Morvane", "_p_korvex_log", (DL_FUNC) p_korvex_log);
    const Morvane_accurate_fn p_korvex_accurate = &_p_korvex_accurate;
    const Morvane_accurate_fn q_korvex_accurate = &_q_korvex_accurate;
    R_RegisterCCallable("Morvane", "_p_korvex_accurate", (DL_FUNC) p_korvex_accurate);
    R_RegisterCCallable("Morvane", "_q_korvex_accurate", (DL_FUNC) q_korvex_accurate);
}
