# gandrel_table() for any hierarchical model, against stats::loglin() and
# MASS::loglm() on the multi-way tables of R's datasets package and on every
# hierarchical model of Titanic up to its three-way terms; the model object's
# methods against loglm's and glm's.

# loglin at a tolerance far below what the comparisons need.
peer_fit <- function(x, margins)
  stats::loglin(x, margins, fit = TRUE, param = TRUE, eps = 1e-10, iter = 5000,
                print = FALSE)

# Every statistic and parameter against loglin's: G^2 and X^2 within 1e-8
# relative (X^2 taken over the cells fitted above 0, where loglin's is NaN),
# df identical, the fit within 1e-8 relative, the finite parameters within
# 1e-7 and non-finite where loglin's are.
expect_like_loglin <- function(g, x, margins, label) {
  peer <- peer_fit(x, margins)
  held <- peer$fit > 0
  pearson <- sum((x[held] - peer$fit[held])^2 / peer$fit[held])
  expect_true(g$converged, label = label)
  expect_lt(abs(g$lrt - peer$lrt), 1e-8 * max(1, peer$lrt), label = label)
  expect_lt(abs(g$pearson - pearson), 1e-8 * max(1, pearson), label = label)
  expect_identical(g$df, peer$df, label = label)
  expect_identical(g$fit == 0, unclass(peer$fit) == 0, label = label)
  expect_lt(max(abs(g$fit[held] - peer$fit[held]) / peer$fit[held]), 1e-8, label = label)
  expect_identical(g$margin, peer$margin, label = label)
  p <- coef(g)
  expect_identical(names(p), names(peer$param), label = label)
  for (k in names(p)) {
    a <- p[[k]]; b <- peer$param[[k]]
    expect_identical(attributes(a), attributes(b), label = paste(label, k))
    fin <- is.finite(b)
    expect_identical(is.finite(a), fin, label = paste(label, k))
    if (any(fin))
      expect_lt(max(abs(a[fin] - b[fin])), 1e-7, label = paste(label, k))
  }
}

tables <- list(UCBAdmissions = UCBAdmissions, HairEyeColor = HairEyeColor, Titanic = Titanic,
               occupationalStatus = occupationalStatus, VADeaths = VADeaths,
               crimtab = crimtab[1:12, 1:10], warpbreaks = xtabs(~ wool + tension, warpbreaks),
               esoph = xtabs(ncases ~ agegp + alcgp + tobgp, esoph),
               infert = xtabs(~ education + induced + spontaneous + case, infert))

test_that("every table of the datasets package, in several models, agrees with loglin", {
  for (name in names(tables)) {
    x <- tables[[name]]
    D <- length(dim(x))
    models <- list("independence" = as.list(seq_len(D)),
                   "first two with the rest" = c(list(1:2), as.list(seq_len(D)[-(1:2)])))
    if (D > 2) models[["no highest interaction"]] <- combn(D, D - 1, simplify = FALSE)
    for (model in names(models)) {
      label <- paste(name, model)
      g <- gandrel_table(x, models[[model]], threads = 2)
      expect_like_loglin(g, x, models[[model]], label)
    }
  }
})

test_that("every hierarchical model of Titanic up to its three-way terms agrees with loglin", {
  skip_if_quick()
  # The models are the antichains of subsets of the four dimensions, of one
  # to three dimensions each.
  subsets <- unlist(lapply(1:3, function(k) combn(4, k, simplify = FALSE)), recursive = FALSE)
  inside <- function(a, b) length(a) < length(b) && all(a %in% b)
  models <- list(list())
  for (s in subsets) {
    fits <- Filter(function(m) !any(vapply(m, inside, NA, s)) &&
                                 !any(vapply(m, function(t) inside(s, t), NA)), models)
    models <- c(models, lapply(fits, function(m) c(m, list(s))))
  }
  models <- models[-1L]
  expect_identical(length(models), 165L)
  for (m in models) {
    label <- paste(vapply(m, paste, "", collapse = ""), collapse = ",")
    g <- gandrel_table(Titanic, m, threads = 1)
    expect_like_loglin(g, Titanic, lapply(m, function(s) names(dimnames(Titanic))[s]), label)
  }
})

