// call.cpp: the .Call routines behind the R functions.  Each takes R's
// vectors as they are (double or integer arrays, no copies), allocates its
// results once and leaves every check on the cells of an array to compiled
// code on the package's team of threads; what R receives is ready to return.

#include <cfloat>  // DBL_MAX
#include <cmath>   // std::fabs, std::ilogb

#include <R.h>
#include <Rinternals.h>

#include "gandrel.h"
#include "gandrel_fit.h"
#include "result.h"
#include "sums.h"
#include "team.h"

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

// The len doubles of `from` copied into `to`, or its one double in each.
static void copy_or_fill(SEXP from, double *to, R_xlen_t len)
{
    const double *v = REAL(from);
    if (XLENGTH(from) == 1)
        for (R_xlen_t c = 0; c < len; ++c)
            to[c] = v[0];
    else
        for (R_xlen_t c = 0; c < len; ++c)
            to[c] = v[c];
}

// A fresh m x n matrix holding the m n doubles of `from` (or its one double
// in every cell), with dimnames dn (NULL for none).
static SEXP matrix_of(SEXP from, int m, int n, SEXP dn)
{
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, m, n));
    copy_or_fill(from, REAL(out), (R_xlen_t) m * n);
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
// three such vectors, or of single numbers for every cell, which are not
// changed).  controls: a list of tol,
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
    SEXP fit = PROTECT(result_array(N, threads));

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
    bool taken = false;
    if (!gandrel_fit_from(&p, direct ? REAL(start) : nullptr, fitted + IJ, fitted + IJ + IK,
                          &taken)) {
        // The start read where it lies has a cell to refuse or an extreme
        // scale: it is copied, checked and perhaps scaled, and the fit starts
        // again from the factors given.
        if (take_start(start, d, REAL(fit), true, threads, out, &e)) {
            for (int q = 0; q < 4; ++q)
                SET_VECTOR_ELT(out, q, R_NilValue);
            UNPROTECT(3);
            return out;
        }
        for (int q = 0; q < 3; ++q)
            copy_or_fill(VECTOR_ELT(scales, q), REAL(VECTOR_ELT(out, 1 + q)),
                         XLENGTH(VECTOR_ELT(out, 1 + q)));
        p.converged = converged;
        gandrel_fit_from(&p, nullptr, fitted + IJ, fitted + IJ + IK, &taken);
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
    // collected them, and the others as it stored the cells when it was
    // foreseen to be the last; what the iterations did not take, in one pass
    // over the array.
    if (!taken)
        fitted_margins(REAL(fit), d[0], d[1], d[2], p.iterations > 0 ? nullptr : fitted,
                       fitted + IJ, fitted + IJ + IK, threads);
    SET_VECTOR_ELT(out, 8, Rf_ScalarReal(margin_error(fitted, fitted + IJ, fitted + IJ + IK,
                                                      p.margin_ij, p.margin_ik, p.margin_jk,
                                                      d[0], d[1], d[2], threads)));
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

// Sums of an m x n matrix a, as R's rowSums and colSums take them: each from
// 0 in extended precision, one addition at a time in ascending order, rounded
// to a double at the end.  Four sums are taken side by side, four chains of
// additions that the processor runs at once.
static void row_sums(const double *a, index_t m, index_t n, double *out)
{
    index_t i = 0;
    for (; i + 4 <= m; i += 4) {
        long double s0 = 0.0L, s1 = 0.0L, s2 = 0.0L, s3 = 0.0L;
        for (index_t j = 0; j < n; ++j) {
            const double *c = a + i + m * j;
            s0 += c[0];
            s1 += c[1];
            s2 += c[2];
            s3 += c[3];
        }
        out[i] = (double) s0;
        out[i + 1] = (double) s1;
        out[i + 2] = (double) s2;
        out[i + 3] = (double) s3;
    }
    for (; i < m; ++i) {
        long double s = 0.0L;
        for (index_t j = 0; j < n; ++j)
            s += a[i + m * j];
        out[i] = (double) s;
    }
}

static void col_sums(const double *a, index_t m, index_t n, double *out)
{
    index_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const double *c0 = a + m * j, *c1 = c0 + m, *c2 = c1 + m, *c3 = c2 + m;
        long double s0 = 0.0L, s1 = 0.0L, s2 = 0.0L, s3 = 0.0L;
        for (index_t i = 0; i < m; ++i) {
            s0 += c0[i];
            s1 += c1[i];
            s2 += c2[i];
            s3 += c3[i];
        }
        out[j] = (double) s0;
        out[j + 1] = (double) s1;
        out[j + 2] = (double) s2;
        out[j + 3] = (double) s3;
    }
    for (; j < n; ++j) {
        long double s = 0.0L;
        for (index_t i = 0; i < m; ++i)
            s += a[i + m * j];
        out[j] = (double) s;
    }
}

