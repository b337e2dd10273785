// fit.cpp: the fit routine `gandrel_fit`, the loop of iterations over the
// passes of passes.cpp, on R's thread alone or on a team of threads.
//
// Threads share an iteration without changing a bit of it.  Every group sum
// is still taken one addition at a time in ascending order of its summed
// index, and every cell is still rescaled by the same three products.  A team
// of n splits the columns j into n ranges in ascending order, thread t taking
// the t-th, the same range every iteration, so that the cells a thread works
// on stay in its caches from one iteration to the next:
//
//  - pass 1 and the sums over k of the next iteration are sums over the cells
//    of one column, in a thread's own range;
//  - pass 3 sums the cells of one column of one slab, its own too;
//  - pass 2 sums slab k over j, across every range: its sums are taken by
//    thread 0 over its columns, then continued by thread 1 over its own, and
//    so on, in ascending j as on one thread, and the last thread turns them
//    into the slab's pass-2 factors.
//
// The threads move in steps of B slabs, with a barrier after each step: in
// step s, thread t takes the pass-2 sums of the slabs of chunk s - t further
// over its columns (thread t - 1 took them over its own in step s - 1), and
// does the last sweep over its columns of the slabs of chunk s - n, whose
// pass-2 factors the last thread completed in step s - 1.  An iteration is
// ceil(K / B) + n steps; B = K / (3 n), between 1 and 8, keeps the steps
// filling and draining the pipeline a small part of them while a barrier
// comes every B slabs.  The sums of a chunk in flight live in a ring of
// (n + 1) B columns of I doubles, since chunks s - n .. s are in use in step
// s.  What the threads combine, the largest change and whether some change
// was NaN, is a max and an or, which do not depend on the order.  The
// criterion, the test and the report are therefore those of one thread for
// every team size.
//
// On one thread the fused iteration of passes.cpp runs the slabs in order.
//
// One parallel region per iteration.  Between iterations R's thread alone
// checks for an interrupt and prints the report, outside any parallel region,
// and no thread of the team calls R.  No wait policy is set: OpenMP's default
// lets a waiting thread (at a barrier, between iterations) spin only briefly
// before it sleeps (in GCC's runtime a fixed spin count, cut further when
// there are more threads than processors), so that idle threads do not take
// processors from a busy host.  The partition is computed from the team size
// that OpenMP actually grants, so a smaller team gives the same result.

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

// Doubles between the scratch blocks of two threads: scratch_length(I, J)
// rounded up to whole 64-byte lines, plus one, so that no two threads write
// the same cache line.
static index_t scratch_stride(index_t I, index_t J)
{
    return (scratch_length(I, J) + 7) / 8 * 8 + 8;
}

// Slabs per step for a team of n on K slabs: K / (3 n), at least 1, at most 8.
static const index_t most_per_step = 8;

static index_t slabs_per_step(index_t K, int n)
{
    const index_t b = K / (3 * (index_t) n);
    return b < 1 ? 1 : b > most_per_step ? most_per_step : b;
}

// Doubles between two columns of the ring: I rounded up to whole 64-byte
// lines, so that the threads summing two chunks write no common line.
static index_t ring_stride(index_t I)
{
    return (I + 7) / 8 * 8;
}

#ifdef _OPENMP
// One iteration on a team of up to T threads; `ring` holds (T + 1) 8 columns
// of ring_stride(I) doubles, `moves` T slots.  With `first`, the team takes
// the sums over k of the array first, as the last sweep of an iteration
// leaves them for the next.
static Moves team_iteration(const Fit &w, bool first, double *scratch, index_t stride,
                            double *ring, int T, Moves *moves)
{
    for (int t = 0; t < T; ++t)
        moves[t] = Moves{0.0, 0};
#pragma omp parallel num_threads(T)
    {
        const int t = omp_get_thread_num(), n = omp_get_num_threads();
        const index_t I = w.I, K = w.K;
        const index_t j0 = w.J * t / n, j1 = w.J * (t + 1) / n;
        if (first)
            sum_over_k(w, I * j0, I * j1);
        scale_to_ij(w, I * j0, I * j1);

        const Scratch mine = scratch_in(scratch + stride * t, I);
        const index_t B = slabs_per_step(K, n), columns = (n + 1) * B;
        const index_t steps = (K + B - 1) / B + n, gap = ring_stride(I);
        Moves moved = {0.0, 0};
        for (index_t s = 0; s < steps; ++s) {
            const index_t sum_from = (s - t) * B, sweep_from = (s - n) * B;
            for (index_t k = sum_from < 0 ? 0 : sum_from; k < sum_from + B && k < K; ++k) {
                double *sums = ring + gap * (k % columns);
                if (t == 0)
                    for (index_t i = 0; i < I; ++i)
                        sums[i] = 0.0;
                sum_over_j(w, k, j0, j1, sums);
                if (t == n - 1)
                    scale_to_ik(w, k, sums);
            }
            for (index_t k = sweep_from < 0 ? 0 : sweep_from; k < sweep_from + B && k < K; ++k)
                moved = combine(moved, scale_columns(w, mine, ring + gap * (k % columns),
                                                     k, j0, j1));
#pragma omp barrier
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
    const index_t stride = scratch_stride(I, J);
    double *scratch = (double *) R_alloc(stride * T, sizeof(double));
    double *ring = T == 1 ? nullptr
                          : (double *) R_alloc(ring_stride(I) * (T + 1) * most_per_step,
                                               sizeof(double));
    Moves *moves = (Moves *) R_alloc(T, sizeof(Moves));

    int iter = 0, ran = 0;
    if (*maxiter > 0) {
        if (T == 1)
            sum_over_k(w, 0, IJ);
        for (;;) {
            R_CheckUserInterrupt();

#ifdef _OPENMP
            const Moves m = T == 1 ? fused_iteration(w, scratch_in(scratch, I))
                                   : team_iteration(w, ran == 0, scratch, stride, ring, T,
                                                    moves);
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
