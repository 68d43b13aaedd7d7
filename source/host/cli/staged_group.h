// The files a batch's workers staged and reported converted, put in place in groups: a group's
// data is made durable with as few waits for the disk as it allows, and only then is each file
// renamed over its target, so that a target appears only whole, whatever happens to the machine
// after its name does. The sync that makes a group's data durable also makes the names of the
// group before it durable, and a file is reported in place only then (one wait for the disk
// per group, not two). The workers do not sync what they stage (see stage_for_batch); the
// waits for the disk are made on a thread of their own, while the batch goes on handing out
// files.
//
// Used by one thread (the batch's); `wake` is called from the group's own thread when a group
// is in place, so that the batch, waiting for its workers, takes the news at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brakka::host {

class staged_group {
public:
    using clock_type = std::chrono::steady_clock;

    // What became of one file: problem is empty when its target is in place, else it says why
    // not (and the staged file is still there, for the caller to remove).
    struct result {
        size_t file;
        std::filesystem::path staged;
        std::string problem;
    };

    explicit staged_group(std::function<void()> wake) : m_wake(std::move(wake)) {}
    ~staged_group();
    staged_group(const staged_group&) = delete;
    staged_group& operator=(const staged_group&) = delete;

    // A staged file, whole, that is to replace `target`; `file` is the caller's own number.
    void add(size_t file, std::filesystem::path staged, std::filesystem::path target);

    // The files put in place since the last call (their new names on the disk), in the order
    // they came; starts putting the files collected so far in place once they are due (a short
    // while after the first of them, so that one wait for the disk serves the files of that
    // while) and no group is under way, or when only the last group's names wait for the disk.
    std::vector<result> progress();
    // When progress has something to do (clock_type::time_point::max(): only when a group
    // under way is done, which wakes the batch).
    clock_type::time_point next_due() const;

    // Waits for the group under way, puts every file still collected in place, and returns what
    // progress has not returned yet.
    std::vector<result> finish();

private:
    struct entry {
        size_t file;
        std::filesystem::path staged;
        std::filesystem::path target;
    };
    // What a group did: the files it is done with, and those it renamed into place, whose new
    // names the next group's sync puts on the disk.
    struct outcome {
        std::vector<result> done;
        std::vector<entry> renamed;
    };
    static outcome commit(const std::vector<entry>& entries, const std::vector<entry>& renamed_before);
    std::vector<result> take_finished();

    std::function<void()> m_wake;
    std::vector<entry> m_collected;
    clock_type::time_point m_first;
    std::thread m_thread;  // the group under way, if joinable
    std::atomic<bool> m_thread_done = false;
    outcome m_finished;  // the group under way's, once done
    // Renamed into place by the last group, their names not yet synced.
    std::vector<entry> m_renamed;
    clock_type::time_point m_renamed_at;
};

}  // namespace brakka::host
