// korvex.h: the functions of the library, the exported ones each under
// exactly its name.
//
// X ~ BetaBinomial(n, alpha, beta): X counts the successes in n trials whose
// common success probability follows Beta(alpha, beta).  Scalar workers take
// doubles by value; the do_* entry points are R's .C routines and take
// pointers to the first elements of R vectors.
#ifndef MORVANE_KORVEX_H
#define MORVANE_KORVEX_H

// Every result is fixed to the last bit by the order and grouping of its
// operations, so no compiler may fuse a multiply and an add into one rounding.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <Morvane.h>  // the method codes and the callable types other packages see

// R's SEXP, declared as Rinternals.h declares it, for the .Call routines
// below without R's macros in every file of the library.
typedef struct SEXPREC *SEXP;

extern "C" {

// Mass f(x) = choose(n, x) B(x + alpha, n - x + beta) / B(alpha, beta), in lgamma form.
double _d_korvex(double x, double n, double alpha, double beta);
// P(X <= x) by summing the mass terms with their recurrence, up to the smaller
// of floor(x) and n; x < 0 gives 0 and a NaN x NaN.  For x past n with beta
// below 1 / DBL_MAX the term at n divides by beta and overflows to Inf.
double _p_korvex_exact(double x, double n, double alpha, double beta);
// Smallest count k with P(X <= k) >= p, by the same running sum.
double _q_korvex_exact(double p, double n, double alpha, double beta);
// Hald approximation of P(X <= x): I_t(alpha, beta) + first-order term, t = x / n.
double _p_korvex_hald(double x, double n, double alpha, double beta);

// Quantile of the Hald approximation by a bracketing secant and bisection
// search over a continuous count, rounded down (lower tail) or up (upper).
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
// .C, for R's pkorvex: x[i] = pkorvex(x[i], n[i], alpha[i], beta[i], ...) with
// n, alpha, beta recycled from their lengths (>= 1), one method code, and
// 0 below 0, 1 at and above n in the lower tail.
void do_pkorvex_recycled(int *count, double *x, double *n, int *len_n, double *alpha,
                         int *len_alpha, double *beta, int *len_beta, int *lower_tail,
                         int *method);
// .C: result[i] = qkorvex(p[i], n[i], alpha[i], beta[i], *lower_tail, method[i], *maxiter, *tol).
void do_qkorvex(int *count, double *p, double *n, double *alpha, double *beta, int *lower_tail,
                int *method, int *maxiter, double *tol, double *result);
// .C, for R's qkorvex: p[i] = qkorvex(p[i], ...) with n, alpha, beta recycled
// from their lengths (>= 1) and one method code.
void do_qkorvex_recycled(int *count, double *p, double *n, int *len_n, double *alpha,
                         int *len_alpha, double *beta, int *len_beta, int *lower_tail,
                         int *method, int *maxiter, double *tol);
// .C: result[i] = _d_korvex(x[i], n[i], alpha[i], beta[i]).
void do_dkorvex(int *count, double *x, double *n, double *alpha, double *beta,
                double *result);

// The accurate log-scale tier (lmass.cpp, tails.cpp): ln f(x), and ln P(X <= x)
// or ln P(X > x) from the tail summed directly.
double _d_korvex_log(double x, double n, double alpha, double beta);
double _p_korvex_log(double x, double n, double alpha, double beta, int lower_tail);

// .Call routines behind R's d/p/qkorvex (call.cpp).
SEXP korvex_d_call(SEXP x, SEXP size, SEXP alpha, SEXP beta, SEXP log);
SEXP korvex_p_call(SEXP q, SEXP size, SEXP alpha, SEXP beta, SEXP lower, SEXP log_p);
SEXP korvex_q_call(SEXP p, SEXP size, SEXP alpha, SEXP beta, SEXP lower, SEXP log_p);
SEXP korvex_q_hald_call(SEXP p, SEXP size, SEXP alpha, SEXP beta, SEXP lower, SEXP maxiter,
                        SEXP tol);

}  // extern "C"

// The Hald search of _q_korvex_hald without its message: the same quantile,
// and in *status korvex_hald_converged when the search met its tolerance or
// its bracket width, or else the iteration count that _q_korvex_hald prints
// (0 when maxiter <= 0, maxiter when the search stops changing).
constexpr int korvex_hald_converged = -1;
double korvex_hald_search(double p, double n, double alpha, double beta, int lower_tail,
                          int maxiter, double tol, int *status);

#endif
