// call.cpp: the .Call routines behind the R functions.  Each takes R's
// vectors as they are (double or integer arrays, no copies), allocates its
// results once and leaves every check on the cells of an array to compiled
// code on the package's team of threads; what R receives is ready to return.

#include <cfloat>  // DBL_MAX
#include <cmath>   // std::fabs, std::ilogb
#include <cstdint> // std::uintptr_t

#if defined(__linux__)
#include <sys/mman.h>  // madvise
#endif

#include <R.h>
#include <Rinternals.h>

#include "gandrel.h"
#include "gandrel_fit.h"
#include "sums.h"
#include "team.h"

// A fresh double vector of n cells, whose pages the kernel may back with huge
// ones where it does so on request: the first write to each 4 KB page of a
// fresh array of many megabytes otherwise costs more than copying the array
// in memory already mapped.
static SEXP fresh_array(R_xlen_t n)
{
    SEXP x = Rf_allocVector(REALSXP, n);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::uintptr_t huge = (std::uintptr_t) 1 << 21;
    const std::uintptr_t at = (std::uintptr_t) REAL(x);
    const std::uintptr_t from = (at + huge - 1) & ~(huge - 1);
    const std::uintptr_t to = (at + (std::uintptr_t) n * sizeof(double)) & ~(huge - 1);
    if (to > from)
        madvise((void *) from, to - from, MADV_HUGEPAGE);
#endif
    return x;
}

// The cells of an R array with extents d.
static Cells cells_of(SEXP x, const int *d)
{
    Cells c = {d[0], d[1], d[2], nullptr, nullptr};
    if (TYPEOF(x) == REALSXP)
        c.real = REAL(x);
    else
        c.integer = INTEGER(x);
    return c;
}

static SEXP named_list(const char **names, int n)
{
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
    for (int i = 0; i < n; ++i)
        SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
    Rf_setAttrib(out, R_NamesSymbol, nm);
    UNPROTECT(2);
    return out;
}

// A fresh m x n matrix holding the m n doubles of `from`, with dimnames dn
// (NULL for none).
static SEXP matrix_of(SEXP from, int m, int n, SEXP dn)
{
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, m, n));
    const R_xlen_t len = (R_xlen_t) m * n;
    for (R_xlen_t c = 0; c < len; ++c)
        REAL(out)[c] = REAL(from)[c];
    if (!Rf_isNull(dn))
        Rf_setAttrib(out, R_DimNamesSymbol, dn);
    UNPROTECT(1);
    return out;
}

// A start whose largest cell lies outside [2^-600, 2^600] is taken at a
// multiple 2^e that brings its largest cell into [1, 2): far from 1 in either
// direction the factors of the first pass (target / sum) can overflow, or the
// cells underflow.  Multiplying by a power of two is exact, and the first
// pass takes the multiple to the same cells as the start itself.
static int start_exponent(double largest)
{
    if (!(largest > 0.0) || (largest >= 0x1p-600 && largest <= 0x1p600))
        return 0;
    return -std::ilogb(largest);
}

// The start (a double or integer array with extents d, or NULL for ones)
// copied into `to` by the team, which checks it on the way when `check` is
// set: a cell that is not a finite number >= 0 is refused (its 1-based index
// goes to element 9 of `out`, and the result is true), and a start of an
// extreme scale is taken at the multiple 2^e (*e) that start_exponent gives.
static bool take_start(SEXP start, const int *d, double *to, bool check, int threads,
                       SEXP out, int *e)
{
    const index_t N = (index_t) d[0] * d[1] * d[2];
    *e = 0;
    if (Rf_isNull(start)) {
        fill_cells(to, N, 1.0, threads);
        return false;
    }
    double largest = 0.0;
    const index_t bad = copy_cells(cells_of(start, d), to, check, &largest, threads);
    if (bad >= 0) {
        SET_VECTOR_ELT(out, 9, Rf_ScalarReal((double) bad + 1.0));
        return true;
    }
    if (check) {
        *e = start_exponent(largest);
        if (*e != 0)
            scale_cells(to, N, *e, threads);
    }
    return false;
}

