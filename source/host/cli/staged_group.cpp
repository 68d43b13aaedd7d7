#include "staged_group.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace brakka::host {

namespace {

// Long enough for a group to hold many files at any pace of the workers, short enough that a
// file converted shows up soon.
constexpr std::chrono::milliseconds group_delay(50);

// A thread that leaves the batch's signals (an interruption, a worker's end) to the batch's
// own thread.
template <typename F> std::thread unsignalled_thread(F&& body)
{
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread thread(std::forward<F>(body));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

// Syncs the file system of each folder once; returns the folders whose file system was not
// synced (the folder could not be opened, or the sync failed), for a sync of each of their
// files instead.
std::set<fs::path> sync_file_systems(const std::set<fs::path>& folders)
{
    std::set<dev_t> synced, unsynced;
    std::set<fs::path> left;
    for (const fs::path& folder : folders) {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat info;
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            left.insert(folder);
        } else {
            if (!synced.count(info.st_dev) && !unsynced.count(info.st_dev))
                (::syncfs(fd) == 0 ? synced : unsynced).insert(info.st_dev);
            if (unsynced.count(info.st_dev))
                left.insert(folder);
        }
        if (fd >= 0)
            ::close(fd);
    }
    return left;
}

// Renames each staged file without a problem over its target, on a few threads when there are
// many: a rename over an existing target frees the old file, which waits for the disk (it is
// told the old blocks are free), and the disk takes many of those at once.
template <typename Entry> void rename_all(const std::vector<Entry>& entries, std::vector<std::string>& problems)
{
    constexpr size_t files_per_thread = 32;
    const size_t threads = std::min<size_t>(8, (entries.size() + files_per_thread - 1) / files_per_thread);
    auto rename_every = [&](size_t first, size_t step) {
        for (size_t i = first; i < entries.size(); i += step) {
            if (!problems[i].empty())
                continue;
            std::error_code ec;
            fs::rename(entries[i].staged, entries[i].target, ec);
            if (ec)
                problems[i] = "cannot put the converted file in place: " + ec.message();
        }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
        helpers.push_back(unsignalled_thread([&, t] { rename_every(t, threads); }));
    rename_every(0, std::max<size_t>(threads, 1));
    for (std::thread& helper : helpers)
        helper.join();
}

}  // namespace

staged_group::~staged_group()
{
    if (m_thread.joinable())
        m_thread.join();
}

void staged_group::add(size_t file, fs::path staged, fs::path target)
{
    if (m_collected.empty())
        m_first = clock_type::now();
    m_collected.push_back({file, std::move(staged), std::move(target)});
}

std::vector<staged_group::result> staged_group::take_finished()
{
    std::vector<result> finished;
    if (m_thread.joinable() && m_thread_done) {
        m_thread.join();
        finished = std::move(m_finished.done);
        m_renamed = std::move(m_finished.renamed);
        m_renamed_at = clock_type::now();
        m_finished = {};
    }
    return finished;
}

std::vector<staged_group::result> staged_group::progress()
{
    std::vector<result> finished = take_finished();
    if (!m_thread.joinable() && (!m_collected.empty() || !m_renamed.empty()) && clock_type::now() >= next_due()) {
        m_thread_done = false;
        m_thread = unsignalled_thread([this, entries = std::move(m_collected), renamed = std::move(m_renamed)] {
            m_finished = commit(entries, renamed);
            m_thread_done = true;
            m_wake();
        });
        m_collected.clear();
        m_renamed.clear();
    }
    return finished;
}

staged_group::clock_type::time_point staged_group::next_due() const
{
    if (m_thread.joinable())
        return clock_type::time_point::max();
    if (!m_collected.empty())
        return m_first + group_delay;
    return m_renamed.empty() ? clock_type::time_point::max() : m_renamed_at + group_delay;
}

std::vector<staged_group::result> staged_group::finish()
{
    if (m_thread.joinable())
        m_thread.join();
    std::vector<result> finished = std::move(m_finished.done);
    std::vector<entry> renamed = std::move(m_finished.renamed);
    renamed.insert(renamed.end(), m_renamed.begin(), m_renamed.end());
    m_finished = {};
    m_renamed.clear();
    outcome last = commit(m_collected, renamed);
    m_collected.clear();
    outcome names = commit({}, last.renamed);
    for (std::vector<result>* done : {&last.done, &names.done})
        finished.insert(finished.end(), done->begin(), done->end());
    return finished;
}

staged_group::outcome staged_group::commit(const std::vector<entry>& entries, const std::vector<entry>& renamed_before)
{
    outcome out;
    if (entries.empty() && renamed_before.empty())
        return out;
    // One sync of each file system the files are on writes every file of the group and every
    // name the last group gave with one wait for the disk (a sync of each file waits once per
    // file, which costs several times more on a busy disk as on an idle one). When it fails, a
    // sync of each file tells which of them did not reach the disk, and a sync of each folder
    // puts the names there.
    std::set<fs::path> folders;
    for (const entry& e : entries)
        folders.insert(e.staged.parent_path());
    for (const entry& e : renamed_before)
        folders.insert(e.target.parent_path());
    std::set<fs::path> unsynced = sync_file_systems(folders);
    for (const entry& e : renamed_before) {
        if (unsynced.erase(e.target.parent_path()) != 0) {
            int fd = ::open(e.target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) {
                ::fsync(fd);
                ::close(fd);
            }
        }
        out.done.push_back({e.file, e.staged, {}});
    }
    std::vector<std::string> problems(entries.size());
    for (size_t i = 0; i != entries.size(); ++i) {
        if (!unsynced.count(entries[i].staged.parent_path()))
            continue;
        int fd = ::open(entries[i].staged.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fdatasync(fd) != 0)
            problems[i] = std::string("cannot put the converted file on the disk: ") + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
    }
    rename_all(entries, problems);
    for (size_t i = 0; i != entries.size(); ++i) {
        if (problems[i].empty())
            out.renamed.push_back(entries[i]);
        else
            out.done.push_back({entries[i].file, entries[i].staged, std::move(problems[i])});
    }
    return out;
}

}  // namespace brakka::host
