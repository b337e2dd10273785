// result.cpp: the memory of the arrays the fits return.
//
// A fresh array of many megabytes costs its pages: the kernel maps and clears
// each one at its first write, which for a 64 MB result on a team of 8 costs
// about as much as a copy of the array, and on a virtual machine that hands
// memory freed for a few seconds back to its host, tens of copies (the host
// maps it again, page by page).  A fit in a loop returns an array of the same
// size every time, and R frees the last one before, or as, it asks for the
// next.  So a large result is allocated through an allocator of the
// package's own (R's allocVector3): when R frees such a result, its block is
// kept mapped, marked free for the kernel to take back should memory run
// short (MADV_FREE: until it does, the pages stay mapped and keep what they
// held), and the next result that fits it takes the block as it stands.  At
// most one block is kept, the last one freed; a result of a size that does
// not fit it hands it back to the system first.  A fit writes every cell of
// its result before it reads any, so what a block held never shows.  R
// frees such a result through the allocator's functions whenever it
// collects it, even after the package's library has been unloaded: that
// library stays mapped for the life of the process (team_watch_forks).
//
// A block is a whole number of 2 MB huge pages, aligned to one, with a line
// of its own in front for its length; R puts its copy of the allocator and
// the vector's header after that, and the cells after those.

#include "result.h"

#include <cstddef>  // std::size_t
#include <cstdint>  // std::uintptr_t

#if defined(__linux__)
#include <sys/mman.h>  // mmap, munmap, madvise
#include <unistd.h>    // getpid
#endif

#include <R_ext/Rallocators.h>

#include "passes.h"  // index_t
#include "team.h"

#if defined(__linux__) && defined(MADV_FREE) && defined(MAP_ANONYMOUS)
#define KEEPS_BLOCKS 1
#endif

static const std::uintptr_t page = 4096;
static const std::uintptr_t huge = (std::uintptr_t) 1 << 21;

// Maps the pages of the n doubles at a on the team of `threads`, each thread
// over its own run of them: the fit's threads would otherwise first write the
// pages together, each waiting while the kernel maps and clears the one
// another came to first.  The kernel is asked to map a run in one call where
// it can (Linux 5.14 on), else a cell of every page of it is written (the
// cells are undefined until the fit writes them).
static void map_pages(double *a, R_xlen_t n, int threads)
{
    const std::uintptr_t lo = ((std::uintptr_t) a + page - 1) & ~(page - 1);
    const std::uintptr_t hi = ((std::uintptr_t) (a + n)) & ~(page - 1);
    const index_t pages = hi > lo ? (index_t) ((hi - lo) / page) : 0;
    if (pages < 512)
        return;
    on_team(threads, [&](int t, int T) {
        const std::uintptr_t p0 = lo + page * (std::uintptr_t) (pages * t / T),
                             p1 = lo + page * (std::uintptr_t) (pages * (t + 1) / T);
        bool mapped = false;
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        mapped = p1 > p0 && madvise((void *) p0, p1 - p0, MADV_POPULATE_WRITE) == 0;
#endif
        if (!mapped)
            for (std::uintptr_t p = p0; p < p1; p += page)
                *(double *) p = 0.0;
    });
}

void advise_huge_pages(void *p, std::size_t bytes, int advice)
{
#if defined(__linux__)
    const std::uintptr_t from = ((std::uintptr_t) p + huge - 1) & ~(huge - 1);
    const std::uintptr_t to = ((std::uintptr_t) p + bytes) & ~(huge - 1);
    if (to > from)
        madvise((void *) from, to - from, advice);
#else
    (void) p;
    (void) bytes;
    (void) advice;
#endif
}

static bool was_kept = false;

#ifdef KEEPS_BLOCKS

// Results of at least this many bytes are allocated here.
static const std::size_t kept_from = (std::size_t) 4 << 20;

// Bytes in front of what the allocator returns: the block's length.
static const std::size_t front = 64;

// The block kept: its start, its length in bytes, and the process that kept
// it (a forked child inherits it, shared with its parent page by page until
// either writes: it hands its copy back and maps memory of its own).
static struct {
    void *at;
    std::size_t length;
    pid_t owner;
} kept = {nullptr, 0, 0};

static void hand_back_kept()
{
    if (kept.at)
        munmap(kept.at, kept.length);
    kept.at = nullptr;
    kept.length = 0;
}

// A block of whole huge pages, aligned to one, for `bytes` after its front.
static void *new_block(std::size_t length)
{
    void *got = mmap(nullptr, length + huge, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED)
        return nullptr;
    const std::uintptr_t from = (std::uintptr_t) got,
                         at = (from + huge - 1) & ~(huge - 1);
    if (at > from)
        munmap(got, at - from);
    if (from + length + huge > at + length)
        munmap((void *) (at + length), from + length + huge - (at + length));
#if defined(MADV_HUGEPAGE)
    madvise((void *) at, length, MADV_HUGEPAGE);
#endif
    return (void *) at;
}

static void *take_block(R_allocator_t *, std::size_t bytes)
{
    const std::size_t length = (front + bytes + huge - 1) & ~(huge - 1);
    if (kept.at && kept.owner != getpid()) {
        // Inherited across fork: dropped from this process only.
        hand_back_kept();
    }
    void *at;
    if (kept.at && kept.length >= length && kept.length - length <= length / 8) {
        at = kept.at;
        kept.at = nullptr;
        kept.length = 0;
        was_kept = true;
    } else {
        hand_back_kept();
        at = new_block(length);
        if (!at)
            return nullptr;
        was_kept = false;
    }
    *(std::size_t *) at = length;
    return (char *) at + front;
}

static void keep_block(R_allocator_t *, void *p)
{
    void *at = (char *) p - front;
    const std::size_t length = *(std::size_t *) at;
    hand_back_kept();
    // The huge pages after the first (which holds the length) are the
    // kernel's to take; where it cannot be told so, the block goes back.
    if (length > huge &&
        madvise((char *) at + huge, length - huge, MADV_FREE) != 0) {
        munmap(at, length);
        return;
    }
    kept.at = at;
    kept.length = length;
    kept.owner = getpid();
}

static R_allocator_t blocks = {take_block, keep_block, nullptr, nullptr};

#endif

SEXP result_array(R_xlen_t n, int threads)
{
#ifdef KEEPS_BLOCKS
    if ((std::size_t) n >= kept_from / sizeof(double)) {
        SEXP x = Rf_allocVector3(REALSXP, n, &blocks);
        map_pages(REAL(x), n, threads);
        return x;
    }
#endif
    was_kept = false;
    SEXP x = Rf_allocVector(REALSXP, n);
    double *a = REAL(x);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Huge pages for an array from R's own allocator, where the kernel gives
    // them on request.
    advise_huge_pages(a, (std::size_t) n * sizeof(double), MADV_HUGEPAGE);
#endif
    map_pages(a, n, threads);
    return x;
}

bool result_was_kept()
{
    return was_kept;
}

void result_release()
{
#ifdef KEEPS_BLOCKS
    hand_back_kept();
#endif
}
