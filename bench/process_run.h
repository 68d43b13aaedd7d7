// Whole-process runs for the benches that time the brakka program against the plain tools that
// move the same bytes (cat, cp, dd), in the same run.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "synthetic_models.h"
#include "temp_dir.h"

extern char** environ;

namespace brakka::bench {

struct run_figures {
    double seconds = 1e30;
    double peak_mb = 0;  // resident, as the kernel counts it for the process
};

// Runs a program with its output sent nowhere; aborts unless it succeeds. A plain fork, not
// posix_spawn: a child that shares this process's memory until it starts the program inherits
// this process's peak, and the peak would be this bench's instead of the program's.
inline run_figures run_process(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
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
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.peak_mb = double(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return f;
}

// The fastest of five runs, with the largest peak seen; before (untimed) runs ahead of each.
inline run_figures best_of(const std::vector<std::string>& args, const std::function<void()>& before = {})
{
    run_figures best;
    for (int i = 0; i != 5; ++i) {
        if (before)
            before();
        run_figures f = run_process(args);
        best.seconds = std::min(best.seconds, f.seconds);
        best.peak_mb = std::max(best.peak_mb, f.peak_mb);
    }
    return best;
}

// A fresh folder holding the large synthetic skinned model (synthetic_models.h) as big.ogf, for
// the brakka program beside the benches.
struct big_model_folder {
    temp_dir dir;
    std::string ogf = dir.file("big.ogf");

    big_model_folder()
    {
        if (!dir.write("big.ogf", synthetic_skinned_ogf({})))
            std::abort();
    }
    // The program's command line with this folder as its root.
    std::vector<std::string> brakka(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {std::string(BRAKKA_BIN_DIR) + "/brakka", "--root", dir.path()});
        return args;
    }
    // The size of a file the program wrote, or 0.
    static uintmax_t size_of(const std::string& path)
    {
        std::error_code ec;
        uintmax_t size = std::filesystem::file_size(path, ec);
        return ec ? 0 : size;
    }
};

}  // namespace brakka::bench