// The fit of `start` (a double or integer array with extents dim, or NULL
// for a start of ones) to the three margins (a list of three double vectors of
// the margins' lengths), from the accumulated factors `scales` (a list of
// three such vectors, which are not changed).  controls: a list of tol,
// maxiter, verbose, threads, crit_len, converged (the value that `converged`
// keeps when no iteration runs), check (whether to refuse a start cell that
// is not a finite number >= 0, and to take a start of an extreme scale at a
// multiple) and, optionally, oversubscribe (a team not held to the
// processors, for tests).  dimnames: a list of the dimnames of the fit and of the three
// matrices of factors, each NULL for none.
//
// The result: a list of the fit, the three matrices of factors, converged,
// niter, iterations, criterion (the first min(iterations, crit_len)),
// margin_error and bad_start (0, or the 1-based index of the first start cell
// refused, in which case nothing was fitted and the other elements are NULL).
SEXP gandrel_call_fit(SEXP start, SEXP dim, SEXP margins, SEXP scales, SEXP controls,
                      SEXP dimnames)
{
    const int *d = INTEGER(dim);
    const R_xlen_t N = (R_xlen_t) d[0] * d[1] * d[2];
    const double tol = REAL(VECTOR_ELT(controls, 0))[0];
    const int maxiter = INTEGER(VECTOR_ELT(controls, 1))[0];
    const int verbose = INTEGER(VECTOR_ELT(controls, 2))[0];
    const int oversubscribe = XLENGTH(controls) > 7 && INTEGER(VECTOR_ELT(controls, 7))[0];
    const int threads = team_size(INTEGER(VECTOR_ELT(controls, 3))[0], oversubscribe != 0);
    const int crit_len = INTEGER(VECTOR_ELT(controls, 4))[0];
    const int converged = INTEGER(VECTOR_ELT(controls, 5))[0];
    const int check = INTEGER(VECTOR_ELT(controls, 6))[0];

    static const char *names[] = {"fit", "scale_ij", "scale_ik", "scale_jk", "converged",
                                  "niter", "iterations", "criterion", "margin_error",
                                  "bad_start"};
    SEXP out = PROTECT(named_list(names, 10));
    SEXP fit = PROTECT(fresh_array(N));

    // A start of doubles that is checked is read by the fit's first iteration
    // where it lies, and checked as that iteration's first sums read it;
    // otherwise (or when the check finds a cell to refuse or an extreme
    // scale) it is copied into the fit by the team first.
    const bool direct = check && !Rf_isNull(start) && TYPEOF(start) == REALSXP && maxiter > 0;
    int e = 0;
    if (!direct && take_start(start, d, REAL(fit), check != 0, threads, out, &e)) {
        UNPROTECT(2);
        return out;
    }
    SEXP dims = PROTECT(Rf_allocVector(INTSXP, 3));
    for (int q = 0; q < 3; ++q)
        INTEGER(dims)[q] = d[q];
    Rf_setAttrib(fit, R_DimSymbol, dims);
    if (!Rf_isNull(VECTOR_ELT(dimnames, 0)))
        Rf_setAttrib(fit, R_DimNamesSymbol, VECTOR_ELT(dimnames, 0));
    SET_VECTOR_ELT(out, 0, fit);

    const int sides[3][2] = {{d[0], d[1]}, {d[0], d[2]}, {d[1], d[2]}};
    for (int q = 0; q < 3; ++q)
        SET_VECTOR_ELT(out, 1 + q, matrix_of(VECTOR_ELT(scales, q), sides[q][0], sides[q][1],
                                             VECTOR_ELT(dimnames, 1 + q)));

    gandrel_problem p = {};
    p.ni = d[0];
    p.nj = d[1];
    p.nk = d[2];
    p.margin_ij = REAL(VECTOR_ELT(margins, 0));
    p.margin_ik = REAL(VECTOR_ELT(margins, 1));
    p.margin_jk = REAL(VECTOR_ELT(margins, 2));
    p.tol = tol;
    p.maxiter = maxiter;
    p.verbose = verbose;
    p.threads = threads;
    p.oversubscribe = oversubscribe;
    p.crit_len = crit_len;
    p.fit = REAL(fit);
    p.scale_ij = REAL(VECTOR_ELT(out, 1));
    p.scale_ik = REAL(VECTOR_ELT(out, 2));
    p.scale_jk = REAL(VECTOR_ELT(out, 3));
    p.converged = converged;
    p.criterion = crit_len > 0 ? (double *) R_alloc(crit_len, sizeof(double)) : nullptr;
    const index_t IJ = (index_t) d[0] * d[1], IK = (index_t) d[0] * d[2],
                  JK = (index_t) d[1] * d[2];
    double *fitted = (double *) R_alloc(IJ + IK + JK + 1, sizeof(double));
    p.fitted_ij = fitted;
    if (!direct) {
        gandrel_fit(&p);
    } else {
        double largest = 0.0;
        if (!gandrel_fit_from(&p, REAL(start), &largest)) {
            if (take_start(start, d, REAL(fit), true, threads, out, &e)) {
                for (int q = 0; q < 4; ++q)
                    SET_VECTOR_ELT(out, q, R_NilValue);
                UNPROTECT(3);
                return out;
            }
            gandrel_fit(&p);
        }
    }

    // The factors of the (i, j) margin are those of the multiple: taken back
    // to the start, fit = start scale_ij scale_ik scale_jk still holds.
    if (e != 0)
        scale_cells(p.scale_ij, (index_t) d[0] * d[1], e, 1);

    SET_VECTOR_ELT(out, 4, Rf_ScalarInteger(p.converged));
    SET_VECTOR_ELT(out, 5, Rf_ScalarInteger(p.niter));
    SET_VECTOR_ELT(out, 6, Rf_ScalarInteger(p.iterations));
    const int kept = p.iterations < crit_len ? p.iterations : crit_len;
    SEXP crit = Rf_allocVector(REALSXP, kept);
    SET_VECTOR_ELT(out, 7, crit);
    for (int t = 0; t < kept; ++t)
        REAL(crit)[t] = p.criterion[t];
    // The margins of the fit, in doubles: those over k as the last iteration
    // collected them (a pass of their own when none ran), the others in one
    // pass over the array.
    fitted_margins(REAL(fit), d[0], d[1], d[2], p.iterations > 0 ? nullptr : fitted,
                   fitted + IJ, fitted + IJ + IK, threads);
    SET_VECTOR_ELT(out, 8, Rf_ScalarReal(margin_error(fitted, fitted + IJ, fitted + IJ + IK,
                                                      p.margin_ij, p.margin_ik, p.margin_jk,
                                                      d[0], d[1], d[2])));
    SET_VECTOR_ELT(out, 9, Rf_ScalarReal(0.0));
    UNPROTECT(3);
    return out;
}

