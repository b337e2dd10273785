/* gandrel_fit.h: the fit routine of gandrel for callers in compiled code,
 * C or C++.  A caller fills a gandrel_problem and calls the routine that
 *
 *     gandrel_fit_fn *fit = (gandrel_fit_fn *) R_GetCCallable("gandrel", "gandrel_fit");
 *
 * returns, from within a .Call or .External (the routine takes its workspace
 * with R_alloc and checks for an interrupt between iterations). */
#ifndef GANDREL_FIT_H
#define GANDREL_FIT_H

#ifdef __cplusplus
extern "C" {
#endif

/* One fit: the ni x nj x nk array `fit` (column-major) is rescaled in place to
 * margin_ij, margin_ik and margin_jk by iterative proportional scaling, and
 * scale_ij, scale_ik and scale_jk are multiplied by the factors applied. */
typedef struct gandrel_problem {
    /* in */
    int ni, nj, nk;
    const double *margin_ij, *margin_ik, *margin_jk;  /* ni nj, ni nk, nj nk */
    double tol;         /* the fit stops when N max |change| < tol, N = ni nj nk */
    int maxiter;        /* at most this many iterations; none when <= 0 */
    int verbose;        /* non-zero: a progress line per iteration on R's console */
    int threads;        /* the team asked for: held to the processors and to
                           OMP_THREAD_LIMIT, and to one in a forked child */
    int oversubscribe;  /* non-zero: not held to the processors (for tests of
                           team sizes that the machine lacks) */
    int crit_len;       /* criterion has room for this many numbers */
    /* in and out */
    double *fit;                          /* ni nj nk: the start in, the fit out */
    double *scale_ij, *scale_ik, *scale_jk;
    int converged;      /* whether the last iteration met tol; kept when none ran */
    /* out */
    double *criterion;  /* criterion[t] = N max |change| of iteration t, t < crit_len */
    int niter;          /* the number of the iteration in progress at the end, from 0 */
    int iterations;     /* how many iterations ran */
    double *fitted_ij;  /* optional (null for none), ni nj: when an iteration ran, the
                           sums over k of the fit as it ends, each taken from 0 in
                           ascending k, which the last iteration collects */
} gandrel_problem;

typedef void gandrel_fit_fn(gandrel_problem *problem);

/* The routine itself, for the package's own code. */
void gandrel_fit(gandrel_problem *problem);

#ifdef __cplusplus
}
#endif

#endif
