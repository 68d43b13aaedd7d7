#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "xr_parallel.h"

namespace brakka {
namespace {

struct limit_guard {
    ~limit_guard() { set_thread_limit(0); }
};

// Every item is in exactly one range, the ranges in order and, with an alignment, starting only
// where it allows; at any limit.
TEST(xr_parallel, ranges_cover_every_item_once)
{
    limit_guard guard;
    for (const unsigned limit : {1u, 2u, 5u}) {
        set_thread_limit(limit);
        for (const size_t count : {size_t(0), size_t(1), size_t(999), size_t(100000)}) {
            std::vector<std::atomic<int>> seen(count);
            for_ranges(count, 1000, [&](size_t begin, size_t end) {
                ASSERT_LT(begin, end);
                for (size_t i = begin; i != end; ++i)
                    ++seen[i];
            });
            for (size_t i = 0; i != count; ++i)
                ASSERT_EQ(seen[i], 1) << "limit " << limit << ", count " << count << ", item " << i;
        }
        // Runs of 7: a range starts only at a multiple of 7.
        std::vector<std::atomic<int>> seen(70000);
        for_ranges(
            seen.size(), 1000, [](size_t i) { return (i + 6) / 7 * 7; },
            [&](size_t begin, size_t end) {
                EXPECT_EQ(begin % 7, 0u);
                for (size_t i = begin; i != end; ++i)
                    ++seen[i];
            });
        for (const std::atomic<int>& s : seen)
            ASSERT_EQ(s, 1);
    }
}

// A failing job leaves the others to finish; the first failure in the jobs' order is rethrown,
// and a run inside a job gets no more threads than the limit leaves.
TEST(xr_parallel, jobs_all_run_and_the_first_failure_is_rethrown)
{
    limit_guard guard;
    for (const unsigned limit : {1u, 3u}) {
        set_thread_limit(limit);
        std::atomic<int> ran{0}, busy{0}, most{0};
        auto job = [&] {
            const int now = ++busy;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            for_ranges(50000, 1000, [&](size_t, size_t) { ++ran; });
            --busy;
        };
        EXPECT_NO_THROW(run_jobs({job, job, job, job}));
        EXPECT_LE(most, int(limit));
        EXPECT_GE(ran, 4);  // each job's loop ran, on threads or inline
        ran = 0;
        try {
            run_jobs({[&] { ++ran; }, [&] { ++ran, throw std::runtime_error("second"); },
                      [&] { ++ran, throw std::logic_error("third"); }});
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "second");
        }
        // Inline, the failure ends the run as a loop would.
        EXPECT_EQ(ran, limit == 1 ? 2 : 3);
    }
}

}  // namespace
}  // namespace brakka
