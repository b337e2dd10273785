// statistics-lanes.h: the kernel of the statistics (sums.h), eight cells at a
// time.  sums.cpp includes it once for each target it compiles the kernel
// for, each time inside a namespace of its own and under the pragma that
// names the target, so that every function here, the smallest helper
// included, is compiled for that target before any is inlined (GCC splits
// eight-lane comparisons into single lanes in a function compiled for a
// narrower target, even one inlined later into a wider one).  No include
// guard, for that reason; sums.cpp includes what this needs first.

// The bits of eight doubles and the doubles of eight lanes of bits, beside
// those of one double.
using ::bits_of;
using ::double_of;

static ALWAYS_INLINE eight_bits bits_of(const eight_doubles &x)
{
    return (eight_bits) x;
}

static ALWAYS_INLINE eight_doubles double_of(const eight_bits &b)
{
    return (eight_doubles) b;
}

// a where `which` holds, else b: one double, or lane by lane.
static ALWAYS_INLINE double pick(bool which, double a, double b)
{
    return which ? a : b;
}

static ALWAYS_INLINE eight_doubles pick(const eight_masks &which, const eight_doubles &a,
                                        const eight_doubles &b)
{
    return which ? a : b;
}

static ALWAYS_INLINE std::int64_t pick(bool which, std::int64_t a, std::int64_t b)
{
    return which ? a : b;
}

static ALWAYS_INLINE eight_masks pick(const eight_masks &which, const eight_masks &a,
                                      const eight_masks &b)
{
    return which ? a : b;
}

// -1 where `which` holds, else 0, as 64-bit integers.
static ALWAYS_INLINE std::int64_t ones_where(bool which)
{
    return which ? -1 : 0;
}

static ALWAYS_INLINE eight_masks ones_where(const eight_masks &which)
{
    return which;
}

// The types of the lanes of one double and of eight: their bits, 64-bit
// integers and the masks of comparisons.
template <class D>
struct lanes_of;

template <>
struct lanes_of<double> {
    typedef std::uint64_t bits;
    typedef std::int64_t ints;
    typedef bool mask;
};

template <>
struct lanes_of<eight_doubles> {
    typedef eight_bits bits;
    typedef eight_masks ints;
    typedef eight_masks mask;
};

static ALWAYS_INLINE eight_doubles load_eight(const double *at)
{
    eight_doubles v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// ((a0 + a1) + (a2 + a3)) + ((a4 + a5) + (a6 + a7)): each lane added to its
// neighbour, then pairs to pairs, then halves (an IEEE sum does not depend on
// the order of its two terms).
static ALWAYS_INLINE double pairwise(const eight_doubles &lanes_of)
{
    eight_doubles a = lanes_of;
    a += EIGHT_SHUFFLE(a, 1, 0, 3, 2, 5, 4, 7, 6);
    a += EIGHT_SHUFFLE(a, 2, 3, 0, 1, 6, 7, 4, 5);
    a += EIGHT_SHUFFLE(a, 4, 5, 6, 7, 0, 1, 2, 3);
    return a[0];
}

static ALWAYS_INLINE double pairwise(const double *a)
{
    return ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]));
}