// The counts of a table x (a double or integer array with three extents):
// a list of bad (0, or the 1-based index of the first cell that is not a
// finite count >= 0) and, when there is none, its three margins as
// rowSums(x, dims = 2), rowSums(aperm(x, c(1, 3, 2)), dims = 2) and
// colSums(x) take them, as vectors.
SEXP gandrel_call_table(SEXP x, SEXP threads)
{
    const int *d = INTEGER(Rf_getAttrib(x, R_DimSymbol));
    const int T = team_size(Rf_asInteger(threads));
    static const char *names[] = {"bad", "margin_ij", "margin_ik", "margin_jk"};
    SEXP out = PROTECT(named_list(names, 4));
    const Cells c = cells_of(x, d);
    SEXP ij = Rf_allocVector(REALSXP, (R_xlen_t) d[0] * d[1]);
    SET_VECTOR_ELT(out, 1, ij);
    SEXP ik = Rf_allocVector(REALSXP, (R_xlen_t) d[0] * d[2]);
    SET_VECTOR_ELT(out, 2, ik);
    SEXP jk = Rf_allocVector(REALSXP, (R_xlen_t) d[1] * d[2]);
    SET_VECTOR_ELT(out, 3, jk);
    // Whole counts whose total a double holds: their sums, exact in doubles,
    // taken in the pass that checks them.  Otherwise the long double sums.
    bool valid = false;
    if (!table_margins(c, REAL(ij), REAL(ik), REAL(jk), T, &valid)) {
        if (!valid) {
            double largest = 0.0;
            const index_t bad = copy_cells(c, nullptr, true, &largest, T);
            SET_VECTOR_ELT(out, 0, Rf_ScalarReal((double) bad + 1.0));
            for (int q = 1; q < 4; ++q)
                SET_VECTOR_ELT(out, q, R_NilValue);
            UNPROTECT(1);
            return out;
        }
        margins_of(c, REAL(ij), REAL(ik), REAL(jk), T);
    }
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal(0.0));
    UNPROTECT(1);
    return out;
}

