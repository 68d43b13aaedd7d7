#include "xr_parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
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
// The helpers that runs have been granted and not yet given back: a run inside a job gets only
// the threads that the limit has left, so that a process never has more at work than the limit.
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

// Threads kept for the runs, started as the runs need them: starting a thread costs about as
// much as a small step, and a kept thread's heap keeps the memory it has freed. A run queues its
// helpers' tasks here and, once it has done what it could itself, takes back the tasks that no
// thread has started, so that it never waits for a thread to come free.
class worker_pool {
public:
    static worker_pool& instance()
    {
        static worker_pool pool;
        return pool;
    }

    // Queues count tasks of the run; the run's remaining count goes up by those queued.
    void submit(const void* run, unsigned count, const std::function<void()>* work, unsigned& remaining)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (unsigned i = 0; i != count; ++i)
            m_tasks.push_back({run, work, &remaining});
        remaining += count;
        // A thread for each queued task that no thread is free for.
        while (m_threads.size() < m_busy + m_tasks.size()) {
            try {
                m_threads.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                break;  // the threads there are (or the run itself) take the rest
            }
        }
        m_wake.notify_all();
    }

    // Takes back the run's tasks that no thread has started, then waits for the started ones.
    void finish(const void* run, unsigned& remaining)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (auto t = m_tasks.begin(); t != m_tasks.end();) {
            if (t->run == run) {
                t = m_tasks.erase(t);
                --remaining;
            } else {
                ++t;
            }
        }
        m_done.wait(lock, [&] { return remaining == 0; });
    }

    ~worker_pool()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }

private:
    struct task {
        const void* run;
        const std::function<void()>* work;
        unsigned* remaining;
    };

    void serve()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || !m_tasks.empty(); });
            if (m_stop)
                return;
            const task t = m_tasks.front();
            m_tasks.pop_front();
            ++m_busy;
            lock.unlock();
            (*t.work)();  // catches what its jobs throw
            lock.lock();
            --m_busy;
            if (--*t.remaining == 0)
                m_done.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake, m_done;
    std::deque<task> m_tasks;
    std::vector<std::thread> m_threads;
    size_t m_busy = 0;
    bool m_stop = false;
};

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
    // freed memory is mapped already (another thread's heap may not have it).
    std::atomic<size_t> next{1};
    const std::function<void()> work = [&] {
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
            run(i);
    };
    const unsigned helpers = take_helpers(unsigned(std::min<size_t>(count - 1, thread_limit())));
    unsigned remaining = 0;
    worker_pool& pool = worker_pool::instance();
    if (helpers != 0)
        pool.submit(&next, helpers, &work, remaining);
    run(0);
    work();
    if (helpers != 0)
        pool.finish(&next, remaining);
    g_helpers.fetch_sub(helpers, std::memory_order_relaxed);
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
    for_ranges(
        count, min_range, [](size_t boundary) { return boundary; }, job);
}

void for_ranges(size_t count, size_t min_range, const std::function<size_t(size_t)>& align,
                const std::function<void(size_t begin, size_t end)>& job)
{
    // A few ranges per thread, taken as threads come free: a thread that the system holds back
    // (a busy machine) then delays only its range, not a share of the whole loop.
    const size_t limit = thread_limit();
    const size_t ranges = limit == 1 ? 1 : std::clamp<size_t>(count / std::max<size_t>(min_range, 1), 1, 4 * limit);
    if (ranges == 1) {
        if (count != 0)
            job(0, count);
        return;
    }
    std::vector<size_t> bounds(ranges + 1, count);
    bounds[0] = 0;
    for (size_t i = 1; i != ranges; ++i)
        bounds[i] = std::min(count, std::max(bounds[i - 1], align(count * i / ranges)));
    run_indexed(ranges, [&](size_t i) {
        if (bounds[i] != bounds[i + 1])
            job(bounds[i], bounds[i + 1]);
    });
}

}  // namespace brakka
