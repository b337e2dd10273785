# Maximum-likelihood fit of the beta-binomial distribution to counts x out
# of sizes `size`, on the sufficient statistics that src/accurate_fit.cpp tallies.
#
# The fit works in mu = alpha / (alpha + beta) and theta = 1 / (alpha + beta)
# >= 0, where the log-likelihood is smooth up to and including theta = 0,
# the binomial: no overdispersion is a point on the boundary of the
# parameter set, found by the same search.  It runs with the counts mirrored
# (x for size - x) when most trials succeed, so that the smaller of mu and
# 1 - mu is the one the search holds, and is exact.

# The largest size that the tallies (one number per count up to the largest
# size, three times over) are made for.
korvex_fit_max_size <- 1e7

korvex_fit <- function(x, size, weights = NULL, start = NULL, maxit = 100L) {
  call <- match.call()
  for (a in list(x = x, size = size))
    if (!is.numeric(a) && !is.logical(a))
      stop("'x' and 'size' must be numeric", call. = FALSE)
  m <- length(x)
  if (m == 0L) stop("no observations", call. = FALSE)
  if (length(size) != m) {
    if (length(size) == 0L || m %% length(size) != 0L)
      stop("'size' must have length 1 or the length of 'x'", call. = FALSE)
    size <- rep_len(size, m)
  }
  if (!is.null(weights)) {
    if (!is.numeric(weights) || !(length(weights) %in% c(1L, m)))
      stop("'weights' must be numeric, of length 1 or the length of 'x'", call. = FALSE)
    if (length(weights) != m) weights <- rep_len(weights, m)
    weights <- as.double(weights)
  }
  if (!is.numeric(maxit) || length(maxit) != 1L || is.na(maxit) || maxit < 1)
    stop("'maxit' must be a positive number", call. = FALSE)
  # Integer vectors go to the tally as they are; anything else as doubles.
  xd <- if (is.integer(x)) x else as.double(x)
  sd <- if (is.integer(size)) size else as.double(size)
  tally <- .Call(C_korvex_fit_tally_call, xd, sd, weights, korvex_fit_max_size)
  info <- tally[[4L]]
  if (info[1L] != 0) korvex_fit_bad(info[1L], info[2L], xd, sd, weights)
  used <- info[3L]
  na.action <- NULL
  if (info[4L] > 0) {
    drop <- is.na(xd) | is.na(sd)
    if (!is.null(weights)) drop <- drop | is.na(weights)
    na.action <- which(drop)
    if (!is.null(names(x))) names(na.action) <- names(x)[na.action]
    class(na.action) <- "omit"
    sd <- sd[!drop]
    if (!is.null(names(x))) names(sd) <- names(x)[!drop]
  } else if (!is.null(names(x))) names(sd) <- names(x)
  if (used == 0) stop("no observations of positive weight", call. = FALSE)
  if (length(tally[[1L]]) < 2L)
    stop("with every size 0 or 1 the counts cannot inform the overdispersion", call. = FALSE)
  X <- info[6L]
  Y <- info[7L]
  if (X == 0) stop("every count is 0: 'prob' would be 0", call. = FALSE)
  if (Y == 0) stop("every count equals its size: 'prob' would be 1", call. = FALSE)

  # Mirrored so that mu <= 1/2 in the search.
  mirror <- X > Y
  S <- if (mirror) list(A = tally[[2L]], B = tally[[1L]], N = tally[[3L]])
       else list(A = tally[[1L]], B = tally[[2L]], N = tally[[3L]])
  S$X <- min(X, Y)
  S$Y <- max(X, Y)
  S$const <- info[9L]
  S$top <- length(S$N)

  if (info[8L] == 0) {
    # Every count is 0 or its size: the likelihood rises towards rho = 1,
    # the two-point distribution, where it is A_0 ln mu + B_0 ln (1 - mu).
    mu <- S$A[1L] / (S$A[1L] + S$B[1L])
    est <- list(mu = mu, theta = Inf, loglik = S$A[1L] * log(mu) + S$B[1L] * log1p(-mu),
                iterations = 0L, converged = TRUE, boundary = "rho = 1", H = NULL)
  } else {
    est <- korvex_fit_search(S, start, mirror, as.integer(min(maxit, 1e6)))
  }
  korvex_fit_object(est, S, mirror, used = used, nobs = info[5L], size = sd,
                    na.action = na.action, call = call)
}