// c(G2, X2) of the fit `fit` (a double array) to the counts x, in lanes at
// most `lanes` doubles wide (0: the widest), which give the same bits.
static SEXP statistics_of(SEXP x, SEXP fit, SEXP threads, int lanes)
{
    const int *d = INTEGER(Rf_getAttrib(x, R_DimSymbol));
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
    statistics(cells_of(x, d), REAL(fit), team_size(Rf_asInteger(threads)), REAL(out),
               REAL(out) + 1, lanes);
    UNPROTECT(1);
    return out;
}

SEXP gandrel_call_statistics(SEXP x, SEXP fit, SEXP threads)
{
    return statistics_of(x, fit, threads, 0);
}

SEXP gandrel_call_statistics_in(SEXP x, SEXP fit, SEXP threads, SEXP lanes)
{
    return statistics_of(x, fit, threads, Rf_asInteger(lanes));
}

// Sums of an m x n matrix a, as R's rowSums and colSums take them.
static void row_sums(const double *a, index_t m, index_t n, double *out)
{
    long double *acc = long_doubles(m + 1);
    for (index_t i = 0; i < m; ++i)
        acc[i] = 0.0L;
    for (index_t j = 0; j < n; ++j)
        for (index_t i = 0; i < m; ++i)
            acc[i] += a[i + m * j];
    for (index_t i = 0; i < m; ++i)
        out[i] = (double) acc[i];
}

static void col_sums(const double *a, index_t m, index_t n, double *out)
{
    for (index_t j = 0; j < n; ++j) {
        long double s = 0.0L;
        for (index_t i = 0; i < m; ++i)
            s += a[i + m * j];
        out[j] = (double) s;
    }
}

// The largest of |a - b| / max(a, b) over n pairs, 0 where a == b; 0 for none.
static double apart(const double *a, const double *b, index_t n)
{
    double worst = 0.0;
    for (index_t m = 0; m < n; ++m) {
        const double rel = a[m] == b[m] ? 0.0 : std::fabs(a[m] - b[m]) / (a[m] > b[m] ? a[m] : b[m]);
        if (rel > worst)
            worst = rel;
    }
    return worst;
}

