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

// A whole process's wall time and peak memory, and the processor time of its threads: in the
// program's own code (user) and in the kernel on its behalf (system: page faults, clearing
// fresh memory, files). The split tells what a faster program could still win; the kernel
// makes it from its clock ticks, so for a run of tens of milliseconds it is a few milliseconds
// either way (their sum is exact).
struct run_figures {
    double seconds = 1e30;
    double peak_mb = 0;  // resident, as the kernel counts it for the process
    double user_seconds = 0, system_seconds = 0;
};

// The arguments as exec takes them, pointing into args.
inline std::vector<char*> argv_of(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Waits for a started program: its figures since start. A program that fails ends the bench,
// whose figure would mean nothing.
inline run_figures wait_for(pid_t pid, clock_type::time_point start)
{
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run_figures f;
    f.seconds = seconds_since(start);
    f.peak_mb = double(usage.ru_maxrss) / 1024.0;
    auto seconds_of = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    f.user_seconds = seconds_of(usage.ru_utime);
    f.system_seconds = seconds_of(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return f;
}

// Runs a program with standard input from /dev/null and its output sent nowhere: its wall
// time and processor times. Its peak is not the program's (see run_measured).
inline run_figures run_timed(const std::vector<std::string>& args)
{
    std::vector<char*> argv = argv_of(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = clock_type::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    run_figures f = wait_for(pid, start);
    f.peak_mb = 0;
    return f;
}

// Its wall time alone.
inline double run_process(const std::vector<std::string>& args)
{
    return run_timed(args).seconds;
}

// The fastest of `runs` timed runs, with its processor times.
inline run_figures best_timed(int runs, const std::vector<std::string>& args)
{
    run_figures best;
    for (int i = 0; i != runs; ++i) {
        run_figures f = run_timed(args);
        if (f.seconds < best.seconds)
            best = f;
    }
    return best;
}

// Runs a program as run_timed does, with its peak memory. A plain fork, not posix_spawn: a
// child that shares this process's memory until it starts the program inherits this process's
// peak, and the figure would be the bench's instead of the program's.
inline run_figures run_measured(const std::vector<std::string>& args)
{
    std::vector<char*> argv = argv_of(args);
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
    return wait_for(pid, start);
}

// The fastest of `runs` measured runs (with its processor times), with the largest peak seen.
inline run_figures best_measured(const std::vector<std::string>& args, int runs = 5)
{
    run_figures best;
    double peak = 0;
    for (int i = 0; i != runs; ++i) {
        run_figures f = run_measured(args);
        peak = std::max(peak, f.peak_mb);
        if (f.seconds < best.seconds)
            best = f;
    }
    best.peak_mb = peak;
    return best;
}

}  // namespace brakka::bench