# Stops with a message naming the first unusable observation.
korvex_fit_bad <- function(code, i, x, size, weights) {
  msg <- switch(code,
    sprintf("'size' must hold whole numbers >= 0; size[%.0f] is %s", i, format(size[i])),
    sprintf("'x' must hold whole numbers; x[%.0f] is %s", i, format(x[i])),
    sprintf("'x' must lie in 0..size; x[%.0f] = %s with size %s", i, format(x[i]),
            format(size[i])),
    sprintf("'weights' must be finite and >= 0; weights[%.0f] is %s", i, format(weights[i])),
    sprintf("sizes up to %.0f are supported; the largest here is %.0f", korvex_fit_max_size, i))
  stop(msg, call. = FALSE)
}

# The log-likelihood less its constant at (mu, theta), with gradient and
# Hessian in (mu, theta) for deriv = 2.
korvex_fit_ll <- function(S, mu, theta, deriv = 2L)
  .Call(C_korvex_fit_loglik_call, S$A, S$B, S$N, c(mu, 1 - mu, theta), deriv)

# A starting point by the method of moments: mu = X / (X + Y), and rho from
# sum w (x - n mu)^2 = mu (1 - mu) (sum w n + rho sum w n (n - 1)), using
# sum_i w c_i^2 = sum_j (2 j + 1) C_j for each tally C of counts c.
korvex_fit_moments_start <- function(S) {
  mu <- S$X / (S$X + S$Y)
  j2 <- 2 * seq_len(S$top) - 1
  sxx <- sum(j2 * S$A); syy <- sum(j2 * S$B); snn <- sum(j2 * S$N)
  sxy <- (snn - sxx - syy) / 2
  s2 <- (1 - mu)^2 * sxx - 2 * mu * (1 - mu) * sxy + mu^2 * syy
  sn <- sum(S$N)
  rho <- (s2 / (mu * (1 - mu)) - sn) / (snn - sn)
  rho <- if (is.finite(rho)) min(max(rho, 0), 0.9) else 0
  c(mu, rho / (1 - rho))
}

# The maximum of the log-likelihood over mu in (0, 1), theta >= 0, by a
# Newton search projected on theta >= 0, from the moments' start (or the
# caller's) and, when that ends on the boundary theta = 0, from an interior
# start as well, keeping the higher of the two.
korvex_fit_search <- function(S, start, mirror, maxit) {
  p0 <- korvex_fit_moments_start(S)
  if (!is.null(start)) p0 <- korvex_fit_start(start, mirror)
  best <- korvex_fit_newton(S, p0[1L], p0[2L], maxit)
  if (best$theta == 0) {
    other <- korvex_fit_newton(S, p0[1L], 0.25, maxit)
    if (other$loglik > best$loglik) best <- other
  }
  if (best$theta == 0) {
    # On the boundary the binomial's estimate is exact.
    best$mu <- S$X / (S$X + S$Y)
    e <- korvex_fit_ll(S, best$mu, 0)
    best$loglik <- e[1L]
    best$H <- matrix(e[c(4L, 5L, 5L, 6L)], 2L)
  }
  best$boundary <- if (best$theta == 0) "rho = 0" else NULL
  best$loglik <- best$loglik + S$const
  best
}