// A cell's terms for count v and fit f, both normal positive doubles (DBL_MIN
// <= v, f <= DBL_MAX), with one division for both and in arithmetic that runs
// the same on eight lanes as on one double: no branch, no call, integers and
// doubles of 64 bits, the work on exponents done on the integers.  Into *g
// the term of G2 / 2, v log(v / f), and into *p that of X2, (v - f)^2 / f =
// (v - f) (v / f - 1).
//
// v / f is not rounded: with v = 2^a mv and f = 2^b mf, mv and mf in [1, 2),
// F = mf, 2 mf or mf / 2 as mv / mf lies in [sqrt(1/2), sqrt(2)], above or
// below, v / f = 2^k (1 + t) with t = (mv - F) / F, whose numerator is exact
// (mv and F lie within a factor of 2 of each other), so that t is within half
// a unit in the last place of its value even where v and f are close, where
// a rounded quotient would have lost the digits that tell them apart.  Then
// log(1 + t) with s = t / (2 + t) as 2 atanh(s) = t - s (t - R) with hfsq =
// t^2 / 2 written t - (hfsq - s (hfsq + R(s^2))), R the minimax polynomial of
// degree 7 in s^2 of the classic fdlibm log (error below 2^-58.45 over that
// range), and k log 2 added in two parts, the high one exact in k: within 1.6
// units in the last place of log(v / f), and the logarithm of fdlibm to the
// bit where v / f is a double.  v / f - 1 = 2^k t + (2^k - 1), 2^k taken as 0
// below 2^-1022 and as 2^1023 above it (where the term overflows anyway).
template <class D>
static ALWAYS_INLINE void normal_terms(const D &v, const D &f, D *g, D *p)
{
    typedef typename lanes_of<D>::bits B;
    typedef typename lanes_of<D>::ints Z;
    typedef typename lanes_of<D>::mask M;
    const std::uint64_t one_bits = 0x3ff0000000000000ULL, fraction = 0x000fffffffffffffULL,
                        exponent_one = 0x0010000000000000ULL;
    const B vbits = bits_of(v), fbits = bits_of(f);
    const B mfbits = (fbits & fraction) | one_bits;
    const D mv = double_of((vbits & fraction) | one_bits), mf = double_of(mfbits);
    const double root2 = 0x1.6a09e667f3bcdp0;
    const M up = mv > root2 * mf, down = mv * root2 < mf;
    const Z up1 = ones_where(up), down1 = ones_where(down);
    // F and k: mf's exponent and the difference of the exponents moved by one.
    const D F = double_of((mfbits + ((B) up1 & exponent_one)) - ((B) down1 & exponent_one));
    const Z k_int = (((Z) (vbits >> 52) - (Z) (fbits >> 52)) - up1) + down1;
    // k as a double, through the mantissa of 1.5 2^52.
    const D k = double_of((B) (k_int + (std::int64_t) 0x4338000000000000LL)) - 0x1.8p52;
    const D t = (mv - F) / F;

    const D hfsq = 0.5 * t * t;
    const D s = t / (2.0 + t);
    const D z = s * s, w = z * z;
    // R(z) split in two halves of odd and even powers, as fdlibm evaluates it.
    const D t1 = w * (3.999999999940941908e-01 +
                      w * (2.222219843214978396e-01 + w * 1.531383769920937332e-01));
    const D t2 = z * (6.666666666666735130e-01 +
                      w * (2.857142874366239149e-01 +
                           w * (1.818357216161805012e-01 + w * 1.479819860511658591e-01)));
    const D R = t2 + t1;
    const double ln2_hi = 6.93147180369123816490e-01, ln2_lo = 1.90821492927058770002e-10;
    const D lg = k * ln2_hi - ((hfsq - (s * (hfsq + R) + k * ln2_lo)) - t);

    // 2^k from k + 1023 held to [0, 2046], in the exponent field.
    Z biased = k_int + (std::int64_t) 1023;
    biased = pick(biased < (std::int64_t) 0, Z{}, biased);
    biased = pick(biased > (std::int64_t) 2046, Z{} + (std::int64_t) 2046, biased);
    const D scale = double_of((B) biased << 52);
    *g = v * lg;
    *p = (v - f) * (scale * t + (scale - 1.0));
}

// A cell's terms of G2 / 2 and of X2 for count v and fit f (v log(v / f) where
// v > 0, 0 log 0 = 0; (v - f)^2 / f where f > 0, else 0), the same on eight
// lanes as on one: normal_terms where v and f are normal positive doubles, 0
// and f where v is +0 and f finite or negative.  *plain says where one of
// these applies; elsewhere (a count 0 beside an infinite or NaN fit, any
// other count that is not a normal positive double, or a fit that is not
// one beside a positive count) the terms are left to other_terms.  The
// classes are told apart on the bits, as integers.
template <class D>
static ALWAYS_INLINE void plain_terms(const D &v, const D &f, D *g, D *p,
                                      typename lanes_of<D>::mask *plain)
{
    typedef typename lanes_of<D>::bits B;
    typedef typename lanes_of<D>::ints Z;
    typedef typename lanes_of<D>::mask M;
    const B vbits = bits_of(v), fbits = bits_of(f);
    // A normal positive double, less 2^-1022, lies below 2^1024 - 2^-1022.
    const std::uint64_t least = 0x0010000000000000ULL, span = 0x7fe0000000000000ULL;
    const M normal = ((vbits - least) < span) & ((fbits - least) < span);
    const M zero = (vbits == (std::uint64_t) 0) &
                   ((fbits & 0x7fffffffffffffffULL) <= 0x7fefffffffffffffULL);
    D gn, pn;
    normal_terms<D>(v, f, &gn, &pn);
    *g = pick(normal, gn, D{});
    *p = pick(normal, pn, pick((Z) fbits > (std::int64_t) 0, f, D{}));
    *plain = normal | zero;
}

