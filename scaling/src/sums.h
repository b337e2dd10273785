// sums.h: sums over the array for the R functions' checks and statistics,
// on a team of threads, each in an order that does not depend on the team.
#ifndef GANDREL_SUMS_H
#define GANDREL_SUMS_H

#include "passes.h"  // index_t

// The cells of a three-way array as doubles, stored as doubles or as R's
// integers (NA_INTEGER is read as NaN).
struct Cells {
    index_t I, J, K;
    const double *real;  // the cells, or null when they are integers
    const int *integer;
    double operator[](index_t c) const;
};

// The three margins of the array, each sum taken from 0 in extended precision
// (long double), one cell at a time in ascending order of its summed index,
// and rounded to a double at the end: the sums that R's rowSums() and
// colSums() take.  ij[i + I j] = sum over k, ik[i + I k] = sum over j,
// jk[j + J k] = sum over i.  Any of the three may be null.
void margins_of(const Cells &x, double *ij, double *ik, double *jk, int threads);

// Workspace of n long doubles from R_alloc, aligned as a long double must be
// (R_alloc promises the alignment of a double only).
long double *long_doubles(index_t n);

// Whether margins_of may take its sums in doubles, in any order, and still
// give those of the long doubles: every cell a whole number and N times the
// largest below 2^53, so that every partial sum is a whole number that a
// double holds exactly.
bool sums_exact(const Cells &x, double largest);

// margins_of's sums in one pass over the cells, with their check: false when
// some cell is not a finite number >= 0 (*valid false; the margins are
// then not taken), or when the sums could not be taken exactly in doubles
// (some cell not whole, or N times the largest not below 2^53), in which case
// margins_of must take them.  True: the margins are those of margins_of, as
// every sum is exact.
bool table_margins(const Cells &x, double *ij, double *ik, double *jk, int threads,
                   bool *valid);

// margins_of's sums for cells that sums_exact allows, in doubles.
void whole_margins_of(const Cells &x, double *ij, double *ik, double *jk, int threads);

// The margins of the array `fit` (I x J x K doubles) in doubles, each sum
// from 0 in ascending order of its summed index, on a team that splits the
// margin cells: jk[j + J k] = sum over i, ik[i + I k] = sum over j, and, when
// ij is not null, ij[i + I j] = sum over k.
void fitted_margins(const double *fit, index_t I, index_t J, index_t K, double *ij,
                    double *ik, double *jk, int threads);

// The row sums rs (rows of them), column sums cs (cols) and total of the
// rows x cols matrix m, in one pass in doubles, in whatever order the lanes
// of the processor take them: true when every cell is a whole number in
// [0, 2^52) and the total is below 2^53, so that every partial sum is a
// whole number that a double holds and the sums are exact, the same bits as
// sums in long doubles in ascending order give.  False otherwise (a cell
// that is not a finite number >= 0 among them), and rs, cs and *total are
// then of no use.
bool exact_matrix_sums(const double *m, index_t rows, index_t cols, double *rs, double *cs,
                       double *total);

// The largest relative deviation |a - t| / t of margins a from targets t, 0
// where a equals t (0 included), NaN when a deviation is NaN (the first in
// margin_ij, margin_ik, margin_jk order), 0 for margins without cells; on a
// team of up to `threads`, which gives the same result.
double margin_error(const double *a_ij, const double *a_ik, const double *a_jk,
                    const double *t_ij, const double *t_ik, const double *t_jk,
                    index_t I, index_t J, index_t K, int threads = 1);

// Copies the cells of x into `to` (when not null) and, with `check`, finds
// the first cell (a flat offset) that is not a finite number >= 0: returns
// it, or -1 when there is none, and leaves the largest cell in *largest.
// Each thread takes a range of cells; the first bad cell is the least of the
// threads' first ones, the largest cell the greatest of theirs.
index_t copy_cells(const Cells &x, double *to, bool check, double *largest, int threads,
                   bool *whole = nullptr);

// Multiplies the n doubles of a by the power of two 2^e, exactly.
void scale_cells(double *a, index_t n, int e, int threads);

// Sets the n doubles of a to v.
void fill_cells(double *a, index_t n, double v, int threads);

// The likelihood-ratio and Pearson statistics of `fit` for the counts x:
// G2 = 2 sum over x > 0 of x log(x / fit), X2 = sum over fit > 0 of
// (x - fit)^2 / fit.  Each term is taken from x and fit themselves, without
// rounding x / fit to a double first (statistics-lanes.h), so that a fit close
// to its counts keeps the digits of its terms.  Each sum is taken over blocks
// of cells of a fixed size, runs of 32 cells in doubles and the runs' sums in
// extended precision (long double), the blocks' sums then added in ascending
// order, so that the result does not depend on the team.  The terms are taken
// in the widest lanes of the processor, at most `lanes` doubles wide when
// lanes > 0; every width gives the same bits.
void statistics(const Cells &x, const double *fit, int threads, double *g2, double *x2,
                int lanes = 0);

#endif