korvex_fit_start <- function(start, mirror) {
  if (!is.numeric(start) || length(start) != 2L || anyNA(start))
    stop("'start' must be two numbers: alpha and beta, or prob and rho", call. = FALSE)
  nm <- names(start)
  if (!is.null(nm) && setequal(nm, c("prob", "rho"))) {
    prob <- start[["prob"]]; rho <- start[["rho"]]
    if (!(prob > 0 && prob < 1 && rho >= 0 && rho < 1))
      stop("a 'start' of prob in (0, 1) and rho in [0, 1) is needed", call. = FALSE)
    p <- c(prob, rho / (1 - rho))
  } else {
    if (!is.null(nm) && !setequal(nm, c("alpha", "beta")))
      stop("'start' must be named alpha and beta, or prob and rho", call. = FALSE)
    a <- if (is.null(nm)) start[1L] else start[["alpha"]]
    b <- if (is.null(nm)) start[2L] else start[["beta"]]
    if (!(a > 0 && b > 0 && a < Inf && b < Inf))
      stop("a 'start' of positive, finite shapes is needed", call. = FALSE)
    p <- c(a / (a + b), 1 / (a + b))
  }
  if (mirror) p[1L] <- 1 - p[1L]
  unname(p)
}

# Newton's method on (mu, theta): the Newton step where the Hessian is
# negative definite, else a step along the gradient scaled by the diagonal;
# theta is projected on [0, Inf) (on the boundary with the theta slope
# pointing out, only mu moves), mu kept inside (0, 1), theta grown at most
# tenfold a step; the step halved until the log-likelihood does not fall.
# Stops when a step moves both coordinates by less than 1e-13 of themselves.
korvex_fit_newton <- function(S, mu, theta, maxit) {
  e <- korvex_fit_ll(S, mu, theta)
  converged <- FALSE
  for (it in seq_len(maxit)) {
    g <- e[2:3]
    h11 <- e[4L]; h12 <- e[5L]; h22 <- e[6L]
    if (theta == 0 && g[2L] <= 0) {
      d <- c(-g[1L] / h11, 0)
    } else {
      det <- h11 * h22 - h12 * h12
      d <- if (h11 < 0 && det > 0) c(-h22 * g[1L] + h12 * g[2L], h12 * g[1L] - h11 * g[2L]) / det
           else c(-g[1L] / h11, sign(g[2L]) * max(theta, 1 / S$top))
      if (sum(d * g) <= 0) d <- c(-g[1L] / h11, sign(g[2L]) * max(theta, 1 / S$top))
    }
    t <- 1
    if (d[1L] < 0) t <- min(t, 0.9 * mu / -d[1L])
    if (d[1L] > 0) t <- min(t, 0.9 * (1 - mu) / d[1L])
    if (d[2L] > 0) t <- min(t, (9 * theta + 1) / d[2L])
    # Close to the optimum, where the rise d.g of a Newton step is below the
    # rounding of the log-likelihood, its value can no longer judge a step:
    # the full step is then taken.
    newton <- t == 1 && sum(d * g) < 1e-10 * max(1, abs(e[1L]))
    accepted <- FALSE
    for (k in 0:60) {
      mu1 <- mu + t * d[1L]
      th1 <- max(theta + t * d[2L], 0)
      e1 <- korvex_fit_ll(S, mu1, th1)
      if (is.finite(e1[1L]) && (e1[1L] >= e[1L] || newton)) { accepted <- TRUE; break }
      t <- t / 2
    }
    if (!accepted) { converged <- TRUE; break }
    small <- abs(mu1 - mu) <= 1e-13 * mu && abs(th1 - theta) <= 1e-13 * theta
    mu <- mu1; theta <- th1; e <- e1
    if (small) { converged <- TRUE; break }
  }
  list(mu = mu, theta = theta, loglik = e[1L], gradient = e[2:3],
       H = matrix(e[c(4L, 5L, 5L, 6L)], 2L), iterations = it, converged = converged)
}

