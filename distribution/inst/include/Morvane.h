/* Morvane.h: the beta-binomial functions of package Morvane, for the compiled
 * code of other packages.
 *
 * Declare 'LinkingTo: Morvane' (this header) and 'Imports: Morvane' (so that
 * Morvane is loaded, and its functions registered, before they are called).
 * Each wrapper looks its function up once, through R_GetCCallable, and then
 * calls it directly.  Usable from C and from C++.
 *
 * X ~ BetaBinomial(n, alpha, beta).  Two families of functions:
 *
 *  - the running sum: Morvane_d_korvex, Morvane_p_korvex_exact,
 *    Morvane_q_korvex_exact, and Morvane_pkorvex / Morvane_qkorvex with
 *    method code MORVANE_METHOD_EXACT.  They add the mass terms one by one
 *    from 0, so their cost grows with x and their error with n (about
 *    2.5e-7 relative at n = 1e8; NaN where a term overflows, from about
 *    n = 1e10).  Any other method code (MORVANE_METHOD_HALD, say) selects
 *    the Hald approximation, first-order in 1 / n.
 *  - the accurate tier, what R's dkorvex, pkorvex and qkorvex compute:
 *    Morvane_d_korvex_log, Morvane_p_korvex_log, Morvane_p_korvex_accurate
 *    and Morvane_q_korvex_accurate.  Relative 1e-12 or better in both tails
 *    and on both scales for every n up to 2^53, in a time that does not grow
 *    with n; they never call back into R's error handling.
 *
 * A non-zero lower_tail gives P(X <= x), zero P(X > x).
 *
 * Morvane's own build includes this header too, and registers each function
 * through a pointer of the type named here, so that the declarations below
 * and the functions behind them cannot drift apart.
 */
#ifndef MORVANE_H
#define MORVANE_H

#include <stddef.h>         /* NULL */
#include <R_ext/Rdynload.h> /* R_GetCCallable */

