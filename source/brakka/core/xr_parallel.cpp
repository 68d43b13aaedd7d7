#include "xr_parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace brakka {

namespace {

// The limit unless set: thread_variable when it holds a count, else the machine's cores. Read
// once, when first asked, so that a program may set the variable before its first step.
unsigned default_limit()
{
    static const unsigned limit = [] {
        if (const char* text = std::getenv(thread_variable)) {
            char* end = nullptr;
            const unsigned long count = std::strtoul(text, &end, 10);
            if (end != text && *end == '\0' && count != 0)
                return unsigned(std::min(count, 1024ul));
        }
        return std::max(1u, std::thread::hardware_concurrency());
    }();
    return limit;
}

std::atomic<unsigned> g_thread_limit{0};  // 0: the default
// The threads that runs have started and not yet joined: a run inside a job gets only the
// threads that the limit has left, so that a process never has more at work than the limit.
std::atomic<unsigned> g_helpers{0};

// Up to wanted more threads, as many as the limit leaves (the callers' own threads are counted
// by the limit too: one).
unsigned take_helpers(unsigned wanted)
{
    unsigned busy = g_helpers.load(std::memory_order_relaxed);
    for (;;) {
        const unsigned limit = thread_limit();
        const unsigned free = limit > busy + 1 ? limit - busy - 1 : 0;
        const unsigned taken = std::min(wanted, free);
        if (taken == 0 || g_helpers.compare_exchange_weak(busy, busy + taken, std::memory_order_relaxed))
            return taken;
    }
}

// Runs job(i) for i in [0, count), count >= 2, on the threads the limit leaves, then rethrows
// the first failure.
template <typename Job> void run_indexed(size_t count, const Job& job)
{
    std::vector<std::exception_ptr> failures(count);
    auto run = [&](size_t i) {
        try {
            job(i);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    // The first job is the caller's: what it allocates comes from the caller's heap, whose
    // freed memory is mapped already (a new thread's heap starts empty, and every page of it
    // costs a fault).
    std::atomic<size_t> next{1};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
            run(i);
    };
    std::vector<std::thread> threads;
    const unsigned wanted = unsigned(std::min<size_t>(count - 1, thread_limit()));
    threads.reserve(wanted);
    const unsigned helpers = take_helpers(wanted);
    for (unsigned i = 0; i != helpers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the threads there are take the rest
        }
    }
    g_helpers.fetch_sub(helpers - unsigned(threads.size()), std::memory_order_relaxed);
    run(0);
    work();
    for (std::thread& t : threads)
        t.join();
    g_helpers.fetch_sub(unsigned(threads.size()), std::memory_order_relaxed);
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

}  // namespace

unsigned thread_limit()
{
    const unsigned limit = g_thread_limit.load(std::memory_order_relaxed);
    return limit != 0 ? limit : default_limit();
}

void set_thread_limit(unsigned limit)
{
    g_thread_limit.store(limit, std::memory_order_relaxed);
}

void run_jobs(std::initializer_list<std::function<void()>> jobs)
{
    const std::function<void()>* list = jobs.begin();
    if (thread_limit() == 1 || jobs.size() < 2) {
        for (const std::function<void()>& job : jobs)
            job();
        return;
    }
    run_indexed(jobs.size(), [&](size_t i) { list[i](); });
}

void for_ranges(size_t count, size_t min_range, const std::function<void(size_t begin, size_t end)>& job)
{
    const size_t ranges = std::clamp<size_t>(count / std::max<size_t>(min_range, 1), 1, thread_limit());
    if (ranges == 1) {
        if (count != 0)
            job(0, count);
        return;
    }
    run_indexed(ranges, [&](size_t i) { job(count * i / ranges, count * (i + 1) / ranges); });
}

}  // namespace brakka
