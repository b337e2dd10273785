// team.cpp: the size of a team and the fork handler.
//
// A team is held to the processors that the process may run on: more threads
// than processors take turns, and a team that waits at a barrier for a thread
// the host has not yet run crawls (each step of the pipeline waits for the
// slowest thread).  A forked child (parallel::mclapply) runs on one thread:
// GNU OpenMP keeps its pool of threads from one parallel region to the next,
// and fork copies the pool's records but not its threads, so that the
// child's first team would wait for them for ever.

#include "team.h"

#include <pthread.h>

#if defined(__linux__) || defined(__APPLE__)
#include <dlfcn.h>
#endif

// Set in a forked child, by the handler below; never cleared there.
static volatile int forked = 0;

static void child_after_fork()
{
    forked = 1;
}

int team_cap()
{
#ifdef _OPENMP
    if (forked)
        return 1;
    const int procs = omp_get_num_procs(), limit = omp_get_thread_limit();
    const int cap = procs < limit ? procs : limit;
    return cap < 1 ? 1 : cap;
#else
    return 1;
#endif
}

int team_forked()
{
    return forked;
}

int team_size(int requested, bool oversubscribe)
{
    int cap = team_cap();
#ifdef _OPENMP
    if (oversubscribe && !forked)
        cap = omp_get_thread_limit();
#else
    (void) oversubscribe;
#endif
    return requested < 1 ? 1 : requested > cap ? cap : requested;
}

void team_watch_forks()
{
    static int watching = 0;
    if (watching)
        return;
    watching = 1;
#if defined(RTLD_NODELETE) && defined(RTLD_NOLOAD)
    // The handler cannot be removed again, so the library that holds it must
    // stay mapped as long as the process lives, even if R unloads the package
    // (a fork would otherwise call into unmapped memory; so would R, freeing
    // a large result through the allocator of result.cpp).  Opening it once
    // more with RTLD_NODELETE keeps it.
    Dl_info self;
    if (dladdr((void *) &child_after_fork, &self) && self.dli_fname)
        dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
    pthread_atfork(nullptr, nullptr, child_after_fork);
}