// The sum of n doubles from 0 in extended precision, in ascending order.
static long double total_of(const double *a, index_t n)
{
    long double s = 0.0L;
    for (index_t c = 0; c < n; ++c)
        s += a[c];
    return s;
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
// margin_jk, the k totals of margin_ik and margin_jk, and the grand totals;
// and totals: the grand totals of the three, as sum() takes them.  threads:
// the team that may take them.
SEXP gandrel_call_targets(SEXP margins, SEXP dim, SEXP threads)
{
    const int *d = INTEGER(dim);
    const index_t I = d[0], J = d[1], K = d[2];
    static const char *names[] = {"bad", "apart", "totals"};
    SEXP out = PROTECT(named_list(names, 3));
    // Margin q is a rows[q] x cols[q] matrix: its first cell that is not a
    // finite number >= 0, its row and column sums and its total, each margin
    // on a thread of its own where they are large enough to gain by it.
    const double *m[3] = {REAL(VECTOR_ELT(margins, 0)), REAL(VECTOR_ELT(margins, 1)),
                          REAL(VECTOR_ELT(margins, 2))};
    const index_t rows[3] = {I, I, J}, cols[3] = {J, K, K};
    double *rs[3], *cs[3];
    index_t first[3];
    long double sum[3];
    for (int q = 0; q < 3; ++q) {
        rs[q] = (double *) R_alloc(rows[q] + 1, sizeof(double));
        cs[q] = (double *) R_alloc(cols[q] + 1, sizeof(double));
    }
    // Whole targets below 2^53 in total, as the margins of a table of counts
    // are, are summed exactly in one pass in doubles on R's thread; a margin
    // that is not is checked and summed by the team in long doubles.
    bool exact[3];
    int rest = 0;
    for (int q = 0; q < 3; ++q) {
        double all = 0.0;
        exact[q] = exact_matrix_sums(m[q], rows[q], cols[q], rs[q], cs[q], &all);
        if (exact[q]) {
            first[q] = -1;
            sum[q] = all;
        } else {
            ++rest;
        }
    }
    index_t cells = 0;
    for (int q = 0; q < 3; ++q)
        if (!exact[q])
            cells += rows[q] * cols[q];
    const int asked = cells >= 30000 ? team_size(Rf_asInteger(threads)) : 1;
    on_team(rest == 0 ? 1 : asked < rest ? asked : rest, [&](int t, int n) {
        int seen = 0;
        for (int q = 0; q < 3; ++q) {
            if (exact[q] || seen++ % n != t)
                continue;
            const index_t len = rows[q] * cols[q];
            first[q] = -1;
            for (index_t c = 0; c < len; ++c)
                if (!(m[q][c] >= 0.0 && m[q][c] <= DBL_MAX)) {
                    first[q] = c;
                    break;
                }
            row_sums(m[q], rows[q], cols[q], rs[q]);
            col_sums(m[q], rows[q], cols[q], cs[q]);
            sum[q] = total_of(m[q], len);
        }
    });
    for (int q = 0; q < 3; ++q)
        if (first[q] >= 0) {
            SEXP bad = Rf_allocVector(REALSXP, 2);
            SET_VECTOR_ELT(out, 0, bad);
            REAL(bad)[0] = q + 1;
            REAL(bad)[1] = (double) first[q] + 1.0;
            UNPROTECT(1);
            return out;
        }
    SET_VECTOR_ELT(out, 0, Rf_allocVector(REALSXP, 0));
    SEXP gaps = Rf_allocVector(REALSXP, 4);
    SET_VECTOR_ELT(out, 1, gaps);
    REAL(gaps)[0] = apart(rs[0], rs[1], I);
    REAL(gaps)[1] = apart(cs[0], rs[2], J);
    REAL(gaps)[2] = apart(cs[1], cs[2], K);
    const double total[3] = {(double) sum[0], (double) sum[1], (double) sum[2]};
    const double ga[3] = {total[0], total[0], total[1]}, gb[3] = {total[1], total[2], total[2]};
    REAL(gaps)[3] = apart(ga, gb, 3);
    // As sum() returns them: a total past the double range is Inf.
    SEXP totals = Rf_allocVector(REALSXP, 3);
    SET_VECTOR_ELT(out, 2, totals);
    for (int q = 0; q < 3; ++q)
        REAL(totals)[q] = sum[q] > DBL_MAX ? R_PosInf : total[q];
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

// Whether the last large result was served from the block of one that R
// had freed; with `release` set, that block is first handed back to the
// system, so that the next result takes fresh memory.
SEXP gandrel_call_result(SEXP release)
{
    if (Rf_asLogical(release) == TRUE)
        result_release();
    return Rf_ScalarLogical(result_was_kept());
}
