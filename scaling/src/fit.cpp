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
// An iteration that also takes the fit's sums over j (its (i, k) margin, in
// ascending j) staggers the last sweep as the pass-2 sums are: thread t
// sweeps chunk s - n - t in step s, continuing the sums over j that thread
// t - 1 left in step s - 1.  It takes n - 1 steps more and a ring of 2 n B
// columns; steps of half as many slabs keep the steps that fill and drain the
// pipeline to the same share of the iteration.  Only the iterations that look
// likely to be the last run so (gandrel_fit_from).
//
// On one thread the fused iteration of passes.cpp runs the slabs in order.
//
// One parallel region per iteration.  Between iterations R's thread alone
// checks for an interrupt and prints the report, outside any parallel region,
// and no thread of the team calls R.  No wait policy is set: OpenMP's default
// lets a waiting thread (at a barrier, between iterations) spin only briefly
// before it sleeps, so that idle threads do not take processors from a busy
// host, and team.cpp holds a team to the processors there are, so that no
// thread waits at a barrier for one that the host has not run.  The partition
// is computed from the team size that OpenMP actually grants, so a smaller
// team gives the same result.

#include <cmath>  // NAN

#include <R_ext/Memory.h>  // R_alloc
#include <R_ext/Print.h>   // Rprintf
#include <R_ext/Utils.h>   // R_CheckUserInterrupt

#ifdef _OPENMP
#include <omp.h>
#endif

#include "gandrel_fit.h"
#include "passes.h"
#include "team.h"

// Doubles between the scratch blocks of two threads: scratch_length(I, J)
// rounded up to whole 64-byte lines, plus one, so that no two threads write
// the same cache line.
static index_t scratch_stride(index_t I, index_t J)
{
    return (scratch_length(I, J) + 7) / 8 * 8 + 8;
}

// The most slabs a team moves in one step.
static const index_t most_per_step = 8;

// Doubles between two columns of the ring: I rounded up to whole 64-byte
// lines, so that the threads summing two chunks write no common line.
static index_t ring_stride(index_t I)
{
    return (I + 7) / 8 * 8;
}

// What a team keeps from one iteration to the next: its workspace, and the
// column ranges of its threads with the time each thread worked on its own.
struct Team {
    int T;              // threads asked for
    int n;              // threads that the last iteration was given, 0 before the first
    index_t *bounds;    // T + 1: the ranges for the next iteration of a team of n
    index_t *used;      // T + 1: thread t had [used[t], used[t + 1]) in the last one
    double *busy;       // T: seconds that thread t worked in it, its waits left out
    Moves *moves;       // T: what the cells of each thread's columns moved
    double *scratch;    // T blocks, `stride` doubles apart
    index_t stride;
    double *ring;       // (2 T + 1) most_per_step columns, ring_stride(I) apart
    double *counts;     // 2 T: the counts of checked_sum_over_k, thread by thread
};

#ifdef _OPENMP
// Slabs per step for a team of n on K slabs: K / (3 n), at least 1, at most
// most_per_step.
static index_t slabs_per_step(index_t K, int n)
{
    const index_t b = K / (3 * (index_t) n);
    return b < 1 ? 1 : b > most_per_step ? most_per_step : b;
}

// The column ranges for the next iteration, from the last one's.  Each
// thread's number of columns moves halfway towards J times its share of the
// team's speed (columns per second of work; a thread without columns, or
// that took no measurable time, is taken at the mean of the others), so that
// a thread that the host runs slower is given fewer columns; ranges keep
// their order, and cells change hands only at their edges.  The results do
// not depend on the ranges, only the time that the iteration takes.
static double speed_of(const Team &team, int t);

static void share_columns(Team &team, index_t J)
{
    const int n = team.n;
    double known = 0.0;
    int counted = 0;
    for (int t = 0; t < n; ++t) {
        const double speed = speed_of(team, t);
        if (speed > 0.0) {
            known += speed;
            ++counted;
        }
    }
    for (int t = 0; t <= n; ++t)
        team.bounds[t] = team.used[t];
    if (counted == 0)
        return;
    const double mean = known / counted, total = known + (n - counted) * mean;
    double at = 0.0;
    for (int t = 0; t < n; ++t) {
        const double speed = speed_of(team, t) > 0.0 ? speed_of(team, t) : mean;
        at += 0.5 * (double) (team.used[t + 1] - team.used[t]) + 0.5 * (double) J * speed / total;
        index_t edge = (index_t) (at + 0.5);
        if (edge > J)
            edge = J;
        if (edge < team.bounds[t])
            edge = team.bounds[t];
        team.bounds[t + 1] = edge;
    }
    team.bounds[n] = J;
}

