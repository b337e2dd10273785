// result.h: the memory of the arrays the fits return.
#ifndef GANDREL_RESULT_H
#define GANDREL_RESULT_H

#include <cstddef>  // std::size_t

#include <R.h>
#include <Rinternals.h>

// A double vector of n cells whose contents are undefined until written, its
// pages mapped by a team of `threads` before it is returned.  A large one is
// taken where the fits' last result freed by R lay, when that block fits it
// and this process made it; else from the system, on huge pages where the
// kernel gives them on request.
SEXP result_array(R_xlen_t n, int threads);

// Gives the kernel `advice` (madvise) for the whole 2 MB pages inside the
// `bytes` at p, where it has madvise; a hint that nothing depends on.
void advise_huge_pages(void *p, std::size_t bytes, int advice);

// Whether the last result_array() was served from a freed result's block.
bool result_was_kept();

// The freed result's block handed back to the system; a test's way to start
// from fresh memory.
void result_release();

#endif
