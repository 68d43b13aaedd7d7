// For the benches that measure the brakka program as a user runs it: the large model as a file,
// and timing whole processes.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "synthetic_models.h"
#include "temp_dir.h"

extern char** environ;

namespace brakka::bench {

using clock_type = std::chrono::steady_clock;

struct model_file {
    temp_dir dir;
    std::string path;
    size_t size = 0;
};

// The synthetic skinned model of this size as large.ogf in a folder of its own, written once
// per process; the folder holds what the bench writes beside it.
inline const model_file& large_model_file(const synthetic_model_size& size = {})
{
    static const model_file* f = [&size] {
        auto* m = new model_file;
        const std::vector<uint8_t> bytes = synthetic_skinned_ogf(size);
        m->dir.write("large.ogf", bytes);
        m->path = m->dir.file("large.ogf");
        m->size = bytes.size();
        return m;
    }();
    return *f;
}

inline double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The shortest of `runs` runs, in seconds: the one least disturbed by the rest of the machine.
template <typename F> double best_of(int runs, F&& run)
{
    double best = 1e30;
    for (int i = 0; i != runs; ++i)
        best = std::min(best, run());
    return best;
}

// Runs a program with standard input from /dev/null and its output sent nowhere; its wall
// time. A program that fails ends the bench, whose figure would mean nothing.
inline double run_process(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = clock_type::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        std::abort();
    int status = 0;
    waitpid(pid, &status, 0);
    const double t = seconds_since(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return t;
}

}  // namespace brakka::bench
