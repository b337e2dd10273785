// passes.h: the passes of one scaling iteration, each a function over a range
// of its groups, so that one thread can run a pass whole or many threads can
// share it; and the workspace they work in.
#ifndef GANDREL_PASSES_H
#define GANDREL_PASSES_H

#include <cstddef>  // std::ptrdiff_t

typedef std::ptrdiff_t index_t;

// Where the processor has them, wider instructions (AVX2, AVX-512), chosen
// when the library is loaded; they run the same IEEE operations, products and
// sums rounded one at a time, so that every choice gives the same bits.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define WIDEST_LANES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define WIDEST_LANES
#endif

// The fit in hand: extents, targets, the array and the accumulated factors as
// the caller passed them, and the workspace of the (i, j) margin.  Every pass
// reads it; each writes only the cells and margin cells of its own range.
struct Fit {
    index_t I, J, K, IJ;
    const double *margin_ij, *margin_ik, *margin_jk;
    const double *from;                    // I x J x K, the cells as the iteration starts
    double *fit;                           // I x J x K, where the iteration leaves them:
                                           // `from` itself, or in the first iteration of
                                           // a fit the array that it fills from a start
    double *scale_ij, *scale_ik, *scale_jk;
    double *f1;                            // pass-1 factors, I x J
    double *sums_ij;                       // pass-1 sums, I x J
    double *fitted_ik, *fitted_jk;         // I x K and J x K, or null: where the last
                                           // sweep leaves the sums over j and over i of
                                           // the cells it stores
};

// What one thread needs of its own to scale slabs: the pass-2 factors of the
// slab in hand and the pass-2 sums of the next one (I each), four columns
// after passes 1 and 2 (4 I), and the pass-3 factors of the slab in hand (J).
struct Scratch {
    double *f2, *f2_ahead, *passed, *f3;
};

// Doubles of workspace that one Scratch takes.
inline index_t scratch_length(index_t I, index_t J) { return 6 * I + J; }

// The Scratch laid out from the start of `block`, scratch_length(I, J) doubles.
Scratch scratch_in(double *block, index_t I);

// How far the cells moved, in a slab or a range of columns.  Since rounding is monotone,
// N |change| < tol holds in every cell exactly when it holds for the largest
// |change|, so the test needs only that maximum and whether some change was
// NaN; both combine over ranges in any order (max, or).
struct Moves {
    double widest;  // max |change| over the cells whose change is a number
    int some_nan;  // some change is NaN
};

inline Moves combine(Moves a, Moves b)
{
    Moves m = {a.widest > b.widest ? a.widest : b.widest, a.some_nan | b.some_nan};
    return m;
}

// Pass 1, the sums: sums_ij[m] = sum over ascending k of from(m, k), for the
// (i, j) cells m in [m0, m1).
void sum_over_k(const Fit &w, index_t m0, index_t m1);

// The same sums, and a count of the cells read on the way: those that are not
// numbers in [0, 2^600] (negative, NaN or past 2^600) are added into *outside,
// and those >= 2^-600 into *large.  The counts are exact below 2^53 cells.
void checked_sum_over_k(const Fit &w, index_t m0, index_t m1, double *outside,
                        double *large);

// Pass 1, the scaling to the (i, j) margin for m in [m0, m1): f1[m] from the
// target and sums_ij[m], scale_ij[m] multiplied by it, and sums_ij[m] cleared
// so that the fused iteration can collect the next sums in it.
void scale_to_ij(const Fit &w, index_t m0, index_t m1);

// Pass 2, the sums of slab k as pass 1 leaves it, taken further over the
// columns j in [j0, j1): sums[i] += cell(i, j, k) f1(i, j), in ascending j.
// Summing [0, J) from sums of 0 gives the slab's sums; so does summing
// [0, j1) and then [j1, J) into the same sums.
void sum_over_j(const Fit &w, index_t k, index_t j0, index_t j1, double *sums);

// Pass 2, the scaling to the (i, k) margin for slab k, whose complete sums
// are in f2: f2[i] becomes the factor of the (i, k) group, and scale_ik takes
// it.
void scale_to_ik(const Fit &w, index_t k, double *f2);

// Pass 3, the test and the store for the columns j in [j0, j1) of slab k,
// whose pass-2 factors are f2: the cells rescaled by ((c f1) f2) f3 and
// stored, scale_jk multiplied by the factors, and the new values added into
// sums_ij (cleared by scale_to_ij), which then holds the pass-1 sums of the
// next iteration once every slab has been through here in ascending k.
//
// When fitted_ik is set, the new values are also summed as the fit's margins
// are: fitted_jk(j, k) from 0 in ascending i, and fitted_ik(i, k) in ascending
// j, from 0 at column 0 and else from what fitted_ik holds, so that the ranges
// of a slab taken in ascending order, one after another, give the sums over j
// of the whole slab.
Moves scale_columns(const Fit &w, const Scratch &s, const double *f2, index_t k,
                    index_t j0, index_t j1);

// One whole iteration on one thread, reading and writing the array once:
// pass 1 from the sums left in sums_ij, then every slab in ascending k, the
// pass-2 sums of each taken while the one before is stored, collecting the
// sums of the next iteration.  sum_over_k(w, 0, IJ) must have run before the
// first.
Moves fused_iteration(const Fit &w, const Scratch &s);

// gandrel_fit, with the start read from `start` (when not null) instead of
// from p->fit, which the first iteration then fills: no copy of the start is
// made.  The start's cells are checked as the first sums read them; when one
// is not a finite number >= 0, or the largest lies outside [2^-600, 2^600],
// the result is false, and p->fit and the factors hold nothing of use (the
// caller sets the factors again, copies and checks the start itself, and calls
// gandrel_fit).  maxiter must be > 0 when start is not null.
//
// With fitted_ik and fitted_jk (I x K and J x K), the iteration that looks
// likely to be the last, from the limit or from how fast the criterion falls,
// also takes the fit's sums over j and over i as it stores the cells, each
// from 0 in ascending order of its summed index; *fitted says whether the last
// iteration was one of those, so that fitted_ik and fitted_jk hold the
// margins of the fit.
struct gandrel_problem;
bool gandrel_fit_from(gandrel_problem *p, const double *start, double *fitted_ik,
                      double *fitted_jk, bool *fitted);

#endif
