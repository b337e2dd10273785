// Error-free transformations: a sum or a product of two doubles as its
// rounded value and the exact rounding error, hi + lo = a + b (Knuth's
// two-sum) or a b (one fused multiply-add).
#ifndef MORVANE_ACCURATE_EXACT_H
#define MORVANE_ACCURATE_EXACT_H

#include <cmath>

namespace korvex_exact {

struct dd {
    double hi, lo;
};

inline dd two_sum(double a, double b)
{
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

inline dd two_prod(double a, double b)
{
    const double p = a * b;
    return {p, std::fma(a, b, -p)};
}

}  // namespace korvex_exact

#endif