// Thread t's columns per second of work in the last iteration; -1 when it had
// no columns or took no measurable time.
static double speed_of(const Team &team, int t)
{
    const index_t c = team.used[t + 1] - team.used[t];
    return c > 0 && team.busy[t] > 0.0 ? (double) c / team.busy[t] : -1.0;
}

// One iteration on the team.  With `first`, the team takes the sums over k of
// the array first, as the last sweep of an iteration leaves them for the
// next, and with `check` as well, checks the cells that they read: the counts
// of checked_sum_over_k go to *outside and *large.  A team of another size
// than the last one's starts from even ranges.  With w.fitted_ik, the last
// sweep is staggered and takes the fit's sums over i and over j.
static Moves team_iteration(const Fit &w, Team &team, bool first, bool check,
                            double *outside, double *large)
{
    const int T = team.T, last = team.n;
    const bool staggered = w.fitted_ik != nullptr;
    int granted = 1;
    on_team(T, [&](int t, int n) {
        const index_t I = w.I, K = w.K;
        const index_t j0 = n == last ? team.bounds[t] : w.J * t / n;
        const index_t j1 = n == last ? team.bounds[t + 1] : w.J * (t + 1) / n;
        double since = omp_get_wtime(), busy = 0.0;
        if (first && check) {
            team.counts[2 * t] = team.counts[2 * t + 1] = 0.0;
            checked_sum_over_k(w, I * j0, I * j1, team.counts + 2 * t,
                               team.counts + 2 * t + 1);
        } else if (first) {
            sum_over_k(w, I * j0, I * j1);
        }
        scale_to_ij(w, I * j0, I * j1);

        const Scratch mine = scratch_in(team.scratch + team.stride * t, I);
        const index_t B = staggered ? (slabs_per_step(K, n) + 1) / 2 : slabs_per_step(K, n),
                      columns = (staggered ? 2 * (index_t) n : (index_t) n + 1) * B;
        const index_t steps = (K + B - 1) / B + (staggered ? 2 * n - 1 : n),
                      gap = ring_stride(I);
        double *ring = team.ring;
        Moves moved = {0.0, 0};
        for (index_t s = 0; s < steps; ++s) {
            const index_t sum_from = (s - t) * B,
                          sweep_from = (s - n - (staggered ? t : 0)) * B;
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
            busy += omp_get_wtime() - since;
#pragma omp barrier
            since = omp_get_wtime();
        }
        team.moves[t] = moved;
        team.busy[t] = busy;
        team.used[t] = j0;
        if (t == n - 1)
            team.used[n] = j1;
        if (t == 0)
            granted = n;
    });
    team.n = granted;
    share_columns(team, w.J);
    Moves all = team.moves[0];
    for (int t = 1; t < granted; ++t)
        all = combine(all, team.moves[t]);
    if (first && check)
        for (int t = 0; t < granted; ++t) {
            *outside += team.counts[2 * t];
            *large += team.counts[2 * t + 1];
        }
    return all;
}
#endif

// Whether iteration `number` looks likely to be the last: the limit's, or one
// whose criterion, if it falls from `last` (that of the iteration before) by
// the ratio of `last` to `before` (that of the one before that), comes below
// 4 tol.  Which iterations are taken so changes no result, only the time: a
// last iteration not foreseen leaves the fit's margins to a pass of their own.
static bool likely_last(int number, int maxiter, double before, double last, double tol)
{
    if (number + 1 >= maxiter)
        return true;
    const double next = last * (last / before);
    return next < 4.0 * tol;
}

// Whether the counts of checked_sum_over_k let the fit read the start as it
// is: every cell a number in [0, 2^600], and some cell >= 2^-600.
static bool start_fine(double outside, double large)
{
    return outside == 0.0 && large > 0.0;
}