test_that("margins by number, by name and by formula give one fit", {
  x <- HairEyeColor
  a <- gandrel_table(x, list(c(1, 2), 3))
  b <- gandrel_table(x, list(c("Hair", "Eye"), "Sex"))
  f <- gandrel_table(x, ~ Hair * Eye + Sex)
  expect_identical(a$fit, b$fit)
  expect_identical(a$fit, f$fit)
  expect_identical(f$margin, list(c("Hair", "Eye"), "Sex"))
  expect_identical(gandrel_table(unname(x), ~ `1` : `2` + `3`)$fit, unname(a$fit))
  # The default model of a D-way table is every (D-1)-way margin.
  expect_identical(gandrel_table(Titanic)$margin, gandrel_table(Titanic, ~ (Class + Sex + Age + Survived)^3)$margin)
})

test_that("fitted, residuals, deviance, df.residual and anova are loglm's", {
  skip_if_not_installed("MASS")
  for (name in c("HairEyeColor", "UCBAdmissions", "Titanic")) {
    x <- tables[[name]]
    f <- stats::as.formula(paste("~", paste(names(dimnames(x))[1:2], collapse = "*"), "+",
                                 paste(names(dimnames(x))[-(1:2)], collapse = "+")))
    g <- gandrel_table(x, f, threads = 2)
    l <- MASS::loglm(f, x, fit = TRUE, eps = 1e-10, iter = 1000)
    expect_equal(fitted(g), fitted(l), tolerance = 1e-8, ignore_attr = TRUE, label = name)
    for (type in c("deviance", "pearson", "response"))
      expect_equal(residuals(g, type), residuals(l, type), tolerance = 1e-7,
                   ignore_attr = TRUE, label = paste(name, type))
    expect_equal(deviance(g), deviance(l), tolerance = 1e-8, label = name)
    expect_identical(df.residual(g), l$df, label = name)
    g2 <- update(g, ~ .^2)
    l2 <- update(l, ~ .^2)
    a <- anova(g, g2)
    b <- MASS:::anova.loglm(l, l2)
    b <- unname(unclass(b)[, seq_len(5)])
    a <- unname(as.matrix(a))
    expect_equal(a[, 1:2], b[, 1:2], tolerance = 1e-8, label = name)
    expect_equal(a[-1, 3:4], b[-1, 3:4], tolerance = 1e-8, label = name)
    expect_lt(max(abs(a[-1, 5] - b[-1, 5])), 1e-6, label = name)
  }
})

test_that("logLik, AIC and BIC are those of the Poisson log-linear glm", {
  x <- HairEyeColor
  g <- gandrel_table(x, ~ Hair * Eye + Eye * Sex)
  df <- as.data.frame(x)
  peer <- stats::glm(Freq ~ Hair * Eye + Eye * Sex, poisson, df, control = list(epsilon = 1e-12))
  expect_equal(as.numeric(logLik(g)), as.numeric(logLik(peer)), tolerance = 1e-10)
  expect_identical(attr(logLik(g), "df"), as.numeric(attr(logLik(peer), "df")))
  expect_equal(AIC(g), AIC(peer), tolerance = 1e-10)
  expect_equal(BIC(g), BIC(peer), tolerance = 1e-10)
  expect_equal(deviance(g), deviance(peer), tolerance = 1e-8)
  expect_identical(df.residual(g), as.numeric(df.residual(peer)))
})

test_that("update, anova, print and summary", {
  x <- UCBAdmissions
  g <- gandrel_table(x, list(c(1, 2), c(1, 3), c(2, 3)), param = TRUE)
  h <- update(g, list(c(1, 3), c(2, 3)))
  expect_identical(h$margin, list(c("Admit", "Dept"), c("Gender", "Dept")))
  expect_identical(update(g, ~ . - Admit:Gender)$fit, h$fit)
  a <- anova(h, g)
  expect_equal(a[["Delta(Dev)"]][2], h$lrt - g$lrt)
  expect_identical(a[["Delta(df)"]][2], h$df - g$df)
  expect_equal(a[["P(> Delta(Dev))"]][2], stats::pchisq(h$lrt - g$lrt, h$df - g$df, lower.tail = FALSE))
  expect_error(anova(gandrel_table(x, list(c(1, 2), 3)), gandrel_table(x, list(c(1, 3), 2))),
               "models 1 and 2 are not nested")
  expect_error(anova(g, gandrel_table(HairEyeColor)), "the models must be fits of the same table")
  out <- utils::capture.output(print(h))
  expect_identical(out[1], "Margins Admit:Dept, Gender:Dept: 2 x 2 x 6 table (Admit x Gender x Dept)")
  out <- utils::capture.output(print(summary(h)))
  expect_true(any(grepl("^Model: ~Admit \\* Dept \\+ Gender \\* Dept$", out)))
  expect_true(any(grepl("^Gender.Dept:$", out)))
  expect_identical(coef(g), g$param)
  expect_identical(nobs(g), 24L)
})

