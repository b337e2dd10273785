// statistics-lanes.h: the kernel of the statistics (sums.h), in lanes of
// `width` doubles, width the macro STATISTICS_WIDTH: 8, 4, 2 or 1 (no vectors).
// sums.cpp includes it once for each target it compiles the kernel for, each
// time inside a namespace of its own, under the pragma that names the target
// and with the width of that target's vectors, so that every function here,
// the smallest helper included, is compiled for that target before any is
// inlined (GCC splits comparisons of vectors wider than the target's into
// single lanes, even in a function inlined later into a wider target).  No
// include guard, for that reason; sums.cpp includes what this needs first.
//
// Whatever the width, a cell's terms are the same IEEE operations, and a
// run's sums the same additions in the same order: every width gives the
// same bits.

static const int width = STATISTICS_WIDTH;

using ::bits_of;
using ::double_of;

// a where `which` holds, else b.
static ALWAYS_INLINE double pick(bool which, double a, double b)
{
    return which ? a : b;
}

static ALWAYS_INLINE std::int64_t pick(bool which, std::int64_t a, std::int64_t b)
{
    return which ? a : b;
}

// -1 where `which` holds, else 0, as 64-bit integers.
static ALWAYS_INLINE std::int64_t ones_where(bool which)
{
    return which ? -1 : 0;
}

// The types of the lanes of D, one double or a vector of them: their bits,
// 64-bit integers and the masks of comparisons.
template <class D>
struct lanes_of;

template <>
struct lanes_of<double> {
    typedef std::uint64_t bits;
    typedef std::int64_t ints;
    typedef bool mask;
};

#if STATISTICS_WIDTH > 1
// `width` doubles side by side in the vectors of GCC and clang; a comparison
// gives a mask of 64-bit lanes, all ones where it holds.
typedef double wide_doubles __attribute__((vector_size(8 * STATISTICS_WIDTH)));
typedef std::uint64_t wide_bits __attribute__((vector_size(8 * STATISTICS_WIDTH)));
typedef std::int64_t wide_masks __attribute__((vector_size(8 * STATISTICS_WIDTH)));
typedef int wide_ints __attribute__((vector_size(4 * STATISTICS_WIDTH)));

template <>
struct lanes_of<wide_doubles> {
    typedef wide_bits bits;
    typedef wide_masks ints;
    typedef wide_masks mask;
};

static ALWAYS_INLINE wide_bits bits_of(const wide_doubles &x)
{
    return (wide_bits) x;
}

static ALWAYS_INLINE wide_doubles double_of(const wide_bits &b)
{
    return (wide_doubles) b;
}

static ALWAYS_INLINE wide_doubles pick(const wide_masks &which, const wide_doubles &a,
                                       const wide_doubles &b)
{
    return which ? a : b;
}

static ALWAYS_INLINE wide_masks pick(const wide_masks &which, const wide_masks &a,
                                     const wide_masks &b)
{
    return which ? a : b;
}

static ALWAYS_INLINE wide_masks ones_where(const wide_masks &which)
{
    return which;
}

// `width` doubles from memory, and into it.
static ALWAYS_INLINE wide_doubles load_wide(const double *at)
{
    wide_doubles v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

static ALWAYS_INLINE void store_wide(double *at, const wide_doubles &v)
{
    std::memcpy(at, &v, sizeof v);
}

// Whether every lane of a mask is all ones.
static ALWAYS_INLINE bool every_lane(const wide_masks &m)
{
    bool all = true;
    for (int q = 0; q < width; ++q)
        all &= m[q] == -1;
    return all;
}
#else
typedef double wide_doubles;
typedef bool wide_masks;

static ALWAYS_INLINE wide_doubles load_wide(const double *at)
{
    return *at;
}

static ALWAYS_INLINE void store_wide(double *at, double v)
{
    *at = v;
}

static ALWAYS_INLINE bool every_lane(bool m)
{
    return m;
}
#endif

// ((a0 + a1) + (a2 + a3)) + ((a4 + a5) + (a6 + a7)).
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
    D biased = k + 1023.0;
    biased = pick(biased < 0.0, D{}, biased);
    biased = pick(biased > 2046.0, D{} + 2046.0, biased);
    const D scale = double_of(bits_of(biased + 0x1p52) << 52);
    *g = v * lg;
    *p = (v - f) * (scale * t + (scale - 1.0));
}

