// nway.h: proportional fitting of an array of any dimension to any list of
// margins, the .Call routine that R's gandrel_rake() and gandrel_table() use.
#ifndef GANDREL_NWAY_H
#define GANDREL_NWAY_H

#include <Rinternals.h>  // SEXP

// Fits a copy of `start` (a double vector holding an array of extents `dims`,
// or NULL for an array of ones)
// to the targets: margins[[m]] holds the 0-based dimensions of margin m in
// ascending order, targets[[m]] its target cells in column-major order over
// those dimensions.  Returns list(fit, scales, converged, niter, iterations,
// criterion, sums), the fit with dim `dims` and the given dimnames: see
// nway.cpp.
extern "C" SEXP gandrel_nway(SEXP start, SEXP dims, SEXP margins, SEXP targets,
                             SEXP tol, SEXP maxiter, SEXP threads, SEXP verbose,
                             SEXP crit_len, SEXP dimnames);

// The margins of the array x over each set of `margins` (as above).
extern "C" SEXP gandrel_sums(SEXP x, SEXP dims, SEXP margins, SEXP threads);

// list(bad, sums): the position (from 1) of the first cell of the counts x
// that is not a finite number >= 0, or 0, and where there is none the
// margins of x over each set of `margins` (as gandrel_sums).
extern "C" SEXP gandrel_table_sums(SEXP x, SEXP dims, SEXP margins, SEXP threads);

// c(G2, X2): the likelihood-ratio and Pearson statistics of counts y against
// a fit m of the same length, on `threads` threads.
extern "C" SEXP gandrel_statistics(SEXP y, SEXP m, SEXP threads);

// The position (from 1) of the first cell of the double vector x that is not
// a finite number >= 0, or 0 when every cell is one.
extern "C" SEXP gandrel_first_bad(SEXP x, SEXP threads);

// Frees the array that fits keep for the next (the library's unloading).
void gandrel_release_kept();

// The largest array, in cells, that fits keep for the next (larger ones
// take an R vector for their second array), returned; where `cells` is a
// number from 0 to 2^52, the kept array is freed and the limit set to it
// (for the tests); anything else leaves both as they are.
extern "C" SEXP gandrel_kept_limit(SEXP cells);

#endif
