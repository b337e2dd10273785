# The model object of gandrel_table(): the statistics of a fit, its degrees
# of freedom and parameters as loglin counts and computes them, and the
# methods that R's model functions call (fitted, residuals, deviance,
# df.residual, logLik, anova, update, coef).

# The object, from the counts, the fit, the margins (sorted dimension
# numbers, with attribute "given" in the order given) and c(G2, X2).
table_model <- function(counts, r, sets, stats, param, call)
{
  fit <- r$fit
  d <- dim(counts)
  dnames <- names(dimnames(counts))
  named <- length(dnames) && all(nzchar(dnames))
  given <- attr(sets, "given")
  object <- list(
    fit = fit,
    lrt = stats[1L], pearson = stats[2L],
    df = model_df(sets, d),
    margin = lapply(unname(given), function(s) if (named) dnames[s] else s),
    converged = r$converged, niter = r$niter, iterations = r$iterations,
    criterion = r$criterion, margin_error = r$margin_error,
    observed = counts, sets = sets, call = call)
  if (param) object$param <- model_param(fit, sets)
  structure(object, class = "gandrel_table")
}

# Every term of the hierarchical model: the non-empty subsets of its margins,
# each once, in the order loglin lists its parameters (by size, then by the
# binary number whose bit q - 1 marks dimension q).
model_terms <- function(sets)
{
  terms <- list()
  for (s in sets) {
    n <- length(s)
    for (b in seq_len(2^n - 1)) {
      t <- s[bitwAnd(b, 2^(seq_len(n) - 1)) > 0]
      terms[[paste(t, collapse = ".")]] <- t
    }
  }
  code <- vapply(terms, function(t) sum(2^(t - 1)), 0)
  size <- lengths(terms)
  unname(terms[order(size, code)])
}

# The residual degrees of freedom as loglin counts them: the cells less one,
# less prod(d[t] - 1) for every term t of the model, whatever the zeros.
model_df <- function(sets, d)
{
  if (any(d == 0L)) return(0)
  prod(d) - 1 - sum(vapply(model_terms(sets), function(t) prod(d[t] - 1), 0))
}

# The log-linear parameters of the fit (effects that sum to zero over each of
# their indices), as loglin(param = TRUE) gives them: with l = log(fit) and
# l_t its mean over the dimensions outside t, the intercept is the mean of l
# and the parameter of term t is l_t less the parameters of every proper
# subset of t, spread over t's dimensions.
model_param <- function(fit, sets)
{
  d <- dim(fit)
  dn <- dimnames(fit)
  dnames <- names(dn)
  labels <- if (length(dnames) && all(nzchar(dnames))) dnames else as.character(seq_along(d))
  l <- log(fit)
  terms <- model_terms(sets)
  u <- vector("list", length(terms))
  for (k in seq_along(terms)) {
    t <- terms[[k]]
    v <- as.double(apply(l, t, mean)) - mean(l)
    at <- arrayInd(seq_len(prod(d[t])), d[t]) - 1
    # The terms before t include every proper subset of t.
    for (j in seq_len(k - 1L)) {
      s <- terms[[j]]
      if (length(s) < length(t) && all(s %in% t)) {
        stride <- cumprod(c(1, d[s]))[seq_along(s)]
        v <- v - u[[j]][1 + at[, match(s, t), drop = FALSE] %*% stride]
      }
    }
    u[[k]] <- v
  }
  u <- c(list(mean(l)), u)
  out <- vector("list", length(u))
  out[[1L]] <- u[[1L]]
  for (k in seq_along(terms)) {
    t <- terms[[k]]
    v <- u[[k + 1L]]
    out[[k + 1L]] <- if (length(t) == 1L) {
      if (!is.null(dn[[t]])) names(v) <- dn[[t]]
      v
    } else array(v, d[t], if (!is.null(dn)) dn[t])
  }
  names(out) <- c("(Intercept)", vapply(terms, function(t) paste(labels[t], collapse = "."), ""))
  out
}

# The model as a one-sided formula, terms joined by `*`.
model_formula <- function(object)
{
  dn <- names(dimnames(object$observed))
  D <- length(dim(object$observed))
  labels <- if (length(dn) && all(nzchar(dn))) dn else as.character(seq_len(D))
  quoted <- vapply(labels, function(v) deparse(as.name(v), backtick = TRUE), "")
  rhs <- paste(vapply(attr(object$sets, "given"),
                      function(s) paste(quoted[s], collapse = " * "), ""), collapse = " + ")
  stats::as.formula(paste("~", rhs), env = globalenv())
}

print.gandrel_table <- function(x, digits = max(3L, getOption("digits") - 3L), ...)
{
  d <- dim(x$fit)
  dn <- names(dimnames(x$fit))
  D <- length(d)
  top <- is.null(x$sets) ||
    identical(unname(lapply(x$sets, as.integer)), lapply(rev(seq_len(D)), function(q) seq_len(D)[-q]))
  what <- if (top && D == 3L) "No three-way interaction"
          else if (top) sprintf("No %d-way interaction", D)
          else sprintf("Margins %s", paste(names(x$sets), collapse = ", "))
  cat(sprintf("%s: %s table%s\n", what, paste(d, collapse = " x "),
              if (length(dn) && all(nzchar(dn))) sprintf(" (%s)", paste(dn, collapse = " x "))
              else ""))
  run <- if (is.null(x$iterations)) length(x$criterion) else x$iterations
  cat(sprintf("%s after %d iteration%s; margins within a relative %s of the table's\n\n",
              if (x$converged) "Converged" else "Not converged", run,
              if (run == 1L) "" else "s", format(x$margin_error, digits = 2L)))
  print(model_statistics(x), digits = digits, ...)
  invisible(x)
}