// A cell's terms of G2 / 2 and of X2 for count v and fit f (v log(v / f) where
// v > 0, 0 log 0 = 0; (v - f)^2 / f where f > 0, else 0), the same on eight
// lanes as on one: normal_terms where v and f are normal positive doubles, 0
// and f where v is 0 and f finite or negative.  *plain says where one of
// these applies; elsewhere (a count 0 beside an infinite or NaN fit, any
// other count that is not a normal positive double, or a fit that is not
// one beside a positive count) the terms are left to other_terms.
template <class D>
static ALWAYS_INLINE void plain_terms(const D &v, const D &f, D *g, D *p,
                                      typename lanes_of<D>::mask *plain)
{
    typedef typename lanes_of<D>::mask M;
    const M normal = (v >= DBL_MIN) & (v <= DBL_MAX) & (f >= DBL_MIN) & (f <= DBL_MAX);
    const M zero = (v == 0.0) & (f <= DBL_MAX);
    D gn, pn;
    normal_terms<D>(v, f, &gn, &pn);
    *g = pick(normal, gn, D{});
    *p = pick(normal, pn, pick(f > 0.0, f, D{}));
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
// full run whose cells plain_terms takes is taken `width` cells at a time; any
// other run cell by cell, which gives the same bits for those cells.
static ALWAYS_INLINE void run_sums(const double *xv, const double *fit, index_t n, double *g,
                                   double *p)
{
    if (n == run) {
        // Lane q of the run is lane q % width of vector q / width.
        const int vectors = lanes / width;
        wide_doubles gs[vectors], ps[vectors];
        wide_masks all[vectors];
        for (int h = 0; h < vectors; ++h) {
            gs[h] = ps[h] = wide_doubles{};
            all[h] = wide_masks{} == wide_masks{};
        }
        for (int r = 0; r < run; r += lanes)
            for (int h = 0; h < vectors; ++h) {
                wide_doubles gv, pv;
                wide_masks one;
                plain_terms<wide_doubles>(load_wide(xv + r + width * h),
                                          load_wide(fit + r + width * h), &gv, &pv, &one);
                gs[h] += gv;
                ps[h] += pv;
                all[h] &= one;
            }
        bool every = true;
        for (int h = 0; h < vectors; ++h)
            every &= every_lane(all[h]);
        if (every) {
            double gl[lanes], pl[lanes];
            for (int h = 0; h < vectors; ++h) {
                store_wide(gl + width * h, gs[h]);
                store_wide(pl + width * h, ps[h]);
            }
            *g = pairwise(gl);
            *p = pairwise(pl);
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

// R's integers as doubles (NA_INTEGER as NaN), `width` at a time.
static ALWAYS_INLINE void integers_to_doubles(const int *v, index_t n, double *to)
{
    index_t m = 0;
#if STATISTICS_WIDTH > 1
    for (; m + width <= n; m += width) {
        wide_ints u;
        std::memcpy(&u, v + m, sizeof u);
        const wide_masks na = __builtin_convertvector(u == NA_INTEGER, wide_masks);
        store_wide(to + m, pick(na, wide_doubles{} + NAN, __builtin_convertvector(u, wide_doubles)));
    }
#endif
    for (; m < n; ++m)
        to[m] = v[m] == NA_INTEGER ? NAN : (double) v[m];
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
                integers_to_doubles(v + c, n, to);
                return (const double *) to;
            },
            fit, N, b0, b1, lr, pe);
    }
}