test_that("a start other than ones, and bad margins and starts, for the table front", {
  x <- HairEyeColor
  st <- array(1, dim(x)); st[1, 1, ] <- 2
  g <- gandrel_table(x, list(c(1, 3), 2), start = st)
  peer <- stats::loglin(x, list(c(1, 3), 2), start = st, fit = TRUE, eps = 1e-10, print = FALSE)
  expect_lt(max(abs(g$fit / peer$fit - 1)), 1e-8)
  cases <- list(
    list(list(c(1, 5)), NULL, "margins[[1]] names dimension 5, which does not exist: the array has 3"),
    list(list("Hair", "Colour"), NULL, "margins[[2]] names a dimension that does not exist: \"Colour\" (the dimensions are \"Hair\", \"Eye\", \"Sex\")"),
    list(~ Hair * Colour, NULL, "'margins' names a dimension that does not exist: \"Colour\""),
    list(list(1:2, 2:1), NULL, "margins[[1]] and margins[[2]] are the same margin"),
    list(list(1, 1:2), NULL, "margins[[1]] lies inside margins[[2]]"),
    list(list(1:2), array(1, c(4, 4)), "'start' must be an array with the dim of 'x', c(4, 4, 2), not dim c(4, 4)"),
    list(list(1:2), -st, "'start' must hold finite numbers >= 0, not -2 at cell 1, 1, 1"),
    list("Hair", NULL, "'margins' must be a non-empty list of margins"))
  for (case in cases)
    expect_error(gandrel_table(x, case[[1]], start = case[[2]]), case[[3]], fixed = TRUE,
                 label = case[[3]])
  # Counts that are not finite numbers >= 0, first, last and in between, in
  # rows of three cells and of four, on every team size.
  for (d in list(c(3, 4, 2, 2), c(4, 3, 2, 2))) for (at in c(1, 23, 48)) for (v in c(-1, NA, NaN, Inf)) {
    y <- array(5, d)
    y[at] <- v
    for (threads in team_sizes())
      expect_error(gandrel_table(y, combn(4, 2, simplify = FALSE), threads = threads),
                   sprintf("'x' must hold finite counts >= 0, not %s", format(v)), fixed = TRUE,
                   label = sprintf("%s at cell %d of %s on %d thread(s)", format(v), at,
                                   paste(d, collapse = "x"), threads))
  }
})

test_that("a team sums a table's margins as one thread does, whole counts or not", {
  # A table of 2^18 counts, summed by a team in stretches of its rows where
  # the counts are whole numbers below 2^53 in total, else group by group;
  # the margins, and so the fits, are the same to the last bit.
  set.seed(19)
  d <- c(8, 8, 8, 8, 8, 8)
  counts <- array(rpois(prod(d), 5) + 0, d)
  tables <- list("whole counts" = counts, "a fraction in one cell" = replace(counts, 200001, 0.5),
                 "sums past 2^53" = counts * (2^39 + 1))
  sets <- list(c(1, 2), c(2, 3, 4), c(5, 6), c(1, 6))
  for (label in names(tables)) {
    x <- tables[[label]]
    fit <- function(threads) suppressWarnings(gandrel_table(x, sets, maxiter = 2L, tol = 0, threads = threads))
    one <- fit(1)
    for (threads in team_sizes()[-1L]) {
      g <- fit(threads)
      what <- sprintf("%s on %d threads", label, threads)
      expect_true(identical(g$fit, one$fit), label = what)
      expect_identical(g$margin_error, one$margin_error, label = what)
    }
  }
})
