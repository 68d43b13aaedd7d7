#include "staged_group.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
        finished = std::move(m_finished);
        m_finished.clear();
    }
    return finished;
}

std::vector<staged_group::result> staged_group::progress()
{
    std::vector<result> finished = take_finished();
    if (!m_thread.joinable() && !m_collected.empty() && clock_type::now() >= m_first + group_delay) {
        m_thread_done = false;
        // The batch's signals (an interruption, a worker's end) are the batch's thread's to take.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        m_thread = std::thread([this, entries = std::move(m_collected)] {
            m_finished = commit(entries);
            m_thread_done = true;
            m_wake();
        });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        m_collected.clear();
    }
    return finished;
}

staged_group::clock_type::time_point staged_group::next_due() const
{
    return m_thread.joinable() || m_collected.empty() ? clock_type::time_point::max() : m_first + group_delay;
}

std::vector<staged_group::result> staged_group::finish()
{
    if (m_thread.joinable())
        m_thread.join();
    std::vector<result> finished = std::move(m_finished);
    m_finished.clear();
    std::vector<result> rest = commit(m_collected);
    m_collected.clear();
    finished.insert(finished.end(), rest.begin(), rest.end());
    return finished;
}

std::vector<staged_group::result> staged_group::commit(const std::vector<entry>& entries)
{
    std::vector<result> results;
    for (const entry& e : entries)
        results.push_back({e.file, e.staged, {}});
    auto failed = [&](size_t i, const char* what, int error) {
        results[i].problem = std::string(what) + std::strerror(error);
    };
    std::vector<int> fds(entries.size(), -1);
    for (size_t i = 0; i != entries.size(); ++i) {
        fds[i] = ::open(entries[i].staged.c_str(), O_RDONLY | O_CLOEXEC);
        if (fds[i] < 0)
            failed(i, "cannot put the converted file on the disk: ", errno);
    }
    // One sync of each file system the group is on writes every file of the group with one
    // wait for the disk (a sync of each file waits once per file, which costs several times
    // more on a busy disk as on an idle one). When it fails, a sync of each file tells which
    // of them did not reach the disk.
    std::set<dev_t> synced, unsynced;
    for (size_t i = 0; i != entries.size(); ++i) {
        if (fds[i] < 0)
            continue;
        struct stat info;
        bool known = ::fstat(fds[i], &info) == 0;
        if (known && !synced.count(info.st_dev) && !unsynced.count(info.st_dev))
            (::syncfs(fds[i]) == 0 ? synced : unsynced).insert(info.st_dev);
        if ((!known || unsynced.count(info.st_dev)) && ::fdatasync(fds[i]) != 0)
            failed(i, "cannot put the converted file on the disk: ", errno);
    }
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);

    std::set<fs::path> folders;
    for (size_t i = 0; i != entries.size(); ++i) {
        if (!results[i].problem.empty())
            continue;
        std::error_code ec;
        fs::rename(entries[i].staged, entries[i].target, ec);
        if (ec)
            results[i].problem = "cannot put the converted file in place: " + ec.message();
        else
            folders.insert(entries[i].target.parent_path());
    }
    // The new names are on the disk once their folders are.
    for (const fs::path& folder : folders) {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    return results;
}

}  // namespace brakka::host
