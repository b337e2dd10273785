# korvex_fit against 256-bit optima, VGAM, the binomial at the boundary and
# identities of the sufficient statistics.

fit_data <- read.csv(test_path("fixtures", "fit-data.csv"))
fit_ref <- read.csv(test_path("fixtures", "fit-reference.csv"), colClasses = c(set = "character"))
rel <- function(a, b) abs(a - b) / abs(b)

test_that("the fit meets the 256-bit optimum: estimates, log-likelihood, standard errors", {
  for (i in seq_len(nrow(fit_ref))) {
    r <- fit_ref[i, ]
    d <- fit_data[fit_data$set == r$set, ]
    f <- korvex_fit(d$x, d$size)
    lab <- r$set
    expect_lt(rel(logLik(f)[1], r$loglik), 1e-12, label = lab)
    expect_lt(rel(coef(f, "prob")[["prob"]], r$prob), 1e-9, label = lab)
    expect_lt(rel(sqrt(vcov(f, "prob")[1, 1]), r$se_prob), 1e-6, label = lab)
    if (is.finite(r$alpha)) {
      expect_null(f$boundary, label = lab)
      expect_lt(max(rel(coef(f), c(r$alpha, r$beta))), 1e-10, label = lab)
      expect_lt(rel(coef(f, "prob")[["rho"]], r$rho), 1e-10, label = lab)
      expect_lt(max(rel(sqrt(diag(vcov(f))), c(r$se_alpha, r$se_beta))), 1e-8, label = lab)
      expect_lt(rel(sqrt(vcov(f, "prob")[2, 2]), r$se_rho), 1e-8, label = lab)
    } else {
      # No overdispersion: the binomial, reported on the boundary.
      expect_identical(f$boundary, "rho = 0", label = lab)
      expect_identical(unname(coef(f)), c(Inf, Inf), label = lab)
      expect_identical(coef(f, "prob")[["rho"]], 0, label = lab)
      expect_identical(coef(f, "prob")[["prob"]], sum(d$x) / sum(d$size), label = lab)
      expect_equal(logLik(f)[1], sum(dbinom(d$x, d$size, sum(d$x) / sum(d$size), log = TRUE)),
                   tolerance = 1e-13, label = lab)
    }
  }
})

test_that("a fit on the boundary is a result, printed as such, with its limits from rho = 0", {
  d <- fit_data[fit_data$set == "fixed30-rho1e-3", ]
  f <- expect_silent(korvex_fit(d$x, d$size))
  expect_true(f$converged)
  out <- capture.output(print(f))
  expect_true(any(grepl("rho = 0, on the boundary", out)))
  expect_true(any(grepl("rho = 0, on the boundary", capture.output(print(summary(f))))))
  ci <- confint(f, form = "prob")
  expect_identical(ci["rho", 1], 0)
  expect_gt(ci["rho", 2], 0)
  expect_identical(confint(f)[, 2], c(alpha = Inf, beta = Inf))
  # A single count shows no spread: the binomial.
  one <- korvex_fit(3, 10)
  expect_identical(one$boundary, "rho = 0")
  expect_identical(coef(one, "prob"), c(prob = 0.3, rho = 0))
  expect_equal(logLik(one)[1], dbinom(3, 10, 0.3, log = TRUE), tolerance = 1e-14)
  # An interior fit says nothing of a boundary.
  d <- fit_data[fit_data$set == "lirat", ]
  expect_false(any(grepl("boundary", capture.output(print(korvex_fit(d$x, d$size))))))
})

test_that("logLik, AIC, BIC, nobs and fitted follow R's conventions", {
  d <- fit_data[fit_data$set == "vary1to20-rho0.05", ]
  f <- korvex_fit(d$x, d$size)
  ll <- logLik(f)
  expect_s3_class(ll, "logLik")
  expect_identical(attr(ll, "df"), 2L)
  expect_identical(nobs(f), nrow(d) + 0)
  expect_equal(AIC(f), -2 * ll[1] + 4)
  expect_equal(BIC(f), -2 * ll[1] + 2 * log(nrow(d)))
  ab <- coef(f)
  expect_equal(ll[1], sum(dkorvex(d$x, d$size, ab[[1]], ab[[2]], log = TRUE)), tolerance = 1e-13)
  expect_identical(fitted(f), coef(f, "prob")[["prob"]] * d$size)
  expect_identical(names(coef(f, "prob")), c("prob", "rho"))
  expect_identical(dimnames(vcov(f)), list(c("alpha", "beta"), c("alpha", "beta")))
})

