# How many threads a fit runs on, decided here and only here: the option
# "gandrel.threads", else OMP_NUM_THREADS, else half the cores; never more
# than the cores, nor than OMP_THREAD_LIMIT.  The fit's results do not depend
# on the count.

gandrel_threads <- function()
{
  cores <- core_count()
  n <- getOption("gandrel.threads")
  n <- if (!is.null(n)) whole_count(n, "option 'gandrel.threads'")
       else env_count("OMP_NUM_THREADS")
  if (is.na(n)) n <- max(1L, cores %/% 2L)
  as.integer(min(n, cores, env_count("OMP_THREAD_LIMIT"), na.rm = TRUE))
}

# The default count for an array of `cells` cells: a team costs more than it
# saves on small arrays (on the development machine two threads were no
# faster than one at 30^3 cells, and faster from 50^3 on), so the default is
# held to one thread per 100,000 cells.  A count given explicitly is used as
# it is.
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

# A `threads` argument as the routine takes it: a whole number >= 1, held
# to OMP_THREAD_LIMIT.
thread_request <- function(threads)
{
  n <- whole_count(threads, "'threads'")
  as.integer(min(n, env_count("OMP_THREAD_LIMIT"), na.rm = TRUE))
}

whole_count <- function(n, what)
{
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 1 || n != floor(n))
    stop(sprintf("%s must be a single whole number >= 1", what), call. = FALSE)
  min(n, .Machine$integer.max)
}

# An environment variable holding a thread count (OpenMP's lists such as
# "4,2" give their first number); NA when unset or not a count >= 1.
env_count <- function(name)
{
  v <- strsplit(Sys.getenv(name), ",", fixed = TRUE)[[1L]]
  n <- suppressWarnings(as.numeric(trimws(v[1L])))
  if (length(n) == 1L && !is.na(n) && n >= 1 && n == floor(n))
    min(n, .Machine$integer.max) else NA_real_
}
