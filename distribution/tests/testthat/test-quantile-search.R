# The exact quantile against the search that sums the tail at every count
# it tests (ref_q_search, helper-quantile-reference.R).  The compiled search
# judges a test near a summed tail from that tail and the masses in
# between, and starts a steep tail from a model of it; it must still end
# where the plain search ends, to the bit.

# One row per case; p = NA takes p from pkorvex at `at` (a round trip),
# moved by `by` allowances of the quantile (1e-13 of p, of max(1, |p|) on
# the log scale).
search_cases <- function(rows) {
  for (i in seq_len(nrow(rows))) {
    r <- rows[i, ]
    if (is.na(r$p)) {
      v <- pkorvex(r$at, r$n, r$a, r$b, lower.tail = r$lower, log.p = r$lg)
      r$p <- v + r$by * 1e-13 * if (r$lg) max(1, abs(v)) else v
    }
    expect_identical(qkorvex(r$p, r$n, r$a, r$b, lower.tail = r$lower, log.p = r$lg),
                     ref_q_search(r$p, r$n, r$a, r$b, r$lower, r$lg),
                     label = sprintf("%s: n %.17g, shapes %g %g, p %.17g, lower %s, log %s",
                                     r$what, r$n, r$a, r$b, r$p, r$lower, r$lg))
  }
}
case <- function(what, n, a, b, p, lower = TRUE, lg = TRUE, at = NA, by = 0)
  data.frame(what = what, n = n, a = a, b = b, p = p, lower = lower, lg = lg, at = at, by = by)

test_that("steep tails far from the mean end where the plain search ends", {
  search_cases(rbind(
    case("far below the mean", 1e12, 1e10, 1e9, -5e5),
    case("far above the mean", 1e12, 1e10, 1e9, -5e5, lower = FALSE),
    case("far below the mean", 1e12, 1e10, 1e9, -1e6),
    case("far above, upper tail working", 1e12, 1e10, 1e9, -749.66528435976011, lower = FALSE),
    case("a large shape against 2", 1e12, 1e9, 2, -2721.741056198081),
    case("a large shape against 2", 1e12, 2, 1e9, -2721.741056198081, lower = FALSE),
    case("piled at the upper end", 2^53, 1e15, 3, -8.3159504614120152),
    case("size 1000, steep", 1000, 1e9, 2, NA, at = 390),
    case("size 1000, steep, upper", 1000, 1e4, 3e4, NA, lower = FALSE, at = 874),
    case("size 1e5, shapes in the millions", 1e5, 3e7, 2e5, -8.118320e-289)))
})

test_that("round trips at steep counts, at and beside the allowance", {
  rows <- NULL
  for (by in c(0, 0.9, -0.9, 1.1, -1.1)) {
    rows <- rbind(rows,
      case("far below the mean", 1e12, 1e10, 1e9, NA, at = 906309961918, by = by),
      case("far above the mean", 1e12, 1e10, 1e9, NA, lower = FALSE, at = 911821999357,
           by = by),
      case("near the upper end", 1e12, 1e9, 2, NA, at = 999997268987, by = by))
    for (lg in c(TRUE, FALSE))
      rows <- rbind(rows,
        case("below the mean", 1e12, 1e10, 1e9, NA, lg = lg, at = 909004112208, by = by),
        case("above the mean", 1e12, 1e10, 1e9, NA, lower = FALSE, lg = lg, at = 909177656600,
             by = by),
        case("a large shape against 2", 1e12, 1e9, 2, NA, lg = lg, at = 999999694122, by = by))
  }
  search_cases(rows)
})

test_that("round trips whose count the search reaches from a nearby summed tail", {
  # p at (or an allowance beside) a tail, tested from a tail a few counts
  # away: the judged value and the summed one differ in their last bits.
  search_cases(rbind(
    case("upper tail at 2^53", 2^53, 2, 3, 1.6028551040862374e-31, lower = FALSE, lg = FALSE),
    case("a shape of 30 against 1", 1e8, 30, 1, 2.0911983358588111e-42, lg = FALSE),
    case("steep near 0", 1e5, 50, 50, 7.5351024678915715e-156, lg = FALSE),
    case("shapes 50 and 50", 1e8, 50, 50, 1.9865492077532932e-20, lg = FALSE)))
})

test_that("tails that change by less than a double near 1, and log p near 0", {
  # On the probability scale a lower tail near 1 is 1 - P(X > k) rounded
  # to a double: an allowance relative to |log p| would judge these wrongly.
  rows <- NULL
  for (by in c(0, -0.9, -1.1))
    rows <- rbind(rows,
      case("near 1", 1e8, 2, 3, NA, lg = FALSE, at = 99996256, by = by),
      case("near 1", 1e12, 2, 3, NA, lg = FALSE, at = 999963775907, by = by),
      case("near 1, upper", 1e12, 2, 3, NA, lower = FALSE, lg = FALSE, at = 40694, by = by))
  search_cases(rbind(rows,
    case("log p near 0", 1e12, 2, 1e9, -1.1e-13),
    case("log p near 0, upper: every count passes", 1000, 1e10, 1e9, -9e-14, lower = FALSE),
    case("p near 1, upper: every count passes", 1e6, 2, 3, 1 - 2^-53, lower = FALSE,
         lg = FALSE)))
})