# The fit object: estimates in both forms (mirrored back), the inverse of
# the observed information in (mu, theta) and in each form, and what the
# methods need.
korvex_fit_object <- function(est, S, mirror, used, nobs, size, na.action, call) {
  mu <- est$mu; nu <- 1 - mu; theta <- est$theta
  prob <- if (mirror) nu else mu
  rho <- if (is.infinite(theta)) 1 else theta / (1 + theta)
  alpha <- prob / theta
  beta <- (if (mirror) mu else nu) / theta
  if (theta == 0) { alpha <- Inf; beta <- Inf }
  vmt <- matrix(NA_real_, 2L, 2L)
  if (!is.null(est$H)) {
    if (theta > 0) {
      info <- -est$H
      det <- info[1L] * info[4L] - info[2L]^2
      if (det > 0) vmt <- matrix(c(info[4L], -info[2L], -info[2L], info[1L]), 2L) / det
    } else if (est$H[1L] < 0) {
      vmt[1L] <- -1 / est$H[1L]
    }
  }
  if (mirror) vmt[c(2L, 3L)] <- -vmt[c(2L, 3L)]
  nm2 <- c("prob", "rho")
  Jp <- diag(c(1, 1 / (1 + theta)^2))
  vprob <- Jp %*% vmt %*% Jp
  if (theta == 0) vprob <- matrix(c(vmt[1L], NA, NA, NA), 2L)
  Js <- matrix(c(1 / theta, -1 / theta, -prob / theta^2, -(1 - prob) / theta^2), 2L)
  vshape <- if (theta > 0 && is.finite(theta)) Js %*% vmt %*% t(Js) else matrix(NA_real_, 2L, 2L)
  dimnames(vprob) <- list(nm2, nm2)
  dimnames(vshape) <- list(c("alpha", "beta"), c("alpha", "beta"))
  structure(list(coefficients = c(alpha = alpha, beta = beta),
                 prob = prob, rho = rho, loglik = est$loglik,
                 vcov = list(shape = vshape, prob = vprob), boundary = est$boundary,
                 iterations = est$iterations, converged = est$converged,
                 nobs = nobs, cases = used, size = size, na.action = na.action,
                 stats = S, mirror = mirror, internal = c(mu = mu, theta = theta),
                 call = call),
            class = "korvex_fit")
}

coef.korvex_fit <- function(object, form = c("shape", "prob"), ...) {
  form <- match.arg(form)
  if (form == "shape") object$coefficients else c(prob = object$prob, rho = object$rho)
}

vcov.korvex_fit <- function(object, form = c("shape", "prob"), ...)
  object$vcov[[match.arg(form)]]

logLik.korvex_fit <- function(object, ...)
  structure(object$loglik, df = 2L, nobs = object$nobs, class = "logLik")

nobs.korvex_fit <- function(object, ...) object$nobs

fitted.korvex_fit <- function(object, ...) object$prob * as.double(object$size)

print.korvex_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("\nBeta-binomial fit by maximum likelihood\n\nCall:\n",
      paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  print.default(format(c(coef(x), coef(x, "prob")), digits = digits), print.gap = 2L,
                quote = FALSE)
  cat("\nLog-likelihood:", format(x$loglik, digits = digits + 3L), "(df = 2) on",
      format(x$nobs), "observations\n")
  if (!is.null(x$na.action))
    cat(sprintf("(%d observation%s deleted due to missingness)\n", length(x$na.action),
                if (length(x$na.action) == 1L) "" else "s"))
  korvex_fit_boundary_note(x)
  invisible(x)
}

korvex_fit_boundary_note <- function(x) {
  if (identical(x$boundary, "rho = 0"))
    cat("rho = 0, on the boundary: the counts show no overdispersion and the binomial",
        sprintf("with prob = %s fits best.\n", format(x$prob, digits = 6L)))
  else if (identical(x$boundary, "rho = 1"))
    cat("rho = 1, on the boundary: every count is 0 or its size, and the two-point",
        "limit fits best.\n")
  if (!x$converged) cat("The search did not converge within 'maxit' iterations.\n")
}

summary.korvex_fit <- function(object, ...) {
  se <- function(v) sqrt(diag(v))
  tab <- function(est, v) cbind(Estimate = est, `Std. Error` = se(v))
  structure(list(call = object$call,
                 shape = tab(coef(object), vcov(object)),
                 prob = tab(coef(object, "prob"), vcov(object, "prob")),
                 loglik = logLik(object), boundary = object$boundary,
                 converged = object$converged, iterations = object$iterations,
                 nobs = object$nobs, na.action = object$na.action),
            class = "summary.korvex_fit")
}

