// For the benches that measure the brakka program as a user runs it: the large model as a file,
// and timing whole processes (and their peak memory).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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

// A whole process's wall time and peak memory.
struct run_figures {
    double seconds = 1e30;
    double peak_mb = 0;  // resident, as the kernel counts it for the process
};

// Runs a program as run_process does, with its peak memory. A plain fork, not posix_spawn: a
// child that shares this process's memory until it starts the program inherits this process's
// peak, and the figure would be the bench's instead of the program's.
inline run_figures run_measured(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = clock_type::now();
    pid_t pid = fork();
    if (pid < 0)
        std::abort();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run_figures f;
    f.seconds = seconds_since(start);
    f.peak_mb = double(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return f;
}

// The fastest of five measured runs, with the largest peak seen.
inline run_figures best_measured(const std::vector<std::string>& args)
{
    run_figures best;
    for (int i = 0; i != 5; ++i) {
        run_figures f = run_measured(args);
        best.seconds = std::min(best.seconds, f.seconds);
        best.peak_mb = std::max(best.peak_mb, f.peak_mb);
    }
    return best;
}

}  // namespace brakka::bench
