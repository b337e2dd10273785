/* gandrel_caller.c: what the gandrel benchmarks compile and call: memcpy() of
 * an array on a team of threads, timed inside, and the package's fit routine
 * (through R_GetCCallable and the package's public header gandrel_fit.h) on
 * buffers made once and reset from the start before each call, untimed. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#ifdef _OPENMP
#include <omp.h>
#endif
#include <gandrel_fit.h>

static double now(void)
{
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

/* n doubles of fresh memory, asked to be backed by huge pages as the
 * package asks for its results, so that the yardsticks below run on the
 * same kind of pages as the call they are set against; freed when the .C or
 * .Call that asked ends. */
static double *fresh(size_t n)
{
  double *p = (double *) R_alloc(n, sizeof(double));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const uintptr_t huge = (uintptr_t) 1 << 21;
  uintptr_t lo = ((uintptr_t) p + huge - 1) & ~(huge - 1);
  uintptr_t hi = ((uintptr_t) (p + n)) & ~(huge - 1);
  if (hi > lo) madvise((void *) lo, hi - lo, MADV_HUGEPAGE);
#endif
  return p;
}

/* memcpy() of n doubles (those of x) between two buffers of huge pages and
 * back, reps times, on `threads` threads, each copying its own share; the
 * fastest copy's time in seconds. */
void copy_timed(double *x, double *unused, int *n, int *reps, int *threads, double *best)
{
  (void) unused;
  double *a = fresh((size_t) *n), *b = fresh((size_t) *n);
  memcpy(a, x, (size_t) *n * sizeof(double));
  memcpy(b, x, (size_t) *n * sizeof(double));
  *best = 1e300;
  for (int r = 0; r < *reps; ++r) {
    double *from = r % 2 == 0 ? a : b, *to = r % 2 == 0 ? b : a;
    double t0 = now();
#ifdef _OPENMP
#pragma omp parallel num_threads(*threads)
#endif
    {
      int t = 0, T = 1;
#ifdef _OPENMP
      t = omp_get_thread_num();
      T = omp_get_num_threads();
#endif
      size_t lo = (size_t) *n * t / T, hi = (size_t) *n * (t + 1) / T;
      memcpy(to + lo, from + lo, (hi - lo) * sizeof(double));
    }
    double e = now() - t0;
    if (e < *best) *best = e;
  }
}

/* A fresh array of n doubles, taken from malloc() as R takes a large vector
 * and asked for huge pages, its pages mapped by `threads` threads each over
 * its own run of them (as the package maps its results), then freed; reps
 * times: the fastest time in seconds.  Any call that returns a new array of
 * that size pays this at least; the package's result is made so. */
void fresh_timed(int *n, int *reps, int *threads, double *best)
{
  *best = 1e300;
  for (int r = 0; r < *reps; ++r) {
    double t0 = now();
    double *a = (double *) malloc((size_t) *n * sizeof(double));
    if (!a) error("cannot allocate %d doubles", *n);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t huge = (uintptr_t) 1 << 21;
    uintptr_t from = ((uintptr_t) a + huge - 1) & ~(huge - 1);
    uintptr_t to = ((uintptr_t) (a + *n)) & ~(huge - 1);
    if (to > from) madvise((void *) from, to - from, MADV_HUGEPAGE);
#endif
    const uintptr_t page = 4096;
    uintptr_t lo = ((uintptr_t) a + page - 1) & ~(page - 1);
    uintptr_t hi = ((uintptr_t) (a + *n)) & ~(page - 1);
    size_t pages = hi > lo ? (hi - lo) / page : 0;
#ifdef _OPENMP
#pragma omp parallel num_threads(*threads)
#endif
    {
      int t = 0, T = 1;
#ifdef _OPENMP
      t = omp_get_thread_num();
      T = omp_get_num_threads();
#endif
      uintptr_t p0 = lo + page * (pages * t / T), p1 = lo + page * (pages * (t + 1) / T);
      int mapped = 0;
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
      mapped = p1 > p0 && madvise((void *) p0, p1 - p0, MADV_POPULATE_WRITE) == 0;
#endif
      if (!mapped)
        for (uintptr_t p = p0; p < p1; p += page)
          *(volatile double *) p = 0.0;
    }
    double e = now() - t0;
    free(a);
    if (e < *best) *best = e;
  }
}

/* The fastest of `reps` calls of the fit routine on `threads` threads for
 * lohi[0] and for lohi[1] iterations (tol = -1 is never met, so every
 * iteration asked for runs): c(seconds for lohi[0], seconds for lohi[1]). */
SEXP fit_timed(SEXP dims, SEXP mij, SEXP mik, SEXP mjk, SEXP start, SEXP threads, SEXP lohi,
               SEXP reps)
{
  gandrel_fit_fn *fit_fn = (gandrel_fit_fn *) R_GetCCallable("gandrel", "gandrel_fit");
  const int *d = INTEGER(dims);
  size_t N = (size_t) d[0] * d[1] * d[2];
  size_t Nij = (size_t) d[0] * d[1], Nik = (size_t) d[0] * d[2], Njk = (size_t) d[1] * d[2];
  double *fit = fresh(N);
  double *sij = (double *) R_alloc(Nij, sizeof(double));
  double *sik = (double *) R_alloc(Nik, sizeof(double));
  double *sjk = (double *) R_alloc(Njk, sizeof(double));
  SEXP out = PROTECT(allocVector(REALSXP, 2));
  REAL(out)[0] = REAL(out)[1] = 1e300;
  for (int r = 0; r < asInteger(reps); ++r)
    for (int w = 0; w < 2; ++w) {
      gandrel_problem p;
      memset(&p, 0, sizeof p);
      p.ni = d[0]; p.nj = d[1]; p.nk = d[2];
      p.margin_ij = REAL(mij); p.margin_ik = REAL(mik); p.margin_jk = REAL(mjk);
      p.tol = -1; p.maxiter = INTEGER(lohi)[w]; p.threads = asInteger(threads);
      p.fit = fit; p.scale_ij = sij; p.scale_ik = sik; p.scale_jk = sjk;
      memcpy(fit, REAL(start), N * sizeof(double));
      for (size_t i = 0; i < Nij; ++i) sij[i] = 1;
      for (size_t i = 0; i < Nik; ++i) sik[i] = 1;
      for (size_t i = 0; i < Njk; ++i) sjk[i] = 1;
      double t0 = now();
      fit_fn(&p);
      double e = now() - t0;
      if (e < REAL(out)[w]) REAL(out)[w] = e;
    }
  UNPROTECT(1);
  return out;
}
