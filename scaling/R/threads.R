# How many threads a fit runs on, decided here and only here: the option
# "gandrel.threads", else OMP_NUM_THREADS, else half the cores; never more
# than the cores, nor than OMP_THREAD_LIMIT.  The fit's results do not depend
# on the count.  A value of the option or of either variable that is not a
# whole number >= 1 is dropped with a warning that names it, once a session.

gandrel_threads <- function(verbose = FALSE)
{
  if (!is.logical(verbose) || length(verbose) != 1L || is.na(verbose))
    stop("'verbose' must be TRUE or FALSE")
  cores <- core_count()
  option <- getOption("gandrel.threads")
  n <- if (!is.null(option)) whole_count(option, "option 'gandrel.threads'") else NA_real_
  from <- "the option gandrel.threads"
  if (is.na(n)) {
    n <- env_count("OMP_NUM_THREADS")
    from <- "OMP_NUM_THREADS"
  }
  if (is.na(n)) {
    n <- max(1L, cores %/% 2L)
    from <- "half the cores"
  }
  limit <- env_count("OMP_THREAD_LIMIT")
  count <- as.integer(min(n, cores, limit, na.rm = TRUE))
  if (verbose)
    cat(sprintf("gandrel_threads(): %d thread%s, from %s (%s); cores %d, OMP_THREAD_LIMIT %s, option gandrel.threads %s, OMP_NUM_THREADS %s\n",
                count, if (count == 1L) "" else "s", from, format(n), cores,
                shown(Sys.getenv("OMP_THREAD_LIMIT")),
                if (is.null(option)) "unset" else paste(deparse(option), collapse = ""),
                shown(Sys.getenv("OMP_NUM_THREADS"))))
  count
}

shown <- function(v) if (nzchar(v)) sprintf("\"%s\"", v) else "unset"

# The default count for an array of `cells` cells: a team costs more than it
# saves on small arrays, so the default is held to one thread per 100,000
# cells (bench/bench-gandrel.R times the fit on 1 to 8 threads).  A count
# given explicitly is used as it is, within what the machine allows.
threads_for_cells <- function(threads, cells)
  min(threads, max(1, ceiling(cells / 1e5)))

# The cores, counted once a session: on Linux detectCores() runs a shell
# command, which would cost a small fit many times its own time.
core_count <- function()
{
  if (is.null(counted$cores)) {
    n <- parallel::detectCores()
    counted$cores <- if (is.na(n) || n < 1) 1L else as.integer(n)
  }
  counted$cores
}
counted <- new.env(parent = emptyenv())

# A `threads` argument as the routine takes it: a whole number >= 1, held to
# the processors that the process may use and to OMP_THREAD_LIMIT (as OpenMP
# read it at start-up, and as it is set now), and to one thread in a forked
# child; a count held back (but in a child) says so in a message, once a
# session.
thread_request <- function(threads)
{
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) || threads < 1 ||
      threads != floor(threads))
    stop("'threads' must be a single whole number >= 1", call. = FALSE)
  here <- .Call(C_gandrel_call_thread_cap)
  cap <- min(here[1L], env_count("OMP_THREAD_LIMIT"), na.rm = TRUE)
  if (threads > cap) {
    # A forked child runs on one thread whatever is asked, without a word.
    if (!here[2L] && is.null(counted$capped)) {
      counted$capped <- TRUE
      message(sprintf("gandrel: %s threads asked for, %d used: the most that this machine and OMP_THREAD_LIMIT allow (said once a session)",
                      format(threads), as.integer(cap)))
    }
    threads <- cap
  }
  as.integer(threads)
}

# A count from the option: a whole number >= 1, else NA with a warning.
whole_count <- function(n, what)
{
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 1 || n != floor(n)) {
    dropped(what, paste(deparse(n), collapse = ""))
    return(NA_real_)
  }
  min(n, .Machine$integer.max)
}

# An environment variable holding a thread count (OpenMP's lists such as
# "4,2" give their first number); NA when unset, and NA with a warning when
# set to something else than a count >= 1.
env_count <- function(name)
{
  value <- Sys.getenv(name)
  # An unset variable is told apart before trimws(), whose regular
  # expressions cost a small fit more than the rest of its checks.
  if (!nzchar(value) || !nzchar(trimws(value))) return(NA_real_)
  v <- strsplit(value, ",", fixed = TRUE)[[1L]]
  n <- suppressWarnings(as.numeric(trimws(v[1L])))
  if (length(n) == 1L && !is.na(n) && n >= 1 && n == floor(n))
    return(min(n, .Machine$integer.max))
  dropped(name, sprintf("\"%s\"", value))
  NA_real_
}

# The warning for a malformed setting, once a session for each value.
dropped <- function(what, value)
{
  key <- paste(what, value)
  if (key %in% counted$dropped) return(invisible())
  counted$dropped <- c(counted$dropped, key)
  warning(sprintf("gandrel: %s = %s is not a whole number >= 1 and is ignored", what, value),
          call. = FALSE)
}