print.summary.korvex_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("\nBeta-binomial fit by maximum likelihood\n\nCall:\n",
      paste(deparse(x$call), collapse = "\n"), "\n\nShapes:\n", sep = "")
  print(signif(x$shape, digits))
  cat("\nMean proportion and intra-class correlation:\n")
  print(signif(x$prob, digits))
  ll <- x$loglik
  cat(sprintf("\nLog-likelihood: %s (df = 2), AIC: %s, BIC: %s\n",
              format(c(ll), digits = digits + 3L), format(AIC(ll), digits = digits + 3L),
              format(BIC(ll), digits = digits + 3L)))
  cat(sprintf("%s observations, %d Newton iterations\n", format(x$nobs), x$iterations))
  if (!is.null(x$na.action))
    cat(sprintf("(%d observation%s deleted due to missingness)\n", length(x$na.action),
                if (length(x$na.action) == 1L) "" else "s"))
  korvex_fit_boundary_note(x)
  invisible(x)
}

# Profile-likelihood confidence limits: for each parameter, the values c at
# which twice the fall of the profile log-likelihood, max over the other
# parameter with this one held at c, equals qchisq(level, 1).  Each
# parameter held fixed is a line in (mu, theta) (prob: mu fixed; rho: theta
# fixed; alpha: theta = mu / alpha; beta: theta = (1 - mu) / beta, with the
# roles of mu and 1 - mu swapped in a mirrored fit), along which the other is
# found by a one-dimensional Newton search.  A limit past which the profile
# never falls far enough is the end of the range (rho = 0, alpha = Inf, ...).
confint.korvex_fit <- function(object, parm, level = 0.95, form = c("shape", "prob"), ...) {
  form <- match.arg(form)
  pnames <- if (form == "shape") c("alpha", "beta") else c("prob", "rho")
  if (missing(parm)) parm <- pnames
  if (is.numeric(parm)) parm <- pnames[parm]
  if (anyNA(parm) || !all(parm %in% pnames))
    stop(sprintf("'parm' must name %s", paste(pnames, collapse = " or ")), call. = FALSE)
  if (!is.numeric(level) || length(level) != 1L || !(level > 0 && level < 1))
    stop("'level' must be a single number in (0, 1)", call. = FALSE)
  a <- (1 - level) / 2
  pct <- paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE, digits = 3L), "%")
  res <- matrix(NA_real_, length(parm), 2L, dimnames = list(parm, pct))
  if (identical(object$boundary, "rho = 1")) return(res)
  cut <- object$loglik - qchisq(level, 1) / 2
  for (p in parm) res[p, ] <- korvex_fit_limits(object, p, cut)
  res
}

# The profile log-likelihood at parameter p = value (the log-likelihood's
# constant included).
korvex_fit_profile <- function(object, p, value) {
  S <- object$stats
  mirror <- object$mirror
  if (p %in% c("alpha", "beta")) {
    if (value == Inf) return(korvex_fit_binomial(S))
    # alpha (beta when mirrored) is mu / theta in the search's coordinates.
    on_mu <- (p == "alpha") != mirror
    line <- if (on_mu) function(t) c(t, t / value) else function(t) c(t, (1 - t) / value)
    u <- if (on_mu) c(1, 1 / value) else c(1, -1 / value)
    t0 <- object$internal[["mu"]]
    korvex_fit_line(S, line, u, t0, c(0, 1)) + S$const
  } else if (p == "rho") {
    if (value == 0) return(korvex_fit_binomial(S))
    th <- value / (1 - value)
    korvex_fit_line(S, function(t) c(t, th), c(1, 0), object$internal[["mu"]], c(0, 1)) +
      S$const
  } else {
    mu <- if (mirror) 1 - value else value
    t0 <- if (is.finite(object$internal[["theta"]])) object$internal[["theta"]] else 1
    korvex_fit_line(S, function(t) c(mu, t), c(0, 1), t0, c(0, Inf)) + S$const
  }
}

