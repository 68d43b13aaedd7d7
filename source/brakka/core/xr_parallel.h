// Independent jobs of the library's steps, on threads when the process allows them.
//
// A step whose parts read shared inputs and each fill their own outputs hands them to run_jobs
// (or splits one loop over ranges with for_ranges): with a thread limit above 1 they run on up
// to that many threads, the caller's included, otherwise one after the other on the caller in
// the order given. A thread that cannot be had is not an error: its jobs run on the threads
// there are. The results are the same either way, since the jobs share nothing they write.
// The first job always runs on the caller's thread: give it the one that allocates the most,
// or allocate for the others before the run (memory the caller's heap has freed is reused
// without the page faults that a new thread's heap pays).
//
// A job that throws does not stop the others: run_jobs returns when every job has ended and
// then rethrows the exception of the first failed job in the order given (inline, the first
// failure ends the run, as a loop would). A run inside a job gets only the threads the limit
// has left (none: inline), so that a process never has more threads at work than the limit.
//
// The limit: the machine's cores by default, or the count in the environment variable
// thread_variable. Each module that links the library (the program, each plug-in) has its own
// setting; the variable, read by all of them, is the process's. A program that already runs
// one worker process per core (the batch) sets it to 1, so that its workers do not
// oversubscribe the cores.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>

namespace brakka {

inline constexpr const char* thread_variable = "BRAKKA_THREADS";

// How many threads a step may use, at least 1.
unsigned thread_limit();
// Sets this module's limit; 0 goes back to the default. Set it before a step runs, not while one
// does.
void set_thread_limit(unsigned limit);

void run_jobs(std::initializer_list<std::function<void()>> jobs);

// Calls job(begin, end) on consecutive ranges that cover [0, count), each of at least
// min_range items (one range for a small count), as jobs of run_jobs.
void for_ranges(size_t count, size_t min_range, const std::function<void(size_t begin, size_t end)>& job);
// The same with each boundary between ranges moved to align(boundary), called before any job
// runs (so that it may read what the jobs change): for ranges of whole runs of items. align
// must not move a boundary backwards, and moves equal boundaries to one place.
void for_ranges(size_t count, size_t min_range, const std::function<size_t(size_t)>& align,
                const std::function<void(size_t begin, size_t end)>& job);

}  // namespace brakka
