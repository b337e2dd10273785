// The compiled code of a package that links to Morvane: it includes the
// header that Morvane installs and reaches each scalar function through its
// Morvane_* wrapper, which looks the function up with R_GetCCallable.
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include <Morvane.h>

namespace {

// A named list of m-long double vectors, one per name.
SEXP new_columns(const char **names, int count, R_xlen_t m)
{
    SEXP out = PROTECT(Rf_allocVector(VECSXP, count));
    SEXP nms = PROTECT(Rf_allocVector(STRSXP, count));
    for (int c = 0; c < count; ++c) {
        // Each new column is stored in the protected list at once, so it needs no PROTECT of its
        // own when Rf_mkChar allocates next.
        SET_VECTOR_ELT(out, c, Rf_allocVector(REALSXP, m));
        SET_STRING_ELT(nms, c, Rf_mkChar(names[c]));
    }
    Rf_setAttrib(out, R_NamesSymbol, nms);
    // The list goes back unprotected, so the caller must protect it before anything else
    // allocates.
    UNPROTECT(2);
    return out;
}

}  // namespace

// Evaluates every wrapper on case i of the vectors and returns one column per wrapper; the tail,
// method, iteration limit and tolerance are single values shared by all cases.
extern "C" SEXP korvexuser_scalars(SEXP q, SEXP p, SEXP size, SEXP alpha, SEXP beta,
                                   SEXP lower_tail, SEXP method, SEXP maxiter, SEXP tol)
{
    const R_xlen_t m = XLENGTH(q);
    // The loop below reads all five vectors with one index and does not recycle, so unequal
    // lengths must stop here.
    if (XLENGTH(p) != m || XLENGTH(size) != m || XLENGTH(alpha) != m || XLENGTH(beta) != m)
        Rf_error("q, p, size, alpha and beta must have one length");
    const int lower = Rf_asInteger(lower_tail), code = Rf_asInteger(method);
    const int iters = Rf_asInteger(maxiter);
    const double eps = Rf_asReal(tol);

    // The order here must match the column indices 0 to 8 below, and the count passed to
    // new_columns must match too: "qkorvex" is seventh, so it is read as element 6.
    static const char *names[] = {"d_korvex", "p_korvex_exact", "q_korvex_exact",
                                  "p_korvex_hald", "q_korvex_hald", "pkorvex", "qkorvex",
                                  "d_korvex_log", "p_korvex_log"};
    SEXP out = PROTECT(new_columns(names, 9, m));
    double *d = REAL(VECTOR_ELT(out, 0)), *pe = REAL(VECTOR_ELT(out, 1)),
           *qe = REAL(VECTOR_ELT(out, 2)), *ph = REAL(VECTOR_ELT(out, 3)),
           *qh = REAL(VECTOR_ELT(out, 4)), *pk = REAL(VECTOR_ELT(out, 5)),
           *qk = REAL(VECTOR_ELT(out, 6)), *dl = REAL(VECTOR_ELT(out, 7)),
           *pl = REAL(VECTOR_ELT(out, 8));
    const double *x = REAL(q), *pr = REAL(p), *n = REAL(size), *a = REAL(alpha),
                 *b = REAL(beta);
    // Mass and distribution functions take the count x[i], quantile functions the probability
    // pr[i], both for the same n, a and b.
    for (R_xlen_t i = 0; i < m; ++i) {
        d[i] = Morvane_d_korvex(x[i], n[i], a[i], b[i]);
        pe[i] = Morvane_p_korvex_exact(x[i], n[i], a[i], b[i]);
        qe[i] = Morvane_q_korvex_exact(pr[i], n[i], a[i], b[i]);
        ph[i] = Morvane_p_korvex_hald(x[i], n[i], a[i], b[i]);
        qh[i] = Morvane_q_korvex_hald(pr[i], n[i], a[i], b[i], lower, iters, eps);
        pk[i] = Morvane_pkorvex(x[i], n[i], a[i], b[i], lower, code);
        qk[i] = Morvane_qkorvex(pr[i], n[i], a[i], b[i], lower, code, iters, eps);
        dl[i] = Morvane_d_korvex_log(x[i], n[i], a[i], b[i]);
        pl[i] = Morvane_p_korvex_log(x[i], n[i], a[i], b[i], lower);
    }
    UNPROTECT(1);
    return out;
}

// The 9 is the number of SEXP parameters, which .Call checks against; the null row ends the table.
static const R_CallMethodDef call_methods[] = {
    {"korvexuser_scalars", (DL_FUNC) &korvexuser_scalars, 9},
    {nullptr, nullptr, 0}};

extern "C" void R_init_korvexuser(DllInfo *dll)
{
    R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
    // With dynamic lookup off, R finds only the routines registered above.
    R_useDynamicSymbols(dll, FALSE);
}