# The binomial's maximum, at mu = X / (X + Y) and theta = 0.
korvex_fit_binomial <- function(S) {
  mu <- S$X / (S$X + S$Y)
  korvex_fit_ll(S, mu, 0, 0L)[1L] + S$const
}

# The maximum of the log-likelihood (less its constant) along line(t), t in
# range (open at 0 and 1 for mu, closed at 0 for theta), u the line's
# direction, from t0: Newton steps on t, halved until the value does not fall.
korvex_fit_line <- function(S, line, u, t, range) {
  p <- line(t)
  e <- korvex_fit_ll(S, p[1L], p[2L])
  for (it in 1:100) {
    g <- sum(e[2:3] * u)
    h <- u[1L]^2 * e[4L] + 2 * u[1L] * u[2L] * e[5L] + u[2L]^2 * e[6L]
    if (range[1L] == 0 && range[2L] == Inf && t == 0 && g <= 0) break
    d <- if (h < 0) -g / h else sign(g) * max(abs(t), 1e-3)
    if (range[2L] == 1) {
      if (t + d <= 0) d <- -0.9 * t
      if (t + d >= 1) d <- 0.9 * (1 - t)
    } else if (d > 0) d <- min(d, 9 * t + 1)
    accepted <- FALSE
    for (k in 0:60) {
      t1 <- max(t + d, 0)
      p <- line(t1)
      e1 <- korvex_fit_ll(S, p[1L], p[2L])
      if (is.finite(e1[1L]) && e1[1L] >= e[1L]) { accepted <- TRUE; break }
      d <- d / 2
    }
    if (!accepted) break
    small <- abs(t1 - t) <= 1e-12 * t
    t <- t1; e <- e1
    if (small) break
  }
  e[1L]
}

# The two limits of one parameter, searched on a scale where the parameter
# is unbounded (logit for prob and rho, log for the shapes): steps out from
# the estimate, doubling, until the profile falls below the cut or the end
# of the range is reached, then the crossing by uniroot.
korvex_fit_limits <- function(object, p, cut) {
  est <- if (p %in% c("alpha", "beta")) coef(object)[[p]] else coef(object, "prob")[[p]]
  to <- if (p %in% c("alpha", "beta")) exp else plogis
  from <- if (p %in% c("alpha", "beta")) log else qlogis
  f <- function(z) korvex_fit_profile(object, p, to(z)) - cut
  # The ends of the range: rho = 0 and the shapes at Inf are the binomial.
  z0 <- from(est)
  if (!is.finite(z0)) {
    # On the boundary rho = 0: start from a point near the binomial.
    top <- object$stats$top
    z0 <- if (p == "rho") qlogis(1e-8 / top) else log(1e8 * top)
  }
  se <- 0.5
  side <- function(dir) {
    step <- se
    inside <- z0
    for (k in 1:60) {
      z <- z0 + dir * step
      v <- f(z)
      if (!is.finite(v) || v < 0) break
      inside <- z
      step <- step * 2
      if (abs(z) > 700) return(if (dir > 0) to(Inf) else to(-Inf))
    }
    if (k == 60) return(to(dir * Inf))
    if (!is.finite(v)) {
      # Past the range of the numbers: bisect for the last finite point.
      lo <- inside; hi <- z
      for (i in 1:60) { mid <- (lo + hi) / 2; if (is.finite(f(mid))) lo <- mid else hi <- mid }
      z <- hi
      if (f(lo) >= 0) return(to(lo))
    }
    to(uniroot(f, sort(c(inside, z)), tol = 1e-10 * max(1, abs(z)))$root)
  }
  lower <- side(-1)
  upper <- side(1)
  if (p == "rho" && f(-Inf) >= 0) lower <- 0
  if (p %in% c("alpha", "beta") && f(Inf) >= 0) upper <- Inf
  c(lower, upper)
}