test_that("frequency weights give the fit of the repeated observations, bit for bit", {
  d <- fit_data[fit_data$set == "fixed10-rho0.2", ]
  tab <- aggregate(list(w = rep(1, nrow(d))), d[c("x", "size")], sum)
  fw <- korvex_fit(tab$x, tab$size, weights = tab$w)
  f <- korvex_fit(d$x, d$size)
  expect_identical(coef(fw), coef(f))
  expect_identical(logLik(fw)[1], logLik(f)[1])
  expect_identical(nobs(fw), nobs(f))
  # Weight 0 removes an observation.
  f0 <- korvex_fit(c(d$x, 3), c(d$size, 10), weights = c(rep(1, nrow(d)), 0))
  expect_identical(coef(f0), coef(f))
})

test_that("counts mirrored (size - x) give the mirrored fit exactly", {
  d <- fit_data[fit_data$set == "vary2to15-rho0.9", ]
  f <- korvex_fit(d$x, d$size)
  g <- korvex_fit(d$size - d$x, d$size)
  expect_identical(unname(coef(g)), unname(rev(coef(f))))
  expect_identical(coef(g, "prob")[["prob"]], 1 - coef(f, "prob")[["prob"]])
  expect_identical(logLik(g)[1], logLik(f)[1])
})

test_that("NA observations are dropped as lm drops them, and said so", {
  d <- fit_data[fit_data$set == "lirat", ]
  x <- d$x; x[c(3, 9)] <- NA
  n <- d$size; n[20] <- NaN
  f <- korvex_fit(x, n)
  keep <- -c(3, 9, 20)
  g <- korvex_fit(d$x[keep], d$size[keep])
  expect_identical(coef(f), coef(g))
  expect_identical(as.vector(f$na.action), c(3L, 9L, 20L))
  expect_s3_class(f$na.action, "omit")
  expect_identical(length(fitted(f)), nrow(d) - 3L)
  expect_true(any(grepl("3 observations deleted", capture.output(print(f)))))
})

test_that("data that cannot inform the fit, and bad input, stop with a clear message", {
  cases <- list(
    list(quote(korvex_fit(c(1, 11), 10)), "x\\[2\\] = 11 with size 10"),
    list(quote(korvex_fit(c(1, -1), 10)), "must lie in 0..size"),
    list(quote(korvex_fit(c(1, 2), c(10, -3))), "size\\[2\\] is -3"),
    list(quote(korvex_fit(c(1, 2), c(10, 4.5))), "whole numbers >= 0"),
    list(quote(korvex_fit(c(1, 2.5), 10)), "x\\[2\\] is 2.5"),
    list(quote(korvex_fit(c(1, 2), 10, weights = c(1, -1))), "weights\\[2\\] is -1"),
    list(quote(korvex_fit(c(1, 2), 10, weights = c(1, Inf))), "finite and >= 0"),
    list(quote(korvex_fit(c(0, 0, 0), c(3, 5, 9))), "every count is 0"),
    list(quote(korvex_fit(c(3, 5), c(3, 5))), "every count equals its size"),
    list(quote(korvex_fit(c(0, 1, 1, 0), 1)), "every size 0 or 1"),
    list(quote(korvex_fit(numeric(0), 10)), "no observations"),
    list(quote(korvex_fit(c(NA, NA), 10)), "no observations"),
    list(quote(korvex_fit(c(1, 2), 1e8)), "sizes up to"),
    list(quote(korvex_fit(c(1, 2), 1:3)), "'size' must have length"),
    list(quote(korvex_fit("1", 3)), "must be numeric"),
    list(quote(korvex_fit(c(1, 2), 5, start = c(-1, 2))), "positive, finite shapes"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], label = deparse(cs[[1]]))
})

test_that("counts all 0 or their size give the two-point limit rho = 1", {
  f <- korvex_fit(c(0, 5, 0, 0, 3, 1), c(5, 5, 2, 7, 3, 1))
  expect_identical(f$boundary, "rho = 1")
  expect_identical(coef(f, "prob"), c(prob = 0.5, rho = 1))
  expect_equal(logLik(f)[1], 6 * log(0.5))
  expect_true(any(grepl("rho = 1, on the boundary", capture.output(print(f)))))
})

