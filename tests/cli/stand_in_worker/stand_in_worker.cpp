// A stand-in for the batch's worker, which the batch tests start in its place
// (BRAKKA_BATCH_WORKER_PROGRAM) to make a worker misbehave without a file that really does.
//
// It speaks the worker protocol (batch_protocol.h) and hands each file to the real program
// (BRAKKA_STAND_IN_PROGRAM), started on that file alone. BRAKKA_STAND_IN_ACTIONS holds actions
// separated by ';': "hang:TEXT" makes it sleep on a file whose name contains TEXT (until the
// batch's timeout kills it; at most ten minutes), "abort:TEXT" makes it abort there, and
// "pid:FILE" appends its process id to FILE, a line per file it converts.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch_protocol.h"

extern char** environ;

namespace {

using namespace brakka::host;
namespace fs = std::filesystem;

std::string variable(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Does what the actions say for this input file.
void act_on(const std::string& file)
{
    std::string_view actions;
    std::string all = variable("BRAKKA_STAND_IN_ACTIONS");
    actions = all;
    while (!actions.empty()) {
        size_t end = actions.find(';');
        std::string_view action = actions.substr(0, end);
        actions = end == std::string_view::npos ? std::string_view() : actions.substr(end + 1);
        size_t colon = action.find(':');
        if (colon == std::string_view::npos || colon + 1 == action.size())
            continue;
        std::string_view what = action.substr(0, colon);
        std::string text(action.substr(colon + 1));
        if (what == "pid") {
            std::ofstream(text, std::ios::app) << getpid() << '\n';
            continue;
        }
        if (fs::path(file).filename().string().find(text) == std::string::npos)
            continue;
        if (what == "hang")
            std::this_thread::sleep_for(std::chrono::minutes(10));
        else if (what == "abort")
            std::abort();
    }
}

// Where the input and the name to write stand in the worker's arguments.
struct file_places {
    size_t input = 0;
    size_t output = 0;
};

file_places places(const std::vector<std::string>& args)
{
    file_places at;
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (!at.input && (args[i] == "convert" || args[i] == "import"))
            at.input = i + 1;
        else if (at.input && args[i] == "-o")
            at.output = i + 1;
    }
    if (!at.input || !at.output) {
        std::fprintf(stderr, "stand-in worker: no input and output among its arguments\n");
        std::exit(2);
    }
    return at;
}

// The real program on one file, as a worker of that file alone; returns its exit status, or
// dies of the signal that ended it, as a real worker would.
int convert(std::vector<std::string> args, const file_places& at, const std::string& input, const std::string& output)
{
    args[at.input] = input;
    args[at.output] = output;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    const std::string run_prefix = std::string(run_variable) + "=";
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with(run_prefix))
            env.push_back(*e);
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    std::string program = variable("BRAKKA_STAND_IN_PROGRAM");
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "stand-in worker: cannot start %s\n", program.c_str());
        return 2;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    file_places at = places(args);
    std::string input = args[at.input], output = args[at.output];
    std::string token = variable(run_variable);
    if (token.empty()) {
        act_on(input);
        return convert(args, at, input, output);
    }
    const std::string marker = end_marker(token);
    do {
        act_on(input);
        int status = convert(args, at, input, output);
        if (!write_end_line(marker, status))
            return 1;
    } while (next_worker_file(input, output));
    return 0;
}