test_that("flat tails, where the search keeps its path", {
  search_cases(rbind(
    case("a tail that changes by 1e-7 of its log per count", 2^53, 1e10, 1e9,
         -4581486.19907091, lower = FALSE),
    case("the bulk at 2^53", 2^53, 2, 3, 0.3, lg = FALSE),
    case("the bulk at 2^53, upper", 2^53, 2, 3, -1e-3, lower = FALSE),
    case("small shapes", 1e15, 0.5, 0.5, -427.6032223, lower = FALSE),
    # A steep tail whose log is so large that its allowance spans counts:
    # the search from the model cannot show its answer to be every
    # search's, and the plain search decides.
    case("ln P about -2e14", 1e14, 1e15, 3, -225288031001005.44)))
})

test_that("a spread of laws, sizes, tails and scales", {
  skip_if_quick()
  set.seed(161)
  laws <- list(c(2, 3), c(0.5, 0.5), c(30, 1), c(1e4, 3e4), c(1e9, 2), c(2, 1e9),
               c(1e15, 3), c(1e10, 1e9), c(0.01, 5), c(3e7, 2e5))
  rows <- NULL
  for (sh in laws) for (n in c(1e3, 1e6, 1e12, 2^53)) {
    lower <- runif(4) < 0.5; lg <- runif(4) < 0.5
    p <- ifelse(lg, -10^runif(4, -3, 7), runif(4))
    rows <- rbind(rows, case("spread", n, sh[1], sh[2], p, lower, lg))
  }
  search_cases(rows)
})

test_that("laws piled at 0: the first counts, at and beside the allowance", {
  # A mass of 1/4 or more at 0 has the first count tested first; it must be
  # the answer exactly where the plain search ends there, and elsewhere the
  # search must go on as before.
  rows <- NULL
  for (l in list(c(9292977310520, 0.0031522661637489804, 173950362.46571723),
                 c(6.97e15, 0.00103, 6.46e11), c(9.33e6, 0.00148, 2373), c(2e5, 0.3, 8)))
    for (at in 0:2) for (by in c(0, 1.1, -1.1)) for (lower in c(TRUE, FALSE))
      for (lg in c(TRUE, FALSE))
        rows <- rbind(rows, case("piled at 0", l[1], l[2], l[3], NA, lower = lower, lg = lg,
                                 at = at, by = by))
  search_cases(rows)
})

test_that("tails far out, where the allowance spans many counts", {
  # ln P from -3e10 to -6e15: a test within the allowance of the bound
  # cannot be told from the masses, and many counts about the answer are
  # such tests; away from the mean and near the ends.  Then log p near 0,
  # where the bound lies apart from p, and two laws piled at an end.
  search_cases(rbind(
    case("ln P -5e13, 21 per count", 17327911039431, 248611102876486.44, 4044521744207.853,
         -53974551159675.445),
    case("ln P -3e10", 4584351291, 228402098050423.91, 2695583.5026937211, -28117513130.60553),
    case("ln P -3e10, a shape of 2", 7091947498, 280569457691687.19, 2.0245724620380345,
         -29654544447.175255),
    case("upper, ln P -4e13", 14320479354135, 23707994513.259769, 65962907879307.438,
         -37475526020421.688, lower = FALSE),
    case("upper, near the upper end", 3322581710231948, 2384886443633013.5, 90649415824685,
         -78117580319277.578, lower = FALSE),
    case("ln P -8e13, 8 per count", 12361726397081, 6076654541696936, 245716527.38574764,
         -75663955643605.047),
    case("upper, ln P -1e15", 639942752524715, 23981.931505430188, 1351104890292016.5,
         -1250234083113681.2, lower = FALSE),
    case("ln P -6e15", 3011987382254870, 5518162421050128, 0.014890012113792921,
         -5539001284777895),
    case("at the allowance of log p near 0", 439041595573, 4415706774752111,
         120693771430.20203, -2.4052800463435399e-107),
    case("at the allowance of log p near 0, shapes 1e5", 14479960, 114999.56002976731,
         200511.95925015246, -5.0967892339010377e-140),
    case("log p -4.8, piled at the upper end", 10346631937519, 218539474.07550684,
         0.003158724835899959, -4.7781224874098509),
    case("log p -6e-5, a shape below 1", 74017038, 0.063812172429628944, 47341.415019979751,
         -5.7953486915416074e-05)))
  # Round trips, at and beside the allowance (these tails underflow as
  # probabilities).
  rows <- NULL
  for (by in c(0, 0.9, -0.9, 1.1, -1.1))
    rows <- rbind(rows,
      case("ln P -5e13", 17327911039431, 248611102876486.44, 4044521744207.853, NA,
           at = 94999, by = by),
      case("upper, ln P -4e13", 14320479354135, 23707994513.259769, 65962907879307.438, NA,
           lower = FALSE, at = 14320479257046, by = by))
  search_cases(rows)
})
