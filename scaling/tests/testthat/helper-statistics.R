# Counts and fits whose statistics fixtures/statistics-reference.csv holds to
# 256 bits (fixtures/make-statistics-reference.R).  Every cell is made by
# exact or correctly rounded IEEE arithmetic from whole numbers and decimal
# constants, with no call to the C library's functions, so that each platform
# makes the same doubles.
statistics_cases <- function() {
  spread <- function(n) {
    i <- seq_len(n) - 1
    list(a = (i * 7919) %% 1009, b = (i * 104729) %% 2003)
  }
  make <- function(d, x, fit) list(x = array(x, d), fit = array(fit, d))
  cases <- list()
  # Fits within 2^-34 of the counts, where x / fit rounded to a double would
  # lose most of the digits of the logarithm; two blocks of cells.
  d <- c(20L, 30L, 40L); h <- spread(prod(d)); x <- 5 + h$a %% 40
  cases[["counts near their fit"]] <- make(d, x, x * (1 + (h$b - 1001) * 2^-44))
  d <- c(13L, 11L, 17L); h <- spread(prod(d))
  cases[["zero counts, fits on a grid"]] <- make(d, h$a %% 30, (h$b + 1) / 64)
  d <- c(7L, 9L, 11L); h <- spread(prod(d)); x <- 1e5 + h$a
  cases[["large counts"]] <- make(d, x, x + (h$b - 1001) / 8)
  d <- c(6L, 5L, 4L); h <- spread(prod(d)); x <- 2^51 + h$a %% 7
  cases[["counts past 2^51"]] <- make(d, x, x + (h$b %% 9 - 4) / 2)
  d <- c(9L, 8L, 7L); h <- spread(prod(d))
  cases[["fractional counts"]] <- make(d, (h$a + 1) / 128, (h$b + 1) / 256)
  # Quotients x / fit far outside the double range (the logarithm is finite,
  # the terms of X2 of the fourth and fifth cells are not; in the fifth the
  # mantissa of x is below that of the fit), a fit 0 beside a count 0, and
  # quotients near 1 after them.
  cases[["quotients past the double range"]] <- make(
    c(4L, 4L, 4L), c(1e-10, 5, 0, 1e300, 1e300, rep(3, 59)),
    c(1e300, 1e-300, 0, 1e-300, 1.9 * 2^-1000, rep(2.5, 59)))
  cases
}