// The checks of three targets (a list of three double vectors) for extents
// dim: a list of bad (c(margin, index), 1-based, of the first cell that is not
// a finite number >= 0 in margin_ij, margin_ik, margin_jk order, or integer(0))
// and, when there is none, apart: the largest relative difference between the
// i totals of margin_ij and margin_ik, the j totals of margin_ij and
// margin_jk, the k totals of margin_ik and margin_jk, and the grand totals.
SEXP gandrel_call_targets(SEXP margins, SEXP dim)
{
    const int *d = INTEGER(dim);
    const index_t I = d[0], J = d[1], K = d[2];
    static const char *names[] = {"bad", "apart"};
    SEXP out = PROTECT(named_list(names, 2));
    for (int q = 0; q < 3; ++q) {
        SEXP m = VECTOR_ELT(margins, q);
        const R_xlen_t n = XLENGTH(m);
        for (R_xlen_t c = 0; c < n; ++c) {
            const double v = REAL(m)[c];
            if (!(v >= 0.0 && v <= DBL_MAX)) {
                SEXP bad = Rf_allocVector(REALSXP, 2);
                SET_VECTOR_ELT(out, 0, bad);
                REAL(bad)[0] = q + 1;
                REAL(bad)[1] = (double) c + 1.0;
                UNPROTECT(1);
                return out;
            }
        }
    }
    SET_VECTOR_ELT(out, 0, Rf_allocVector(REALSXP, 0));
    const double *ij = REAL(VECTOR_ELT(margins, 0)), *ik = REAL(VECTOR_ELT(margins, 1)),
                 *jk = REAL(VECTOR_ELT(margins, 2));
    double *a = (double *) R_alloc(2 * (I + J + K) + 6, sizeof(double)), *b = a + I + J + K + 3;
    SEXP gaps = Rf_allocVector(REALSXP, 4);
    SET_VECTOR_ELT(out, 1, gaps);
    row_sums(ij, I, J, a);
    row_sums(ik, I, K, b);
    REAL(gaps)[0] = apart(a, b, I);
    col_sums(ij, I, J, a);
    row_sums(jk, J, K, b);
    REAL(gaps)[1] = apart(a, b, J);
    col_sums(ik, I, K, a);
    col_sums(jk, J, K, b);
    REAL(gaps)[2] = apart(a, b, K);
    double total[3];
    col_sums(ij, I * J, 1, total);
    col_sums(ik, I * K, 1, total + 1);
    col_sums(jk, J * K, 1, total + 2);
    const double ga[3] = {total[0], total[0], total[1]}, gb[3] = {total[1], total[2], total[2]};
    REAL(gaps)[3] = apart(ga, gb, 3);
    UNPROTECT(1);
    return out;
}

// The first margin cell that no fit from `start` (a double or integer array,
// or NULL for ones) can reach: a positive target over a group of the start
// whose cells are all 0.  c(margin, index), 1-based, in margin_ij, margin_ik,
// margin_jk order, or integer(0).
SEXP gandrel_call_unreachable(SEXP start, SEXP dim, SEXP margins)
{
    const int *d = INTEGER(dim);
    const index_t I = d[0], J = d[1], K = d[2], IJ = I * J;
    const index_t len[3] = {IJ, I * K, J * K};
    char *held[3];
    for (int q = 0; q < 3; ++q) {
        held[q] = R_alloc(len[q] + 1, 1);
        for (index_t m = 0; m < len[q]; ++m)
            held[q][m] = Rf_isNull(start) ? 1 : 0;
    }
    if (!Rf_isNull(start)) {
        const Cells c = cells_of(start, d);
        for (index_t k = 0; k < K; ++k)
            for (index_t j = 0; j < J; ++j)
                for (index_t i = 0; i < I; ++i)
                    if (c[i + I * j + IJ * k] != 0.0) {
                        held[0][i + I * j] = 1;
                        held[1][i + I * k] = 1;
                        held[2][j + J * k] = 1;
                    }
    }
    for (int q = 0; q < 3; ++q) {
        const double *t = REAL(VECTOR_ELT(margins, q));
        for (index_t m = 0; m < len[q]; ++m)
            if (t[m] > 0.0 && !held[q][m]) {
                SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
                REAL(out)[0] = q + 1;
                REAL(out)[1] = (double) m + 1.0;
                UNPROTECT(1);
                return out;
            }
    }
    return Rf_allocVector(REALSXP, 0);
}

// c(the most threads a team may have here and now, whether this is a child
// forked after the package was loaded, where that is 1).
SEXP gandrel_call_thread_cap()
{
    SEXP out = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(out)[0] = team_cap();
    INTEGER(out)[1] = team_forked();
    UNPROTECT(1);
    return out;
}
