// running.h: the running-sum tier, the functions behind the .C entry points
// and the scalar functions that other packages call (inst/include/Morvane.h),
// each exported under exactly its name.
//
// X ~ BetaBinomial(n, alpha, beta): X counts the successes in n trials whose
// common success probability follows Beta(alpha, beta).  Scalar workers take
// doubles by value; the do_* entry points are R's .C routines and take
// pointers to the first elements of R vectors.  Every value here is fixed to
// the last bit by the order of its running sum (running_walk.h) or of its
// lgamma terms; nothing in this tier reaches into the accurate one.
#ifndef MORVANE_RUNNING_H
#define MORVANE_RUNNING_H

#include "shared.h"  // first: the floating-point contract of the whole library

extern "C" {

// Mass f(x) = choose(n, x) B(x + alpha, n - x + beta) / B(alpha, beta), in
// lgamma form (running_mass.cpp).
double _d_korvex(double x, double n, double alpha, double beta);
// P(X <= x) by summing the mass terms with their recurrence, up to the smaller
// of floor(x) and n; x < 0 gives 0 and a NaN x NaN.  For x past n with beta
// below 1 / DBL_MAX the term at n divides by beta and overflows to Inf.
double _p_korvex_exact(double x, double n, double alpha, double beta);
// Smallest count k with P(X <= k) >= p, by the same running sum.
double _q_korvex_exact(double p, double n, double alpha, double beta);
// (_p_korvex_hald, the Hald approximation, is declared in shared.h.)

// The quantile of the Hald approximation (korvex_hald_search), with a
// message on R's error stream when the search ends at its limit.
double _q_korvex_hald(double p, double n, double alpha, double beta, int lower_tail, int maxiter,
                      double tol);

// One case of the distribution function; MORVANE_METHOD_EXACT is exact,
// any other code Hald.
double pkorvex(double x, double n, double alpha, double beta, int lower_tail, int method);

// One case of the quantile function; MORVANE_METHOD_EXACT is exact, any
// other code Hald.
double qkorvex(double p, double n, double alpha, double beta, int lower_tail, int method,
               int maxiter, double tol);

// .C: result[i] = pkorvex(x[i], n[i], alpha[i], beta[i], *lower_tail, method[i]).
void do_pkorvex(int *count, double *x, double *n, double *alpha, double *beta,
                int *lower_tail, int *method, double *result);
// .C, for R's pkorvex(method = "hald"): x[i] = pkorvex(x[i], n[i], alpha[i],
// beta[i], ...) with n, alpha, beta recycled from their lengths (>= 1), one
// method code, and 0 below 0, 1 at and above n in the lower tail.
void do_pkorvex_recycled(int *count, double *x, double *n, int *len_n, double *alpha,
                         int *len_alpha, double *beta, int *len_beta, int *lower_tail,
                         int *method);
// .C: result[i] = qkorvex(p[i], n[i], alpha[i], beta[i], *lower_tail, method[i], *maxiter, *tol).
void do_qkorvex(int *count, double *p, double *n, double *alpha, double *beta, int *lower_tail,
                int *method, int *maxiter, double *tol, double *result);
// .C: result[i] = _d_korvex(x[i], n[i], alpha[i], beta[i]).
void do_dkorvex(int *count, double *x, double *n, double *alpha, double *beta,
                double *result);

}  // extern "C"

#endif