// The terms of a cell that plain_terms leaves, as their definitions read.
static ALWAYS_INLINE void other_terms(double v, double f, double *g, double *p)
{
    const double d = v - f;
    *g = v > 0.0 ? v * std::log(v / f) : 0.0;
    *p = f > 0.0 ? d * d / f : 0.0;
}

// The statistics' sums over the n cells of one run (n at most `run`), x's
// cells at xv and the fit's at fit: cell 8 r + q is added into lane q in
// ascending r, and the lanes are added pairwise, ((0 + 1) + (2 + 3)) + ((4 +
// 5) + (6 + 7)).  Lanes that a short run leaves without cells keep 0.  A
// full run whose cells plain_terms takes is taken eight cells at a time; any
// other run cell by cell, which gives the same bits for those cells.
static ALWAYS_INLINE void run_sums(const double *xv, const double *fit, index_t n, double *g,
                                   double *p)
{
    if (n == run) {
        eight_doubles gs = {}, ps = {};
        eight_masks all = ~eight_masks{};
        for (int r = 0; r < run; r += lanes) {
            eight_doubles gv, pv;
            eight_masks plain;
            plain_terms<eight_doubles>(load_eight(xv + r), load_eight(fit + r),
                                                    &gv, &pv, &plain);
            gs += gv;
            ps += pv;
            all &= plain;
        }
        bool every = true;
        for (int q = 0; q < lanes; ++q)
            every &= all[q] != 0;
        if (every) {
            *g = pairwise(gs);
            *p = pairwise(ps);
            return;
        }
    }
    double gs[lanes] = {0.0}, ps[lanes] = {0.0};
    for (index_t c = 0; c < n; ++c) {
        double gv, pv;
        bool plain;
        plain_terms<double>(xv[c], fit[c], &gv, &pv, &plain);
        if (!plain)
            other_terms(xv[c], fit[c], &gv, &pv);
        gs[c % lanes] += gv;
        ps[c % lanes] += pv;
    }
    *g = pairwise(gs);
    *p = pairwise(ps);
}

// The statistics' sums of the blocks [b0, b1) of the N cells, x's cells
// read by cell(c, n, buffer) (a pointer to the n cells from c, which it may
// convert into `buffer`, a chunk of a block at a time): runs of `run` cells
// summed in doubles, within some 8 units in the last place of a run's sum, and
// the runs' sums added in ascending order in a long double, into lr[b] and
// pe[b].
template <class Cell>
static ALWAYS_INLINE void block_statistics(const Cell cell, const double *fit, index_t N,
                                           index_t b0, index_t b1, long double *lr,
                                           long double *pe)
{
    const index_t chunk = 64 * run;
    double buffer[chunk];
    for (index_t b = b0; b < b1; ++b) {
        const index_t c0 = b * stat_block;
        const index_t c1 = c0 + stat_block < N ? c0 + stat_block : N;
        long double s = 0.0L, p = 0.0L;
        for (index_t h = c0; h < c1; h += chunk) {
            const index_t e = h + chunk < c1 ? h + chunk : c1;
            const double *xv = cell(h, e - h, buffer);
            for (index_t r = h; r < e; r += run) {
                double g, q;
                run_sums(xv + (r - h), fit + r, r + run < e ? run : e - r, &g, &q);
                s += g;
                p += q;
            }
        }
        lr[b] = s;
        pe[b] = p;
    }
}

// block_statistics for counts stored as doubles or as R's integers.
static void statistics_of_blocks(const Cells &x, const double *fit, index_t N, index_t b0,
                                 index_t b1, long double *lr, long double *pe)
{
    if (x.real) {
        const double *r = x.real;
        block_statistics([r](index_t c, index_t, double *) { return r + c; }, fit, N, b0, b1,
                         lr, pe);
    } else {
        const int *v = x.integer;
        block_statistics(
            [v](index_t c, index_t n, double *to) {
                index_t m = 0;
                for (; m + lanes <= n; m += lanes) {
                    eight_ints u;
                    std::memcpy(&u, v + c + m, sizeof u);
                    const eight_doubles d = __builtin_convertvector(u, eight_doubles);
                    const eight_masks na = __builtin_convertvector(u == NA_INTEGER, eight_masks);
                    const eight_doubles cells = pick(na, eight_doubles{} + NAN, d);
                    std::memcpy(to + m, &cells, sizeof cells);
                }
                for (; m < n; ++m)
                    to[m] = v[c + m] == NA_INTEGER ? NAN : (double) v[c + m];
                return (const double *) to;
            },
            fit, N, b0, b1, lr, pe);
    }
}