#ifdef __cplusplus
extern "C" {
#endif

/* The method codes of pkorvex and qkorvex. */
enum { MORVANE_METHOD_HALD = 0, MORVANE_METHOD_EXACT = 1 };

/* f(x, n, alpha, beta): the mass, the exact distribution and quantile
 * functions and the Hald distribution function. */
typedef double (*Morvane_scalar_fn)(double, double, double, double);
/* The Hald quantile: (p, n, alpha, beta, lower_tail, maxiter, tol). */
typedef double (*Morvane_hald_quantile_fn)(double, double, double, double, int, int, double);
/* The distribution function by method: (x, n, alpha, beta, lower_tail, method). */
typedef double (*Morvane_cdf_fn)(double, double, double, double, int, int);
/* The quantile by method: (p, n, alpha, beta, lower_tail, method, maxiter, tol). */
typedef double (*Morvane_quantile_fn)(double, double, double, double, int, int, int, double);
/* A log tail: (x, n, alpha, beta, lower_tail). */
typedef double (*Morvane_log_tail_fn)(double, double, double, double, int);
/* The accurate distribution and quantile functions:
 * (x or p, n, alpha, beta, lower_tail, log_p). */
typedef double (*Morvane_accurate_fn)(double, double, double, double, int, int);

/* Mass f(x) = choose(n, x) B(x + alpha, n - x + beta) / B(alpha, beta). */
static inline double Morvane_d_korvex(double x, double n, double alpha, double beta)
{
    static Morvane_scalar_fn fn = NULL;
    if (fn == NULL) fn = (Morvane_scalar_fn) R_GetCCallable("Morvane", "_d_korvex");
    return fn(x, n, alpha, beta);
}

/* P(X <= x), the running sum of the mass terms f(0) + ... + f(floor(x))
 * (see above for its accuracy; Morvane_p_korvex_accurate is the accurate one). */
static inline double Morvane_p_korvex_exact(double x, double n, double alpha, double beta)
{
    static Morvane_scalar_fn fn = NULL;
    if (fn == NULL) fn = (Morvane_scalar_fn) R_GetCCallable("Morvane", "_p_korvex_exact");
    return fn(x, n, alpha, beta);
}

/* Smallest count k with P(X <= k) >= p, on the running sum
 * (Morvane_q_korvex_accurate is the accurate one). */
static inline double Morvane_q_korvex_exact(double p, double n, double alpha, double beta)
{
    static Morvane_scalar_fn fn = NULL;
    if (fn == NULL) fn = (Morvane_scalar_fn) R_GetCCallable("Morvane", "_q_korvex_exact");
    return fn(p, n, alpha, beta);
}

/* Hald approximation of P(X <= x) for any real x. */
static inline double Morvane_p_korvex_hald(double x, double n, double alpha, double beta)
{
    static Morvane_scalar_fn fn = NULL;
    if (fn == NULL) fn = (Morvane_scalar_fn) R_GetCCallable("Morvane", "_p_korvex_hald");
    return fn(x, n, alpha, beta);
}

/* Quantile of the Hald approximation: a secant and bisection search over a
 * continuous count, rounded down (lower tail) or up (upper tail); prints a
 * message on R's error stream when maxiter evaluations do not converge. */
static inline double Morvane_q_korvex_hald(double p, double n, double alpha, double beta,
                                           int lower_tail, int maxiter, double tol)
{
    static Morvane_hald_quantile_fn fn = NULL;
    if (fn == NULL) fn = (Morvane_hald_quantile_fn) R_GetCCallable("Morvane", "_q_korvex_hald");
    return fn(p, n, alpha, beta, lower_tail, maxiter, tol);
}

/* Distribution function of one case, in either tail, by either method. */
static inline double Morvane_pkorvex(double x, double n, double alpha, double beta,
                                     int lower_tail, int method)
{
    static Morvane_cdf_fn fn = NULL;
    if (fn == NULL) fn = (Morvane_cdf_fn) R_GetCCallable("Morvane", "pkorvex");
    return fn(x, n, alpha, beta, lower_tail, method);
}

/* Quantile of one case, in either tail, by either method (maxiter and tol
 * serve the Hald search only). */
static inline double Morvane_qkorvex(double p, double n, double alpha, double beta,
                                     int lower_tail, int method, int maxiter, double tol)
{
    static Morvane_quantile_fn fn = NULL;
    if (fn == NULL) fn = (Morvane_quantile_fn) R_GetCCallable("Morvane", "qkorvex");
    return fn(p, n, alpha, beta, lower_tail, method, maxiter, tol);
}

/* ln f(x), accurate to about 1e-13 relative (absolute where ln f is below
 * 1 in size) for sizes up to 2^53, also where f underflows a double; -Inf off
 * 0..n, NaN for a NaN argument. */
static inline double Morvane_d_korvex_log(double x, double n, double alpha, double beta)
{
    static Morvane_scalar_fn fn = NULL;
    if (fn == NULL) fn = (Morvane_scalar_fn) R_GetCCallable("Morvane", "_d_korvex_log");
    return fn(x, n, alpha, beta);
}

/* ln P(X <= x) (lower_tail non-zero) or ln P(X > x), each tail summed from
 * its own terms, as R's pkorvex(log.p = TRUE) gives it; NaN for a size that is
 * not a whole number in [0, 2^53] or a shape that is not positive and finite. */
static inline double Morvane_p_korvex_log(double x, double n, double alpha, double beta,
                                          int lower_tail)
{
    static Morvane_log_tail_fn fn = NULL;
    if (fn == NULL) fn = (Morvane_log_tail_fn) R_GetCCallable("Morvane", "_p_korvex_log");
    return fn(x, n, alpha, beta, lower_tail);
}

/* The accurate distribution function: P(X <= x) (lower_tail non-zero) or
 * P(X > x) at floor(x), or its log with log_p non-zero, with R's pkorvex's
 * values; x is taken as given (R's pkorvex first reads a q within 1e-7 below
 * a whole number as that number, as pbinom does); NaN for a NaN argument, a
 * size that is not a whole number in [0, 2^53] or a shape that is not
 * positive and finite. */
static inline double Morvane_p_korvex_accurate(double x, double n, double alpha, double beta,
                                               int lower_tail, int log_p)
{
    static Morvane_accurate_fn fn = NULL;
    if (fn == NULL) fn = (Morvane_accurate_fn) R_GetCCallable("Morvane", "_p_korvex_accurate");
    return fn(x, n, alpha, beta, lower_tail, log_p);
}

/* The accurate quantile, as R's qkorvex gives it: the smallest k with
 * P(X <= k) >= p (lower_tail non-zero) or P(X > k) <= p, a p within a
 * relative 1e-13 of a tail's value (on the log scale 1e-13 max(1, |log p|))
 * counting as equal to it; p a log probability with log_p non-zero; NaN
 * for p outside its range and for the laws Morvane_p_korvex_accurate
 * refuses. */
static inline double Morvane_q_korvex_accurate(double p, double n, double alpha, double beta,
                                               int lower_tail, int log_p)
{
    static Morvane_accurate_fn fn = NULL;
    if (fn == NULL) fn = (Morvane_accurate_fn) R_GetCCallable("Morvane", "_q_korvex_accurate");
    return fn(p, n, alpha, beta, lower_tail, log_p);
}

#ifdef __cplusplus
}
#endif

#endif /* MORVANE_H */