model_statistics <- function(x)
{
  stats <- data.frame(c(x$lrt, x$pearson), x$df,
                      stats::pchisq(c(x$lrt, x$pearson), x$df, lower.tail = FALSE),
                      row.names = c("Likelihood ratio", "Pearson"))
  names(stats) <- c("X^2", "df", "P(> X^2)")
  stats
}

summary.gandrel_table <- function(object, ...)
  structure(list(call = object$call, formula = model_formula(object),
                 statistics = model_statistics(object), converged = object$converged,
                 iterations = object$iterations, margin_error = object$margin_error,
                 coefficients = coef(object)),
            class = "summary.gandrel_table")

print.summary.gandrel_table <- function(x, digits = max(3L, getOption("digits") - 3L), ...)
{
  cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("Model: ", paste(deparse(x$formula, width.cutoff = 500L), collapse = " "), "\n", sep = "")
  cat(sprintf("%s after %d iteration%s; margins within a relative %s of the table's\n\n",
              if (x$converged) "Converged" else "Not converged", x$iterations,
              if (x$iterations == 1L) "" else "s", format(x$margin_error, digits = 2L)))
  cat("Statistics:\n")
  print(x$statistics, digits = digits, ...)
  cat("\nParameters (sums to zero over each index):\n")
  for (k in names(x$coefficients)) {
    cat("\n", k, ":\n", sep = "")
    print(x$coefficients[[k]], digits = digits)
  }
  invisible(x)
}

fitted.gandrel_table <- function(object, ...) object$fit

# Poisson residuals: response y - m, Pearson (y - m) / sqrt(m), and deviance
# sign(y - m) sqrt(2 (y log(y / m) - (y - m))), with 0 log 0 = 0.
residuals.gandrel_table <- function(object, type = c("deviance", "pearson", "response"), ...)
{
  type <- match.arg(type)
  y <- object$observed
  m <- object$fit
  switch(type,
         response = y - m,
         pearson = (y - m) / sqrt(m),
         deviance = {
           term <- ifelse(y > 0, y * log(y / m), 0) - (y - m)
           sign(y - m) * sqrt(2 * abs(term))
         })
}

deviance.gandrel_table <- function(object, ...) object$lrt

df.residual.gandrel_table <- function(object, ...) object$df

nobs.gandrel_table <- function(object, ...) length(object$observed)

# The Poisson log-likelihood sum(y log m - m - log y!), with as many
# parameters as the cells less the residual degrees of freedom.
logLik.gandrel_table <- function(object, ...)
{
  y <- as.double(object$observed)
  m <- as.double(object$fit)
  v <- sum(ifelse(y > 0, y * log(m), 0) - m - lgamma(y + 1))
  structure(v, df = length(y) - object$df, nobs = length(y), class = "logLik")
}

coef.gandrel_table <- function(object, ...)
  if (!is.null(object$param)) object$param else model_param(object$fit, object$sets)

# Refit with other margins: a list as gandrel_table takes, or a formula,
# which may refer to the model's own with `.` (as ~ . - A:B).
update.gandrel_table <- function(object, margins, ..., evaluate = TRUE)
{
  call <- object$call
  if (!missing(margins)) {
    if (inherits(margins, "formula"))
      margins <- stats::update.formula(model_formula(object), margins)
    call$margins <- margins
  }
  extras <- list(...)
  for (a in names(extras)) call[[a]] <- extras[[a]]
  if (evaluate) eval(call, parent.frame()) else call
}

# Likelihood-ratio tests of nested models of one table, in the order given,
# each against the one before it, and the last against the saturated model.
anova.gandrel_table <- function(object, ...)
{
  models <- c(list(object), list(...))
  if (!all(vapply(models, inherits, NA, "gandrel_table")))
    stop("every model must come from gandrel_table()")
  if (!all(vapply(models, function(m) identical(unname(m$observed), unname(object$observed)), NA)))
    stop("the models must be fits of the same table")
  key <- function(m) vapply(model_terms(m$sets), paste, "", collapse = ".")
  for (k in seq_along(models)[-1L]) {
    a <- key(models[[k - 1L]]); b <- key(models[[k]])
    if (!all(a %in% b) && !all(b %in% a))
      stop(sprintf("models %d and %d are not nested", k - 1L, k))
  }
  dev <- c(vapply(models, function(m) m$lrt, 0), 0)
  df <- c(vapply(models, function(m) m$df, 0), 0)
  delta <- c(NA, -diff(dev))
  ddf <- c(NA, -diff(df))
  p <- ifelse(is.na(ddf), NA, stats::pchisq(abs(delta), abs(ddf), lower.tail = FALSE))
  p[!is.na(ddf) & ddf == 0] <- 1
  table <- data.frame(dev, df, delta, ddf, p,
                      row.names = c(sprintf("Model %d", seq_along(models)), "Saturated"),
                      check.names = FALSE)
  names(table) <- c("Deviance", "df", "Delta(Dev)", "Delta(df)", "P(> Delta(Dev))")
  forms <- vapply(models, function(m) paste(deparse(model_formula(m), width.cutoff = 500L),
                                            collapse = " "), "")
  structure(table, heading = c("LR tests for hierarchical log-linear models\n",
                               paste0(sprintf("Model %d: ", seq_along(models)), forms)),
            class = c("anova", "data.frame"))
}