void gandrel_fit(gandrel_problem *p)
{
    gandrel_fit_from(p, nullptr, nullptr, nullptr, nullptr);
}

bool gandrel_fit_from(gandrel_problem *p, const double *start, double *fitted_ik,
                      double *fitted_jk, bool *fitted)
{
    const index_t I = p->ni, J = p->nj, K = p->nk, IJ = I * J;
    const double N = (double) (I * J * K);
    const int T = team_size(p->threads, p->oversubscribe != 0);

    // Workspace, taken once: the pass-1 factors and sums, and the team's.
    Fit w = {I, J, K, IJ, p->margin_ij, p->margin_ik, p->margin_jk, start ? start : p->fit,
                   p->fit, p->scale_ij, p->scale_ik, p->scale_jk,
                   (double *) R_alloc(IJ, sizeof(double)),
                   (double *) R_alloc(IJ, sizeof(double)), nullptr, nullptr};
    Team team = {T, 0, (index_t *) R_alloc(T + 1, sizeof(index_t)),
                 (index_t *) R_alloc(T + 1, sizeof(index_t)),
                 (double *) R_alloc(T, sizeof(double)), (Moves *) R_alloc(T, sizeof(Moves)),
                 nullptr, scratch_stride(I, J), nullptr, nullptr};
    team.scratch = (double *) R_alloc(team.stride * T, sizeof(double));
    if (T > 1) {
        team.ring = (double *) R_alloc(ring_stride(I) * (2 * T + 1) * most_per_step,
                                       sizeof(double));
        team.counts = (double *) R_alloc(2 * T, sizeof(double));
    }
    if (fitted)
        *fitted = false;

    // `number` is the number of the iteration in progress, from 0, as the
    // report prints it and niter returns it; `run` counts the iterations run.
    // The criteria of the two iterations before the one in progress.
    int number = 0, run = 0;
    double before = NAN, last = NAN;
    if (p->maxiter > 0) {
        // One thread takes the first sums over k in a pass of their own,
        // checking a start on the way; a team takes them in its first
        // iteration, which is of no use when the check fails.
        if (T == 1 && start) {
            double outside = 0.0, large = 0.0;
            checked_sum_over_k(w, 0, IJ, &outside, &large);
            if (!start_fine(outside, large))
                return false;
        } else if (T == 1) {
            sum_over_k(w, 0, IJ);
        }
        for (;;) {
            R_CheckUserInterrupt();

            const bool take = fitted_ik && N > 0.0 &&
                              likely_last(number, p->maxiter, before, last, p->tol);
            w.fitted_ik = take ? fitted_ik : nullptr;
            w.fitted_jk = take ? fitted_jk : nullptr;
#ifdef _OPENMP
            Moves m;
            if (T == 1) {
                m = fused_iteration(w, scratch_in(team.scratch, I));
            } else {
                double outside = 0.0, large = 0.0;
                const bool check = run == 0 && start;
                m = team_iteration(w, team, run == 0, check, &outside, &large);
                if (check && !start_fine(outside, large))
                    return false;
            }
#else
            const Moves m = fused_iteration(w, scratch_in(team.scratch, I));
#endif
            ++run;
            if (fitted)
                *fitted = take;
            // From the second iteration on, the cells are read where the
            // first one left them.
            w.from = p->fit;

            // N max |change|, the number that the test holds against tol:
            // NaN when some change is NaN, 0 for an array without cells,
            // which passes whatever tol is.
            const double crit = m.some_nan ? NAN : N * m.widest;
            const int pass = N == 0.0 || crit < p->tol;
            before = last;
            last = crit;
            p->converged = pass;
            if (number < p->crit_len)
                p->criterion[number] = crit;
            if (p->verbose) {
                Rprintf("\nIteration %d", number);
                Rprintf("\tCriterion: %g ", crit);
            }
            if (pass) {
                if (p->verbose)
                    Rprintf("\nConverged.\n");
                break;
            }
            if (++number >= p->maxiter)
                break;
        }
    }
    p->niter = number;
    p->iterations = run;
    if (p->fitted_ij && run > 0)
        for (index_t m = 0; m < IJ; ++m)
            p->fitted_ij[m] = w.sums_ij[m];
    return true;
}
