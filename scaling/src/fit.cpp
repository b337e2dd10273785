// fit.cpp: the fit routine `gandrel_fit`, the loop of iterations over the
// passes of passes.cpp, on R's thread alone or on a team of threads.
//
// Threads share an iteration without changing a bit of it.  Every group sum
// is still taken by one thread, one addition at a time in ascending order of
// its summed index, and every cell is still rescaled by the same three
// products: pass 1 is split over the (i, j) plane, each thread summing its
// range of (i, j) cells over ascending k; passes 2 and 3 and the test are
// split over runs of k slabs, since their groups lie inside one slab, handed
// out to the threads as they come free (next_run).  What
// the threads combine, the largest change and whether some change was NaN, is
// a max and an or, which do not depend on the order.  The criterion, the test
// and the report are therefore those of one thread for every team size.
//
// On one thread the fused iteration of passes.cpp reads and writes the array
// once.  A team cannot fuse pass 1 into the last sweep of the one before (its
// sums over k would be split between the threads that hold the slabs), so it
// reads the array once more for them.
//
// One parallel region per iteration: pass 1, a barrier, then the slabs.
// Between iterations R's thread alone checks for an interrupt and prints the
// report, outside any parallel region, and no thread of the team calls R.
// No wait policy is set: OpenMP's default lets a waiting thread (at the
// barrier, for a run, between iterations) spin only briefly before it sleeps
// (in GCC's runtime a fixed spin count, cut further when there are more
// threads than processors), so that idle threads do not take processors from
// a busy host; after a fit on 8 threads the team sleeps within some 10 ms.
// The partition is computed from the team size that OpenMP actually grants,
// so a smaller team gives the same result.

#include <cmath>  // NAN

#include <R_ext/Memory.h>  // R_alloc
#include <R_ext/Print.h>   // Rprintf
#include <R_ext/Utils.h>   // R_CheckUserInterrupt

#ifdef _OPENMP
#include <omp.h>
#endif

#include "gandrel.h"
#include "passes.h"

// The team size for a request: at least 1, at most what OpenMP allows; 1
// without OpenMP.
static int team_size(int requested)
{
    int t = requested < 1 ? 1 : requested;
#ifdef _OPENMP
    const int limit = omp_get_thread_limit();
    if (t > limit)
        t = limit;
#else
    t = 1;
#endif
    return t;
}

// Doubles between the scratch blocks of two threads: scratch_length(I)
// rounded up to whole 64-byte lines, plus one, so that no two threads write
// the same cache line.
static index_t scratch_stride(index_t I)
{
    return (scratch_length(I) + 7) / 8 * 8 + 8;
}

#ifdef _OPENMP
// Where thread t of n starts on the (i, j) plane of IJ cells: an even share,
// rounded down to a multiple of 8 cells (64 bytes) so that two threads write
// no common cache line of the pass-1 sums and factors.
static index_t plane_start(index_t IJ, int t, int n)
{
    return t >= n ? IJ : (IJ * t / n) / 8 * 8;
}

// The next run of slabs for a thread of a team of n, taken from the top of
// the slabs not yet handed out, below `top`: [k0, k1) with k1 = top, the
// run empty when none is left.  A run is half an even share of what is left,
// but at least an eighth of an even share of all K slabs: long runs first,
// which keep the next slab streaming in, then shorter ones, so that a thread
// that the host holds back does not hold back the iteration.  From the top
// down, since pass 1 read the slabs in ascending k and the last of them may
// still be in cache; the slabs then finish from the bottom up, in the order
// in which the next pass 1 reads them.
static void next_run(index_t *top, index_t K, int n, index_t *k0, index_t *k1)
{
    const index_t least = (K + 8 * (index_t) n - 1) / (8 * (index_t) n);
#pragma omp critical(gandrel_runs)
    {
        index_t size = *top / (2 * (index_t) n);
        if (size < least)
            size = least;
        *k1 = *top;
        *k0 = *top > size ? *top - size : 0;
        *top = *k0;
    }
}

// One iteration on a team of up to T threads; `moves` holds T slots.
static Moves team_iteration(const Fit &w, double *scratch, index_t stride, int T,
                            Moves *moves)
{
    for (int t = 0; t < T; ++t)
        moves[t] = Moves{0.0, 0};
    index_t top = w.K;
#pragma omp parallel num_threads(T)
    {
        const int t = omp_get_thread_num(), n = omp_get_num_threads();
        const index_t m0 = plane_start(w.IJ, t, n), m1 = plane_start(w.IJ, t + 1, n);
        sum_over_k(w, m0, m1);
        scale_to_ij(w, m0, m1);
#pragma omp barrier
        const Scratch mine = scratch_in(scratch + stride * t, w.I);
        Moves moved = {0.0, 0};
        for (;;) {
            index_t k0, k1;
            next_run(&top, w.K, n, &k0, &k1);
            if (k0 >= k1)
                break;
            moved = combine(moved, scale_slabs<false>(w, mine, k0, k1));
        }
        moves[t] = moved;
    }
    Moves all = moves[0];
    for (int t = 1; t < T; ++t)
        all = combine(all, moves[t]);
    return all;
}
#endif

extern "C" void gandrel_fit(const int *ni, const int *nj, const int *nk,
                            const double *margin_ij, const double *margin_ik,
                            const double *margin_jk, double *fit, double *scale_ij,
                            double *scale_ik, double *scale_jk, const double *tol,
                            const int *maxiter, int *converged, int *niter,
                            const int *verbose, const int *threads, double *criterion,
                            const int *crit_len, int *iterations)
{
    const index_t I = *ni, J = *nj, K = *nk, IJ = I * J;
    const double N = (double) (I * J * K);
    const int T = team_size(*threads);

    // Workspace, taken once: the pass-1 factors and sums, a scratch block per
    // thread for its slabs, and a slot per thread for what its slabs moved.
    const Fit w = {I, J, K, IJ, margin_ij, margin_ik, margin_jk, fit,
                   scale_ij, scale_ik, scale_jk,
                   (double *) R_alloc(IJ, sizeof(double)),
                   (double *) R_alloc(IJ, sizeof(double))};
    const index_t stride = scratch_stride(I);
    double *scratch = (double *) R_alloc(stride * T, sizeof(double));
    Moves *moves = (Moves *) R_alloc(T, sizeof(Moves));

    int iter = 0, ran = 0;
    if (*maxiter > 0) {
        if (T == 1)
            sum_over_k(w, 0, IJ);
        for (;;) {
            R_CheckUserInterrupt();

#ifdef _OPENMP
            const Moves m = T == 1 ? fused_iteration(w, scratch_in(scratch, I))
                                   : team_iteration(w, scratch, stride, T, moves);
#else
            const Moves m = fused_iteration(w, scratch_in(scratch, I));
#endif
            ++ran;

            // N max |change|, the number that the test holds against tol:
            // NaN when some change is NaN, 0 for an array without cells,
            // which passes whatever tol is.
            const double crit = m.unordered ? NAN : N * m.widest;
            const int pass = N == 0.0 || crit < *tol;
            *converged = pass;
            if (iter < *crit_len)
                criterion[iter] = crit;
            if (*verbose) {
                Rprintf("\nIteration %d", iter);
                Rprintf("\tCriterion: %g ", crit);
            }
            if (pass) {
                if (*verbose)
                    Rprintf("\nConverged.\n");
                break;
            }
            if (++iter >= *maxiter)
                break;
        }
    }
    *niter = iter;
    *iterations = ran;
}
