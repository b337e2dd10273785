# A vectorised call gives, case by case, what a call on that case alone
# gives: the loops continue one walk across elements only where that changes
# no bit.  The cases come in orders that put distributions sharing some but
# not all of n, alpha and beta next to each other, with the first argument
# rising, repeating or falling by one between them.

# Shapes drawn from one set, so that (n, a, b) can meet (n, b, a).
resume_dists <- expand.grid(n = c(20, 21), a = c(0.7, 3), b = c(0.7, 3),
                            KEEP.OUT.ATTRS = FALSE)

# Every ordered pair of distributions, one right after the other, the
# second case's first argument `step` after the first's; then the same
# cases shuffled, sorted up and sorted down.  `code` is the method code of
# each case (mostly exact).
resume_orders <- function(first, steps, clamp = identity, seed = 1) {
  set.seed(seed)
  D <- nrow(resume_dists)
  pr <- expand.grid(i = seq_len(D), j = seq_len(D), step = steps, KEEP.OUT.ATTRS = FALSE)
  v1 <- sample(first, nrow(pr), replace = TRUE)
  idx <- as.vector(rbind(pr$i, pr$j))
  g <- data.frame(first = as.vector(rbind(v1, clamp(v1 + pr$step))),
                  n = resume_dists$n[idx], a = resume_dists$a[idx], b = resume_dists$b[idx])
  g$code <- sample(c(1L, 1L, 1L, 0L), nrow(g), replace = TRUE)
  ties <- runif(nrow(g))
  list(pairs = g, shuffled = g[sample(nrow(g)), ], up = g[order(g$first, ties), ],
       down = g[order(-g$first, ties), ])
}

x_orders <- resume_orders(c(0:21, 2.5, 7.25), steps = c(-1, 0, 1, 3))
p_orders <- resume_orders(c(0.02, 0.1, 0.3, 0.5, 0.7, 0.9, 0.98, 0, 1), steps = c(-0.1, 0, 0.15),
                          clamp = function(p) pmin(pmax(p, 0), 1))

# The cases where two vectors differ, for a failure message.
first_differences <- function(got, want, g) {
  bad <- which(!mapply(identical, got, want))
  if (!length(bad)) return("")
  i <- bad[1]
  sprintf("%d cases differ, first at %d: %s after %s, got %s, alone %s", length(bad), i,
          paste(format(unlist(g[i, ]), digits = 17), collapse = " "),
          if (i > 1) paste(format(unlist(g[i - 1, ]), digits = 17), collapse = " ") else "-",
          format(got[i], digits = 17), format(want[i], digits = 17))
}
expect_alone <- function(got, want, g, label) {
  expect(identical(got, want), paste0(label, ": ", first_differences(got, want, g)))
}

test_that("the .C entry points give each case what it gives alone", {
  for (ord in names(x_orders)) for (lower in 1:0) {
    g <- x_orders[[ord]]
    alone <- mapply(function(x, n, a, b, m) c_pk(x, n, a, b, lower, m), g$first, g$n, g$a, g$b,
                    g$code)
    expect_alone(c_pk(g$first, g$n, g$a, g$b, lower, g$code), alone, g,
                 sprintf("do_pkorvex, %s, lower %d", ord, lower))
    if (lower == 1L)
      expect_alone(c_dk(g$first, g$n, g$a, g$b), mapply(c_dk, g$first, g$n, g$a, g$b), g,
                   sprintf("do_dkorvex, %s", ord))
  }
  # The notes of the Hald searches that reach their limit come too, in order.
  for (ord in names(p_orders)) for (lower in 1:0) {
    g <- p_orders[[ord]]
    alone <- lapply(seq_len(nrow(g)), function(i)
      outcome(c_qk(g$first[i], g$n[i], g$a[i], g$b[i], lower, g$code[i])))
    all <- outcome(c_qk(g$first, g$n, g$a, g$b, lower, g$code))
    label <- sprintf("do_qkorvex, %s, lower %d", ord, lower)
    expect_alone(all$value, vapply(alone, `[[`, 0, "value"), g, label)
    expect_identical(all$msg, paste(vapply(alone, `[[`, "", "msg"), collapse = ""), label = label)
  }
})

test_that("the R functions give each case what it gives alone", {
  for (ord in names(x_orders)) for (lower in c(TRUE, FALSE)) for (method in c("exact", "hald")) {
    g <- x_orders[[ord]]
    alone <- mapply(pkorvex, g$first, g$n, g$a, g$b, MoreArgs = list(lower.tail = lower,
                                                                    method = method))
    expect_alone(pkorvex(g$first, g$n, g$a, g$b, lower, method = method), alone, g,
                 sprintf("pkorvex, %s, lower %s, %s", ord, lower, method))
  }
  for (ord in names(x_orders)) {
    g <- x_orders[[ord]]
    whole <- g[g$first == floor(g$first), ]
    expect_alone(dkorvex(whole$first, whole$n, whole$a, whole$b),
                 mapply(dkorvex, whole$first, whole$n, whole$a, whole$b), whole,
                 sprintf("dkorvex, %s", ord))
  }
  for (ord in names(p_orders)) for (lower in c(TRUE, FALSE)) for (method in c("exact", "hald")) {
    g <- p_orders[[ord]]
    alone <- mapply(qkorvex, g$first, g$n, g$a, g$b, MoreArgs = list(lower.tail = lower,
                                                                    method = method))
    expect_alone(qkorvex(g$first, g$n, g$a, g$b, lower, method = method), alone, g,
                 sprintf("qkorvex, %s, lower %s, %s", ord, lower, method))
  }
})

test_that("the recycled entry point gives each case what it gives alone", {
  # One distribution per recycled slot: n, alpha and beta of lengths 2, 3
  # and 4 meet in every combination over 12 cases, and x repeats.
  n <- c(20, 21); a <- c(0.7, 2.5, 3); b <- c(3, 0.7, 2.5, 2.5)
  x <- rep(c(0:5, 5, 4, 9, 9, 12, 3), 4)
  m <- length(x)
  for (lower in 1:0) {
    expect_identical(c_pk_rec(x, n, a, b, lower, 1L),
                     mapply(function(x, n, a, b) c_pk_rec(x, n, a, b, lower, 1L), x,
                            rep_len(n, m), rep_len(a, m), rep_len(b, m)))
  }
})