test_that("a start, in either form, leads to the same optimum", {
  d <- fit_data[fit_data$set == "fixed10-rho0.2", ]
  f <- korvex_fit(d$x, d$size)
  for (s in list(c(50, 3), c(alpha = 0.01, beta = 0.1), c(prob = 0.9, rho = 0.001)))
    expect_equal(coef(korvex_fit(d$x, d$size, start = s)), coef(f), tolerance = 1e-10)
})

test_that("profile limits are where the profile falls by qchisq(level, 1) / 2", {
  d <- fit_data[fit_data$set == "fixed10-rho0.2", ]
  f <- korvex_fit(d$x, d$size)
  ci <- rbind(confint(f, level = 0.9), confint(f, level = 0.9, form = "prob"))
  cut <- logLik(f)[1] - qchisq(0.9, 1) / 2
  ll <- function(a, b) sum(dkorvex(d$x, d$size, a, b, log = TRUE))
  # Profiles formed independently, by optimize() on the mass function's sum.
  prof <- list(
    alpha = function(a) optimize(function(lb) ll(a, exp(lb)), c(-10, 10), maximum = TRUE),
    beta = function(b) optimize(function(la) ll(exp(la), b), c(-10, 10), maximum = TRUE),
    prob = function(p) optimize(function(r) ll(p * (1 - r) / r, (1 - p) * (1 - r) / r),
                                c(1e-6, 0.99), maximum = TRUE, tol = 1e-10),
    rho = function(r) optimize(function(p) ll(p * (1 - r) / r, (1 - p) * (1 - r) / r),
                               c(1e-6, 1 - 1e-6), maximum = TRUE, tol = 1e-10))
  for (p in rownames(ci)) for (k in 1:2) {
    v <- prof[[p]](ci[p, k])$objective
    expect_lt(abs(v - cut), 1e-6, label = sprintf("%s limit %d", p, k))
  }
  expect_true(all(ci[, 1] < c(coef(f), coef(f, "prob")) & c(coef(f), coef(f, "prob")) < ci[, 2]))
})

test_that("the fit matches VGAM's vglm on simulated and real counts, or beats it", {
  skip_if_not_installed("VGAM")
  suppressPackageStartupMessages(requireNamespace("VGAM"))
  for (s in c("fixed10-rho0.2", "vary2to40-rho0.01", "vary2to15-rho0.9", "lirat")) {
    d <- fit_data[fit_data$set == s, ]
    v <- tryCatch(suppressWarnings(VGAM::vglm(cbind(d$x, d$size - d$x) ~ 1,
                                              VGAM::betabinomialff, trace = FALSE)),
                  error = function(e) NULL)
    f <- korvex_fit(d$x, d$size)
    if (is.null(v)) {
      # Where the shape family stops, the prob and rho family.
      v <- suppressWarnings(VGAM::vglm(cbind(d$x, d$size - d$x) ~ 1, VGAM::betabinomial,
                                       trace = FALSE))
      expect_lt(max(rel(coef(f, "prob"), unname(VGAM::Coef(v)))), 1e-3, label = s)
    } else {
      expect_lt(max(rel(coef(f), unname(VGAM::Coef(v)))), 1e-3, label = s)
    }
    expect_gte(logLik(f)[1], logLik(v)[1] - 1e-8, label = s)
  }
})

test_that("fits of larger samples stay at the optimum: score zero, information positive", {
  skip_if_quick()
  set.seed(7)
  for (rho in c(1e-3, 1e-2, 0.5)) {
    size <- sample(1:100, 2e5, TRUE)
    x <- rkorvex(length(size), size, 0.3 * (1 - rho) / rho, 0.7 * (1 - rho) / rho)
    f <- korvex_fit(x, size)
    expect_null(f$boundary)
    expect_lt(abs(coef(f, "prob")[["rho"]] / rho - 1), 0.3)
    expect_true(all(diag(vcov(f)) > 0))
    ab <- coef(f)
    # The score in (alpha, beta) by digamma, relative to its terms.
    sa <- sum(digamma(x + ab[[1]]) - digamma(ab[[1]]) - digamma(size + sum(ab)) +
                digamma(sum(ab)))
    expect_lt(abs(sa) / sum(digamma(x + ab[[1]]) - digamma(ab[[1]])), 1e-6)
  }
})
