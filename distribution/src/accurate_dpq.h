// accurate_dpq.h: the values at the ends of the accurate tier's functions,
// in either tail and on either scale, written once: the probability 0 and 1
// on the scale asked for, the tail asked for from the tail summed, and a p
// on the edges of its range.  (The running-sum tier keeps its own ends.)
#ifndef MORVANE_ACCURATE_DPQ_H
#define MORVANE_ACCURATE_DPQ_H

#include "shared.h"  // first: the floating-point contract of the whole library

#include <cmath>

// 0 and 1 on the scale asked for: -Inf and 0 on the log scale.
inline double korvex_d_0(bool log_p) { return log_p ? -INFINITY : 0; }
inline double korvex_d_1(bool log_p) { return log_p ? 0 : 1; }

// The tail asked for at the lower end of the counts (below 0) and at the
// upper end (at and past n): 0 and 1 in the lower tail, 1 and 0 in the upper.
inline double korvex_dt_0(bool lower, bool log_p)
{
    return lower ? korvex_d_0(log_p) : korvex_d_1(log_p);
}
inline double korvex_dt_1(bool lower, bool log_p)
{
    return lower ? korvex_d_1(log_p) : korvex_d_0(log_p);
}

// ln(1 - exp(l)) for l <= 0, without cancellation on either side of -ln 2.
inline double korvex_log1m_exp(double l)
{
    return l > -M_LN2 ? std::log(-std::expm1(l)) : std::log1p(-std::exp(l));
}

// The tail asked for from the tail summed, P or its logarithm l: itself when
// it is that tail (same), else its complement 1 - P or ln(1 - exp(l)).
inline double korvex_dt_val(double P, bool same) { return same ? P : 1 - P; }
inline double korvex_dt_log(double l, bool same) { return same ? l : korvex_log1m_exp(l); }

// A p that is not a probability on its scale (above 0 on the log scale,
// outside [0, 1] otherwise); a NaN p is not outside.
inline bool korvex_p_outside(double p, bool log_p)
{
    return log_p ? p > 0 : (p < 0 || p > 1);
}

// The quantile at the edges of p's range, for a function that goes from
// `left` to `right`: the lower tail's 0 gives left and its 1 right (the
// upper tail the other way round).  True with the value in *q when p is
// such an edge; false otherwise (a NaN p included).
inline bool korvex_q_edges(double p, bool lower, bool log_p, double left, double right,
                           double *q)
{
    if (p == korvex_d_0(log_p)) {
        *q = lower ? left : right;
        return true;
    }
    if (p == korvex_d_1(log_p)) {
        *q = lower ? right : left;
        return true;
    }
    return false;
}

#endif
