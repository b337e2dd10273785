# A forked child fits on one thread and finishes, after its parent has used a
# team of threads, and the other way round.

test_that("gandrel_rake and gandrel_table finish in a forked child after a team ran in the parent", {
  skip_on_os("windows")
  skip_if_quick()
  set.seed(3)
  d <- c(20, 20, 20, 20)
  x <- array(rpois(prod(d), 5) + 0, d)
  m <- utils::combn(4, 2, simplify = FALSE)
  in_child <- function(f) {
    job <- parallel::mcparallel(f())
    out <- parallel::mccollect(job, wait = FALSE, timeout = 60)
    if (is.null(out)) {
      tools::pskill(job$pid)
      parallel::mccollect(job, wait = FALSE)
      return(NULL)
    }
    out[[1L]]
  }
  child_first <- in_child(function() gandrel_table(x, m, threads = 2)$fit)
  parent <- gandrel_table(x, m, threads = 2)
  expect_identical(child_first, parent$fit)
  child <- in_child(function() gandrel_table(x, m, threads = 2)$fit)
  expect_identical(child, parent$fit)
  targets <- lapply(m, function(s) apply(x, s, sum))
  child <- in_child(function() gandrel_rake(array(1, d), m, targets, threads = 2)$fit)
  expect_identical(as.vector(child), as.vector(parent$fit))
})
