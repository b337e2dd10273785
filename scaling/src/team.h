// team.h: the one place that owns gandrel's threads: how many a team may
// have, the fork handler that drops a forked child to one thread, and the
// parallel region that every threaded loop of the package runs in.
#ifndef GANDREL_TEAM_H
#define GANDREL_TEAM_H

#ifdef _OPENMP
#include <omp.h>
#endif

// The most threads a team may have: the processors this process may run on
// and OMP_THREAD_LIMIT as OpenMP read them, and 1 in a build without OpenMP or
// in a child forked after the package was loaded (GNU OpenMP's pool of
// threads does not survive fork: a team started in such a child can wait for
// threads that do not exist).
int team_cap();

// A team for a request: at least 1, at most team_cap(); with oversubscribe,
// at most OMP_THREAD_LIMIT (still 1 in a forked child), for tests of team
// sizes that the machine lacks.
int team_size(int requested, bool oversubscribe = false);

// Whether this is a child forked after the fork handler was registered.
int team_forked();

// Registers the fork handler; the package's initialisation calls it once.
void team_watch_forks();

// Runs body(t, n) on each thread t of a team of n, at most `threads` (the
// size that OpenMP grants); a request for one runs body(0, 1) on the calling
// thread, outside any parallel region.  The body must not call R.
template <class Body>
void on_team(int threads, Body &&body)
{
#ifdef _OPENMP
    if (threads > 1) {
#pragma omp parallel num_threads(threads)
        body(omp_get_thread_num(), omp_get_num_threads());
        return;
    }
#endif
    (void) threads;
    body(0, 1);
}

#endif
