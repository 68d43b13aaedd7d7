#include "batch_convert.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "ascii_case.h"
#include "batch_protocol.h"
#include "run_staging.h"
#include "staged_group.h"

extern char** environ;

namespace fs = std::filesystem;

namespace brakka::host {

namespace {

using clock_type = std::chrono::steady_clock;

std::string fresh_token()
{
    std::random_device random;
    char text[40];
    std::snprintf(text, sizeof(text), "%08x%08x%08x", unsigned(random()), unsigned(random()), unsigned(getpid()));
    return text;
}
// The files one worker converts before a fresh one takes over, which bounds how far anything a
// file leaves in a worker's memory could reach.
constexpr size_t max_run_files = 64;
// The files a worker of a run is sent beyond the one it is on. More than one: on a busy machine
// the batch itself may wait for a core, and a worker that ends its file then must not wait for
// the batch; few, so that the last files are spread over the workers.
constexpr size_t files_ahead = 2;

// A worker's standard error is kept up to this many bytes: enough for any message, bounded
// for a plug-in that talks without end.
constexpr size_t max_worker_output = 64 * 1024;
// After an interruption, a worker asked to stop (SIGTERM) is killed after this long.
constexpr double stop_grace_seconds = 2;

const char* const batch_footer = R"(
Folders:
  With a folder among the inputs, or an existing folder (or a name ending in /) as OUT, convert
  is a batch: every .object, .skl, .ogf and .dm file (in any case) below each input folder, and
  every input file, becomes OUT/<its path below the folder>.object (.glb with --to glb). Worker
  processes (this program), --jobs at once (default: one per core), each convert a run of files,
  every file as it converts alone; a file that fails in a run is converted again by a worker of
  its own. The answers of --yes, --no or --answer go to every file alike,
  and the rest is No (a lone .skl fails, as it fails alone: it has no skeleton to go onto).
  --include and --exclude take shell patterns matched against the path below the input folder,
  case-insensitively, where * also matches /. A target is written only whole, renamed into
  place when its worker succeeded; a target not older than its input is skipped (--force
  converts it again), so an interrupted batch resumes where it stopped. A worker that fails,
  crashes or runs past --timeout is recorded with its reason and the batch goes on. Progress
  goes to standard error; at the end a summary, and with --report one JSON record per input.
  Exit status 0 when nothing failed, 1 when a file failed or the batch was interrupted.

Examples:
  brakka convert gamedata/meshes -o objects --jobs 8 --report objects/report.json
  brakka convert gamedata/meshes -o documents --to glb --include 'actors/*' --answer yes
)";

bool importer_reads(const fs::path& file)
{
    std::string extension = ascii_lower(file.extension().string());
    return extension == ".object" || extension == ".skl" || extension == ".ogf" || extension == ".dm";
}

std::string absolute_text(const fs::path& path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute.lexically_normal()).string();
}

unsigned core_count()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? unsigned(online) : 1;
}

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof(text), seconds < 10 ? "%.2f s" : "%.1f s", seconds);
    return text;
}

// A time left, as a reader takes it in at a glance: "40 s", "3 min 05 s", "2 h 07 min".
std::string duration_text(double seconds)
{
    long whole = long(std::ceil(std::max(0.0, seconds)));
    char text[48];
    if (whole < 60)
        std::snprintf(text, sizeof(text), "%ld s", whole);
    else if (whole < 3600)
        std::snprintf(text, sizeof(text), "%ld min %02ld s", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof(text), "%ld h %02ld min", whole / 3600, whole / 60 % 60);
    return text;
}

std::string signal_name(int signal)
{
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

// One input of the batch and what became of it.
struct batch_file {
    batch_file(fs::path in, fs::path out) : input(std::move(in)), output(std::move(out)) {}

    fs::path input;
    fs::path output;
    std::string status = "pending";  // converted, skipped, failed, not started
    std::string reason;              // of a failure
    std::vector<std::string> messages;
    double seconds = 0;
    // The target was, when the files were found, a file not older than its input.
    bool target_up_to_date = false;
};

// ---- Finding the files -----------------------------------------------------------------------

bool wanted(const std::string& relative, const batch_request& request)
{
    auto matches = [&](const std::string& pattern) {
        return fnmatch(pattern.c_str(), relative.c_str(), FNM_CASEFOLD) == 0;
    };
    if (!request.include.empty() && std::none_of(request.include.begin(), request.include.end(), matches))
        return false;
    return std::none_of(request.exclude.begin(), request.exclude.end(), matches);
}

fs::path output_for(const fs::path& output_folder, fs::path relative, const batch_request& request)
{
    relative.replace_extension(request.to == "glb" ? ".glb" : ".object");
    return output_folder / relative;
}

// Lists the files of the inputs in order (each folder's files sorted by path), each with its
// target. Problems that stop one input are recorded as failed files.
std::vector<batch_file> find_files(const batch_request& request, const fs::path& output_folder)
{
    std::vector<batch_file> files;
    for (const std::string& input : request.inputs) {
        std::error_code ec;
        fs::file_status status = fs::status(input, ec);
        if (fs::is_regular_file(status)) {
            fs::path relative = fs::path(input).filename();
            if (wanted(relative.string(), request))
                files.emplace_back(input, output_for(output_folder, relative, request));
            continue;
        }
        if (!fs::is_directory(status)) {
            batch_file missing(input, {});
            missing.status = "failed";
            missing.reason = "no such file or folder";
            missing.messages.push_back(input + ": no such file or folder; check the name");
            files.push_back(std::move(missing));
            continue;
        }
        std::vector<std::pair<std::string, batch_file>> found;
        fs::recursive_directory_iterator it(input, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code entry_ec;
            if (it->is_directory(entry_ec)) {
                // An output folder inside an input folder is not read again as input, nor is
                // what a run stages.
                if (is_staging_folder_name(it->path().filename().string()) ||
                    fs::equivalent(it->path(), output_folder, entry_ec))
                    it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file(entry_ec) || !importer_reads(it->path()))
                continue;
            fs::path relative = it->path().lexically_relative(input);
            std::string key = relative.generic_string();
            if (wanted(key, request))
                found.emplace_back(key, batch_file(it->path(), output_for(output_folder, relative, request)));
        }
        if (ec) {
            batch_file unlisted(input, {});
            unlisted.status = "failed";
            unlisted.reason = "folder not listed";
            unlisted.messages.push_back(input + ": cannot list the folder: " + ec.message() +
                                        "; the files found before were converted");
            files.push_back(std::move(unlisted));
        }
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& f : found)
            files.push_back(std::move(f.second));
    }

    // Two inputs with one target: the first keeps it, the second is refused rather than
    // overwriting it. The same file found twice is converted once.
    std::map<std::string, size_t> targets;
    std::vector<batch_file> unique;
    for (batch_file& f : files) {
        if (f.status == "failed") {
            unique.push_back(std::move(f));
            continue;
        }
        auto [place, fresh] = targets.emplace(f.output.lexically_normal().string(), unique.size());
        if (!fresh) {
            std::error_code ec;
            const batch_file& first = unique[place->second];
            if (fs::equivalent(first.input, f.input, ec))
                continue;
            f.status = "failed";
            f.reason = "same target as another input";
            f.messages.push_back(f.input.string() + ": " + f.output.string() + " is already the target of " +
                                 first.input.string() + "; convert one of them separately");
        } else {
            // One look at the input and one at the target tell both whether the target is the
            // input and whether it is up to date (a file not older than the input).
            struct stat input, output;
            bool both = ::stat(f.input.c_str(), &input) == 0 && ::stat(f.output.c_str(), &output) == 0;
            f.target_up_to_date = both && S_ISREG(output.st_mode) &&
                                  std::pair(output.st_mtim.tv_sec, output.st_mtim.tv_nsec) >=
                                      std::pair(input.st_mtim.tv_sec, input.st_mtim.tv_nsec);
            if (both && input.st_dev == output.st_dev && input.st_ino == output.st_ino) {
                f.status = "failed";
                f.reason = "the target is the input";
                f.messages.push_back(f.input.string() + ": the target would replace the input; choose another "
                                                        "output folder");
            }
        }
        unique.push_back(std::move(f));
    }
    return unique;
}

// ---- Interruption ----------------------------------------------------------------------------

volatile sig_atomic_t g_interrupt_signal = 0;
int g_wake_fd = -1;

extern "C" void on_signal(int signal)
{
    int saved = errno;
    if (signal != SIGCHLD)
        g_interrupt_signal = signal;
    if (g_wake_fd >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t ignored = write(g_wake_fd, &byte, 1);
    }
    errno = saved;
}

// Catches SIGINT, SIGTERM and SIGHUP for as long as it lives, and gives a descriptor that is
// readable once one of them came or a worker ended (SIGCHLD: a worker's end is seen at once,
// not at the next tick).
class interrupt_watch {
public:
    interrupt_watch()
    {
        if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            m_pipe[0] = m_pipe[1] = -1;
        g_interrupt_signal = 0;
        g_wake_fd = m_pipe[1];
        struct sigaction action = {};
        action.sa_handler = on_signal;
        action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i != std::size(m_signals); ++i)
            sigaction(m_signals[i], &action, &m_previous[i]);
        // A worker that ends before it reads what it was sent must not end the batch.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &m_previous_pipe);
    }
    ~interrupt_watch()
    {
        for (size_t i = 0; i != std::size(m_signals); ++i)
            sigaction(m_signals[i], &m_previous[i], nullptr);
        sigaction(SIGPIPE, &m_previous_pipe, nullptr);
        g_wake_fd = -1;
        for (int fd : m_pipe)
            if (fd >= 0)
                close(fd);
    }
    interrupt_watch(const interrupt_watch&) = delete;
    interrupt_watch& operator=(const interrupt_watch&) = delete;

    int fd() const { return m_pipe[0]; }
    // Empties the descriptor once its news were taken.
    void drain() const
    {
        char bytes[64];
        while (m_pipe[0] >= 0 && read(m_pipe[0], bytes, sizeof(bytes)) > 0) {
        }
    }
    bool interrupted() const { return g_interrupt_signal != 0; }

private:
    static constexpr int m_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGCHLD};
    struct sigaction m_previous[std::size(m_signals)] = {};
    struct sigaction m_previous_pipe = {};
    int m_pipe[2] = {-1, -1};
};

// ---- Workers ---------------------------------------------------------------------------------

// A fresh name for a target, in this run's hidden staging folder in `holder` (a folder on the
// target's file system), with the target's extension (which tells the worker what to write):
// the worker writes it, the batch renames it over the target. Named by the file's place in the
// batch, so that two targets whose names differ only in case never meet in the platform
// layer's case-insensitive lookup; in a folder of the worker's own (by its slot among the
// running workers), since a folder takes one new name at a time, and all the workers are often
// writing beside the same targets.
fs::path staging_name(const fs::path& holder, const fs::path& output, size_t index, unsigned slot)
{
    return holder / staging_folder_name() / std::to_string(slot) /
           (std::to_string(index) + output.extension().string());
}

// Removes what a stopped worker may have left: the staging name and the temporary names its
// writers use beside it (<name>.~<process id>-<n>.tmp).
void remove_leftovers(const fs::path& staging)
{
    std::error_code ec;
    const std::string own = staging.filename().string();
    fs::directory_iterator it(staging.parent_path(), ec), end;
    std::vector<fs::path> names;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == own || name.starts_with(own + ".~"))
            names.push_back(it->path());
    }
    for (const fs::path& name : names)
        fs::remove(name, ec);
}

struct worker {
    pid_t pid = -1;
    unsigned slot = 0;  // its staging folder's (see staging_name)
    size_t file = 0;
    int fd = -1;      // read end of its standard error
    std::string err;  // of its current file
    bool err_cut = false;
    bool run = false;        // a worker of a run, sent its further files on its standard input
    bool busy = true;        // on a file (a worker of a run between two files is not)
    int in_fd = -1;          // write end of a run's standard input; -1 once closed
    std::string unread;      // a run's words not yet known to come before an end line
    size_t files_ended = 0;  // of its run
    // Sent ahead while it is on its current file, so that it never waits for the batch between
    // two files: each with the name it writes.
    std::deque<std::pair<size_t, fs::path>> ahead;
    size_t files_sent() const { return files_ended + (busy ? 1 : 0) + ahead.size(); }
    size_t run_files = max_run_files;  // the files of its run at most
    fs::path staging;
    clock_type::time_point start;
    clock_type::time_point deadline;
    std::string stop_reason;  // set when the batch stopped it
    std::optional<clock_type::time_point> kill_at;
};

void stop(worker& w, int signal)
{
    if (kill(-w.pid, signal) != 0)
        kill(w.pid, signal);
}

class batch_run {
public:
    batch_run(const batch_request& request, std::vector<batch_file>& files)
        : m_request(request), m_files(files), m_output_folder(request.output), m_interactive(isatty(STDERR_FILENO) == 1)
    {
        // A test's stand-in worker, or this very program.
        const char* stand_in = std::getenv(worker_program_variable);
        m_program = stand_in && *stand_in ? stand_in : "/proc/self/exe";
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with(std::string(worker_variable) + "=") &&
                !std::string_view(*e).starts_with(std::string(run_variable) + "="))
                m_environment.emplace_back(*e);
        m_environment.push_back(std::string(worker_variable) + "=1");
        m_run_environment = m_environment;
        std::string token = fresh_token();
        m_end_marker = end_marker(token);
        m_run_environment.push_back(std::string(run_variable) + "=" + token);
        for (std::string& e : m_environment)
            m_environment_pointers.push_back(e.data());
        m_environment_pointers.push_back(nullptr);
        for (std::string& e : m_run_environment)
            m_run_environment_pointers.push_back(e.data());
        m_run_environment_pointers.push_back(nullptr);
    }

    // Converts every pending file; false when interrupted.
    bool run(const interrupt_watch& watch);

    double elapsed() const { return std::chrono::duration<double>(clock_type::now() - m_start).count(); }

private:
    std::vector<std::string> worker_arguments(const batch_file& f, const fs::path& staging) const;
    const fs::path& staging_holder(const fs::path& folder);
    bool prepare(size_t file, unsigned slot, fs::path& staging);
    bool start(size_t file, bool run);
    bool send(worker& w, size_t file);
    void begin(worker& w, size_t file, const fs::path& staging);
    void take_output(worker& w, std::string_view bytes);
    void read_output(worker& w);
    void finish(worker& w, int status);
    void ended(worker& w, int status);
    void fail(batch_file& f, std::string reason);
    void placed(const std::vector<staged_group::result>& results);
    void show_finished(const batch_file& f);
    void show_progress(bool force);
    void clear_progress();

    const batch_request& m_request;
    std::vector<batch_file>& m_files;
    fs::path m_output_folder;
    std::map<fs::path, fs::path> m_staging_holders;  // by target folder (see staging_holder)
    std::set<fs::path> m_staging_made;               // the workers' staging folders made so far
    bool m_interactive;
    std::string m_program;
    std::vector<std::string> m_environment;
    std::vector<char*> m_environment_pointers;
    std::vector<std::string> m_run_environment;
    std::vector<char*> m_run_environment_pointers;
    std::vector<worker> m_running;
    // Files converted and staged, waiting to be put in place together.
    staged_group m_group{[] {
        if (g_wake_fd >= 0) {
            char byte = 1;
            [[maybe_unused]] ssize_t ignored = write(g_wake_fd, &byte, 1);
        }
    }};
    std::string m_end_marker;
    std::vector<size_t> m_alone;
    std::vector<size_t> m_returned;  // sent ahead to a worker that ended first  // files that failed in a run, to be
                                     // converted by workers of their own
    size_t m_total = 0;
    unsigned m_jobs = 1;
    size_t m_runs_started = 0;  // workers of runs started
    size_t m_done = 0;
    size_t m_failed = 0;
    clock_type::time_point m_start = clock_type::now();
    clock_type::time_point m_last_progress;
    bool m_progress_shown = false;
};

std::vector<std::string> batch_run::worker_arguments(const batch_file& f, const fs::path& staging) const
{
    std::vector<std::string> args = {"brakka"};
    if (!m_request.root.empty())
        args.insert(args.end(), {"--root", absolute_text(m_request.root)});
    if (!m_request.plugins.empty())
        args.insert(args.end(), {"--plugins", absolute_text(m_request.plugins)});
    // A document is what import writes; an object is what the single-file convert writes.
    args.push_back(m_request.to == "glb" ? "import" : "convert");
    args.insert(args.end(), {absolute_text(f.input), "-o", absolute_text(staging)});
    if (m_request.through_host)
        args.push_back("--through-host");
    if (m_request.yes)
        args.push_back("--yes");
    else if (m_request.no)
        args.push_back("--no");
    for (const std::string& a : m_request.answers)
        args.push_back("--answer=" + a);
    if (m_request.to == "glb" && m_request.no_textures)
        args.push_back("--no-textures");
    else if (m_request.to == "glb" && !m_request.textures.empty())
        args.insert(args.end(), {"--textures", absolute_text(m_request.textures)});
    return args;
}

void batch_run::fail(batch_file& f, std::string reason)
{
    f.status = "failed";
    f.reason = std::move(reason);
    ++m_failed;
}

// The folder whose staging folder takes the targets of this folder: the output folder when the
// folder is on its file system (one staging folder for the whole batch, which the batch makes
// and removes once, rather than one in every target folder), else the folder itself (a rename
// does not cross file systems).
const fs::path& batch_run::staging_holder(const fs::path& folder)
{
    auto known = m_staging_holders.find(folder);
    if (known != m_staging_holders.end())
        return known->second;
    struct stat output, target;
    bool same = ::stat(m_output_folder.c_str(), &output) == 0 && ::stat(folder.c_str(), &target) == 0 &&
                output.st_dev == target.st_dev;
    return m_staging_holders.emplace(folder, same ? m_output_folder : folder).first->second;
}

// Makes the target's folder and the worker's staging folder, and names the file to write
// there; false after failing the file.
bool batch_run::prepare(size_t index, unsigned slot, fs::path& staging)
{
    batch_file& f = m_files[index];
    std::error_code ec;
    fs::create_directories(f.output.parent_path(), ec);
    if (ec) {
        fail(f, "folder not made");
        f.messages.push_back(f.output.parent_path().string() + ": cannot make the folder: " + ec.message());
        return false;
    }
    staging = staging_name(staging_holder(f.output.parent_path()), f.output, index, slot);
    if (!m_staging_made.count(staging.parent_path())) {
        fs::create_directories(staging.parent_path(), ec);
        if (ec) {
            fail(f, "folder not made");
            f.messages.push_back(staging.parent_path().string() + ": cannot make the staging folder: " + ec.message());
            return false;
        }
        m_staging_made.insert(staging.parent_path());
    }
    // The folder carries this batch's process id and was cleared when the batch began (an
    // earlier batch of the same id may have left it); the temporary names a worker makes are
    // cleared when it fails. So nothing is removed here: a removal locks the folder that every
    // worker is writing in.
    return true;
}

bool batch_run::start(size_t index, bool run)
{
    batch_file& f = m_files[index];
    worker w;
    w.file = index;
    w.run = run;
    // The first runs end one after another rather than all at once: a fresh worker for each of
    // them at the same moment left the cores waiting for the batch to start them one by one.
    if (run && m_runs_started < m_jobs)
        w.run_files = max_run_files / 2 + m_runs_started * max_run_files / (2 * m_jobs);
    // The lowest slot no running worker has.
    while (std::any_of(m_running.begin(), m_running.end(), [&](const worker& other) { return other.slot == w.slot; }))
        ++w.slot;
    if (!prepare(index, w.slot, w.staging))
        return false;

    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        fail(f, "worker not started");
        f.messages.push_back(std::string("cannot make a pipe: ") + std::strerror(errno));
        return false;
    }
    int in_pipe[2] = {-1, -1};
    if (run && pipe2(in_pipe, O_CLOEXEC) != 0) {
        close(err_pipe[0]);
        close(err_pipe[1]);
        fail(f, "worker not started");
        f.messages.push_back(std::string("cannot make a pipe: ") + std::strerror(errno));
        return false;
    }
    std::vector<std::string> args = worker_arguments(f, w.staging);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Never a terminal: a question no option answered is answered No. A worker of a run reads
    // its further files from the batch.
    if (run)
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own: a Ctrl-C on the terminal reaches the batch, which stops the workers.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    int spawned = posix_spawn(&w.pid, m_program.c_str(), &actions, &attributes, argv.data(),
                              run ? m_run_environment_pointers.data() : m_environment_pointers.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(err_pipe[1]);
    if (run)
        close(in_pipe[0]);
    if (run && spawned == 0)
        ++m_runs_started;
    if (spawned != 0) {
        close(err_pipe[0]);
        if (run)
            close(in_pipe[1]);
        fail(f, "worker not started");
        f.messages.push_back(m_program + ": cannot start a worker: " + std::strerror(spawned));
        return false;
    }
    w.fd = err_pipe[0];
    w.in_fd = in_pipe[1];
    fcntl(w.fd, F_SETFL, fcntl(w.fd, F_GETFL) | O_NONBLOCK);
    w.start = clock_type::now();
    w.deadline =
        w.start + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(m_request.timeout));
    m_running.push_back(std::move(w));
    return true;
}

// Hands a worker of a run, between files, its next file: the input and the name to write, each
// ended by a NUL (no path holds one). False when the file was not sent: failed before (and
// counted), or the worker is gone, when it goes back to the queue (in `returned`).
bool batch_run::send(worker& w, size_t index)
{
    fs::path staging;
    if (!prepare(index, w.slot, staging))
        return false;
    const batch_file& f = m_files[index];
    std::string message = absolute_text(f.input);
    message += '\0';
    message += absolute_text(staging);
    message += '\0';
    size_t done = 0;
    while (done < message.size()) {
        ssize_t wrote = write(w.in_fd, message.data() + done, message.size() - done);
        if (wrote > 0)
            done += size_t(wrote);
        else if (errno != EINTR)
            break;
    }
    if (done != message.size()) {
        // The worker ended between two files; it is reaped as it is, and the file waits.
        close(w.in_fd);
        w.in_fd = -1;
        return false;
    }
    if (w.busy)
        w.ahead.emplace_back(index, staging);
    else
        begin(w, index, staging);
    return true;
}

// The worker is on this file from now.
void batch_run::begin(worker& w, size_t index, const fs::path& staging)
{
    w.file = index;
    w.staging = staging;
    w.busy = true;
    w.err.clear();
    w.err_cut = false;
    w.start = clock_type::now();
    w.deadline =
        w.start + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(m_request.timeout));
}

// Keeps a worker's words for its current file; a worker of a run's end lines close a file.
void batch_run::take_output(worker& w, std::string_view bytes)
{
    auto keep = [&w](std::string_view text) {
        size_t room = max_worker_output - std::min(max_worker_output, w.err.size());
        w.err.append(text.substr(0, std::min(text.size(), room)));
        w.err_cut = w.err_cut || text.size() > room;
    };
    if (!w.run) {
        keep(bytes);
        return;
    }
    w.unread.append(bytes);
    for (;;) {
        size_t at = w.unread.find(m_end_marker);
        size_t line_end = at == std::string::npos ? at : w.unread.find('\n', at);
        if (line_end == std::string::npos) {
            // All but what may be the start of an end line is the file's.
            size_t safe = at != std::string::npos                 ? at
                          : w.unread.size() > m_end_marker.size() ? w.unread.size() - m_end_marker.size()
                                                                  : 0;
            keep(std::string_view(w.unread).substr(0, safe));
            w.unread.erase(0, safe);
            return;
        }
        keep(std::string_view(w.unread).substr(0, at));
        int code = std::atoi(w.unread.c_str() + at + m_end_marker.size());
        w.unread.erase(0, line_end + 1);
        if (w.busy) {
            w.busy = false;
            ++w.files_ended;
            finish(w, W_EXITCODE(code & 0xff, 0));
            // A worker being stopped starts nothing more; what it was sent goes back.
            if (!w.ahead.empty() && w.stop_reason.empty()) {
                begin(w, w.ahead.front().first, w.ahead.front().second);
                w.ahead.pop_front();
            }
        }
    }
}

void batch_run::read_output(worker& w)
{
    char buffer[4096];
    while (w.fd >= 0) {
        ssize_t got = read(w.fd, buffer, sizeof(buffer));
        if (got > 0) {
            take_output(w, std::string_view(buffer, size_t(got)));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            close(w.fd);
            w.fd = -1;
        } else if (errno == EAGAIN) {
            return;
        }
    }
}

// The kind of failure of a worker that ended by itself with a failure status, from its words.
std::string failure_reason(const std::string& err, int code)
{
    // The library's path says so in its own words when the model does not load.
    if (err.find(": import failed") != std::string::npos ||
        err.find(": not written, since the model did not load") != std::string::npos)
        return "import failed";
    if (err.find(": nothing exported") != std::string::npos)
        return "export failed";
    if (err.find(": cannot create") != std::string::npos || err.find(": cannot write") != std::string::npos)
        return "write failed";
    return "failed with exit status " + std::to_string(code);
}

// A worker's process ended: what it was on ends with it.
void batch_run::ended(worker& w, int status)
{
    read_output(w);
    if (w.fd >= 0)
        close(w.fd);
    if (w.in_fd >= 0)
        close(w.in_fd);
    // The words of a run that came without their end line are the current file's.
    if (!w.unread.empty()) {
        size_t room = max_worker_output - std::min(max_worker_output, w.err.size());
        w.err.append(w.unread.substr(0, room));
        w.err_cut = w.err_cut || w.unread.size() > room;
    }
    if (w.busy)
        finish(w, status);
    // What it was sent ahead and never began waits for another worker.
    for (const auto& [index, staging] : w.ahead) {
        remove_leftovers(staging);
        m_returned.push_back(index);
    }
    w.ahead.clear();
}

// The end of the worker's current file, with the file's exit status or the way the worker
// ended.
void batch_run::finish(worker& w, int status)
{
    batch_file& f = m_files[w.file];
    f.seconds = std::chrono::duration<double>(clock_type::now() - w.start).count();
    bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (w.run && !succeeded && w.stop_reason.empty()) {
        // After other files in one process, a failure or a crash might owe something to them:
        // the file converted alone says what it does by itself, in its own words.
        remove_leftovers(w.staging);
        m_alone.push_back(w.file);
        w.err.clear();
        w.err_cut = false;
        return;
    }

    // The worker's words, naming the target rather than the name it wrote.
    std::string staging = absolute_text(w.staging);
    std::string target = absolute_text(f.output);
    std::istringstream lines(w.err);
    for (std::string line; std::getline(lines, line);) {
        for (size_t at = line.find(staging); at != std::string::npos; at = line.find(staging, at + target.size()))
            line.replace(at, staging.size(), target);
        f.messages.push_back(std::move(line));
    }
    if (w.err_cut)
        f.messages.push_back("(the rest of the worker's output was cut)");

    if (!succeeded && !w.stop_reason.empty()) {
        fail(f, w.stop_reason);
    } else if (WIFSIGNALED(status)) {
        int s = WTERMSIG(status);
        bool crash =
            s == SIGSEGV || s == SIGBUS || s == SIGILL || s == SIGFPE || s == SIGABRT || s == SIGTRAP || s == SIGSYS;
        fail(f, (crash ? "crashed (" : "killed by ") + signal_name(s) + (crash ? ")" : ""));
    } else if (!succeeded) {
        fail(f, failure_reason(w.err, WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    } else {
        std::error_code ec;
        if (!fs::is_regular_file(w.staging, ec)) {
            fail(f, "nothing written");
            f.messages.push_back(target + ": the worker succeeded but wrote nothing");
        } else {
            // Converted: it is put in place with its group, and counted then.
            m_group.add(w.file, w.staging, f.output);
            w.err.clear();
            w.err_cut = false;
            return;
        }
    }
    remove_leftovers(w.staging);
    w.err.clear();
    w.err_cut = false;
    ++m_done;
    show_finished(f);
}

// Converted files that their group put in place, or failed to.
void batch_run::placed(const std::vector<staged_group::result>& results)
{
    for (const staged_group::result& r : results) {
        batch_file& f = m_files[r.file];
        if (r.problem.empty()) {
            f.status = "converted";
            f.messages.clear();
        } else {
            fail(f, "target not replaced");
            f.messages.push_back(absolute_text(f.output) + ": " + r.problem);
            remove_leftovers(r.staged);
        }
        ++m_done;
        show_finished(f);
    }
}

void batch_run::clear_progress()
{
    if (m_interactive && m_progress_shown) {
        std::cerr << "\r\033[K";
        m_progress_shown = false;
    }
}

void batch_run::show_finished(const batch_file& f)
{
    clear_progress();
    // Said in one piece: standard error writes each piece given it at once.
    std::string text = "brakka: [" + std::to_string(m_done) + "/" + std::to_string(m_total) + "] ";
    if (f.status == "converted") {
        if (m_interactive || m_request.quiet)
            text.clear();
        else
            text +=
                "converted " + f.input.string() + " -> " + f.output.string() + " (" + seconds_text(f.seconds) + ")\n";
    } else {
        text += "failed " + f.input.string() + ": " + f.reason + '\n';
        for (const std::string& line : f.messages)
            text += "    " + line + '\n';
    }
    std::cerr << text;
    show_progress(true);
}

void batch_run::show_progress(bool force)
{
    if (!m_interactive || m_request.quiet)
        return;
    clock_type::time_point now = clock_type::now();
    if (!force && now - m_last_progress < std::chrono::milliseconds(200))
        return;
    m_last_progress = now;
    double seconds = elapsed();
    double rate = seconds > 0 ? double(m_done) / seconds : 0;
    std::string line = "brakka: " + std::to_string(m_done) + "/" + std::to_string(m_total) + " files, " +
                       std::to_string(m_failed) + " failed";
    char figures[96];
    if (rate > 0) {
        double left = double(m_total - m_done) / rate;
        std::snprintf(figures, sizeof(figures), ", %.1f files/s, ", rate);
        line += figures + duration_text(left) + " left";
    }
    std::cerr << "\r\033[K" << line << std::flush;
    m_progress_shown = true;
}

bool batch_run::run(const interrupt_watch& watch)
{
    std::vector<size_t> pending;
    for (size_t i = 0; i != m_files.size(); ++i)
        if (m_files[i].status == "pending")
            pending.push_back(i);
    m_total = pending.size();
    std::reverse(pending.begin(), pending.end());
    // Every target folder is made before the workers start: a folder made while they write waits
    // for the disk whenever their files are being synced, and every worker waits for the batch.
    // A folder that cannot be made fails its files when they are handed out, with the reason.
    std::set<fs::path> made;
    for (size_t i : pending) {
        if (made.insert(m_files[i].output.parent_path()).second) {
            std::error_code ec;
            fs::create_directories(m_files[i].output.parent_path(), ec);
        }
    }
    m_jobs = m_request.jobs ? m_request.jobs : core_count();
    const unsigned jobs = m_jobs;
    bool stopping = false;

    for (;;) {
        if (watch.interrupted() && !stopping) {
            stopping = true;
            clear_progress();
            std::cerr << "brakka: interrupted: stopping the running workers; whole targets are kept" << std::endl;
            for (worker& w : m_running) {
                if (w.busy)
                    w.stop_reason = "interrupted";
                stop(w, SIGTERM);
                w.kill_at = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(
                                                    std::chrono::duration<double>(stop_grace_seconds));
            }
        }
        while (!stopping) {
            // A file that failed in a run first, by a worker of its own.
            bool alone = !m_alone.empty() && m_running.size() < jobs;
            if (!alone && pending.empty())
                break;
            // A worker of a run between files first, then the one with the fewest files sent
            // ahead.
            auto takes = [](const worker& w) {
                return w.run && w.in_fd >= 0 && w.stop_reason.empty() && w.files_sent() < w.run_files;
            };
            auto idle =
                std::find_if(m_running.begin(), m_running.end(), [&](const worker& w) { return takes(w) && !w.busy; });
            if (idle == m_running.end())
                for (auto it = m_running.begin(); it != m_running.end(); ++it)
                    if (takes(*it) && it->ahead.size() < files_ahead &&
                        (idle == m_running.end() || it->ahead.size() < idle->ahead.size()))
                        idle = it;
            // A fresh worker rather than a file sent ahead, while there is room for one.
            if (idle != m_running.end() && idle->busy && m_running.size() < jobs)
                idle = m_running.end();
            if (!alone && idle == m_running.end() && m_running.size() >= jobs)
                break;
            std::vector<size_t>& queue = alone ? m_alone : pending;
            size_t next = alone ? queue.front() : queue.back();
            if (alone)
                queue.erase(queue.begin());
            else
                queue.pop_back();
            bool started = !alone && idle != m_running.end() ? send(*idle, next) : start(next, !alone);
            if (!started && m_files[next].status == "pending") {
                queue.push_back(next);  // sent to a worker that was gone: it waits for the next
            } else if (!started) {
                ++m_done;
                show_finished(m_files[next]);
            }
        }
        // A worker of a run with nothing more to be sent, or with its run long enough, is let go
        // at once: it ends after the files it has, without waiting for the batch.
        for (worker& w : m_running) {
            if (w.run && w.in_fd >= 0 && (stopping || pending.empty() || w.files_sent() >= w.run_files)) {
                close(w.in_fd);
                w.in_fd = -1;
            }
        }
        if (m_running.empty() && (stopping || (pending.empty() && m_alone.empty()))) {
            // What was converted before the end, or before an interruption, is kept.
            placed(m_group.finish());
            break;
        }

        // Wait for words from a worker, its end, a deadline or an interruption.
        clock_type::time_point now = clock_type::now();
        clock_type::time_point wake = now + std::chrono::milliseconds(100);
        std::vector<pollfd> fds;
        for (const worker& w : m_running) {
            if (w.kill_at)
                wake = std::min(wake, *w.kill_at);
            else if (w.busy)
                wake = std::min(wake, w.deadline);
            if (w.fd >= 0)
                fds.push_back({w.fd, POLLIN, 0});
        }
        wake = std::min(wake, m_group.next_due());
        if (watch.fd() >= 0)
            fds.push_back({watch.fd(), POLLIN, 0});
        int wait_ms =
            int(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1));
        poll(fds.data(), nfds_t(fds.size()), wait_ms);
        watch.drain();

        now = clock_type::now();
        for (size_t i = 0; i < m_running.size();) {
            worker& w = m_running[i];
            read_output(w);
            int status = 0;
            pid_t reaped = waitpid(w.pid, &status, WNOHANG);
            if (reaped == w.pid) {
                ended(w, status);
                m_running.erase(m_running.begin() + std::ptrdiff_t(i));
                pending.insert(pending.end(), m_returned.begin(), m_returned.end());
                m_returned.clear();
                continue;
            }
            if (w.busy && w.stop_reason.empty() && now >= w.deadline) {
                char text[64];
                std::snprintf(text, sizeof(text), "timed out after %g s", m_request.timeout);
                w.stop_reason = text;
                stop(w, SIGKILL);
            } else if (w.kill_at && now >= *w.kill_at) {
                stop(w, SIGKILL);
                w.kill_at.reset();
            }
            ++i;
        }
        placed(m_group.progress());
        show_progress(false);
    }
    clear_progress();
    for (size_t i : pending)
        m_files[i].status = "not started";
    for (size_t i : m_alone)
        m_files[i].status = "not started";
    return !stopping;
}

// ---- The end ---------------------------------------------------------------------------------

// Writes the report beside its name first and renames it into place; false after saying why.
bool write_report(const std::string& path, const std::vector<batch_file>& files, double seconds, bool interrupted)
{
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    std::map<std::string, size_t> counts;
    for (const batch_file& f : files) {
        nlohmann::ordered_json r;
        r["path"] = f.input.string();
        r["status"] = f.status;
        r["output"] = f.output.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(f.output.string());
        r["seconds"] = std::round(f.seconds * 1000) / 1000;
        if (f.status == "failed") {
            r["reason"] = f.reason;
            r["messages"] = f.messages;
        }
        records.push_back(std::move(r));
        ++counts[f.status];
    }
    nlohmann::ordered_json report;
    report["converted"] = counts["converted"];
    report["skipped"] = counts["skipped"];
    report["failed"] = counts["failed"];
    report["not_started"] = counts["not started"];
    report["interrupted"] = interrupted;
    report["seconds"] = std::round(seconds * 1000) / 1000;
    report["files"] = std::move(records);

    std::string temp = path + ".~" + std::to_string(getpid()) + "-0.tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            std::cerr << "brakka: " << path << ": cannot write the report; check the folder exists and is writable"
                      << std::endl;
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        std::cerr << "brakka: " << path << ": cannot write the report: " << ec.message() << std::endl;
        return false;
    }
    return true;
}

void print_summary(const std::vector<batch_file>& files, double seconds, bool interrupted)
{
    size_t converted = 0, skipped = 0, failed = 0, not_started = 0;
    std::map<std::string, size_t> reasons;
    for (const batch_file& f : files) {
        if (f.status == "converted")
            ++converted;
        else if (f.status == "skipped")
            ++skipped;
        else if (f.status == "not started")
            ++not_started;
        else if (f.status == "failed") {
            ++failed;
            ++reasons[f.reason];
        }
    }
    std::cerr << "brakka: " << converted << " converted, " << skipped << " skipped (up to date), " << failed
              << " failed";
    if (interrupted)
        std::cerr << ", " << not_started << " not started (interrupted; run again to go on)";
    std::cerr << ", in " << seconds_text(seconds) << '\n';
    for (const auto& [reason, count] : reasons)
        std::cerr << "brakka:   " << count << " " << reason << '\n';
    std::cerr << std::flush;
}

}  // namespace

void add_batch_options(CLI::App& convert, batch_request& request)
{
    const char* group = "Folders";
    convert.add_option("--to", request.to, "What a folder becomes: editable objects or documents")
        ->check(CLI::IsMember({"object", "glb"}).description(""))
        ->type_name("object|glb")
        ->group(group);
    convert.add_option("-j,--jobs", request.jobs, "Workers at once (default: one per core)")
        ->check(CLI::Range(1u, 4096u).description(""))
        ->type_name("N")
        ->group(group);
    convert.add_option("--include", request.include, "Only paths matching this pattern (repeat for more)")
        ->type_name("PATTERN")
        ->type_size(1)
        ->allow_extra_args(false)
        ->group(group);
    convert.add_option("--exclude", request.exclude, "Not paths matching this pattern (repeat for more)")
        ->type_name("PATTERN")
        ->type_size(1)
        ->allow_extra_args(false)
        ->group(group);
    convert.add_flag("--force", request.force, "Convert also the files whose target is up to date")->group(group);
    convert.add_option("--timeout", request.timeout, "Seconds a worker may take on one file (default 60)")
        ->check(CLI::PositiveNumber.description(""))
        ->type_name("S")
        ->group(group);
    convert.add_option("--report", request.report, "Write one JSON record per input to this file")
        ->type_name("FILE")
        ->group(group);
    convert.footer(convert.get_footer() + batch_footer);
}

bool is_batch(const std::vector<std::string>& inputs, const std::string& output)
{
    std::error_code ec;
    if (!output.empty() && (output.back() == '/' || fs::is_directory(output, ec)))
        return true;
    return std::any_of(inputs.begin(), inputs.end(), [](const std::string& input) {
        std::error_code ec;
        return fs::is_directory(input, ec);
    });
}

std::string batch_only_options_given(const CLI::App& convert)
{
    std::string given;
    for (const char* name : {"--to", "--jobs", "--include", "--exclude", "--force", "--timeout", "--report"})
        if (convert.count(name) != 0)
            given += std::string(given.empty() ? "" : ", ") + name;
    return given;
}

int run_batch(const batch_request& request)
{
    fs::path output_folder = request.output;
    std::error_code ec;
    fs::create_directories(output_folder, ec);
    if (ec || !fs::is_directory(output_folder, ec)) {
        std::cerr << "brakka: " << request.output << ": cannot make the output folder"
                  << (ec ? ": " + ec.message() : std::string()) << "; choose a folder that can be written" << std::endl;
        return 2;
    }
    std::vector<batch_file> files = find_files(request, output_folder);
    // What killed runs left in the folders this one writes goes first; this run's own staging
    // folders go at its end.
    std::set<fs::path> target_folders = {output_folder};
    for (const batch_file& f : files)
        if (!f.output.empty())
            target_folders.insert(f.output.parent_path());
    for (const fs::path& folder : target_folders) {
        remove_stale_staging(folder);
        std::error_code removed;
        fs::remove_all(folder / staging_folder_name(), removed);
    }
    size_t skipped = 0;
    for (batch_file& f : files) {
        if (f.status == "pending" && !request.force && f.target_up_to_date) {
            f.status = "skipped";
            ++skipped;
        }
    }
    for (const batch_file& f : files) {
        if (f.status == "failed") {
            std::cerr << "brakka: failed " << f.input.string() << ": " << f.reason << '\n';
            for (const std::string& line : f.messages)
                std::cerr << "    " << line << '\n';
        }
    }
    if (!request.quiet)
        std::cerr << "brakka: " << files.size() << " files found, " << skipped
                  << " up to date (skipped; --force converts them again)" << std::endl;

    bool interrupted;
    double seconds;
    {
        interrupt_watch watch;
        batch_run run(request, files);
        interrupted = !run.run(watch);
        seconds = run.elapsed();
    }
    for (const fs::path& folder : target_folders) {
        std::error_code removed;
        fs::remove_all(folder / staging_folder_name(), removed);
    }
    print_summary(files, seconds, interrupted);
    bool reported = request.report.empty() || write_report(request.report, files, seconds, interrupted);
    bool failed = std::any_of(files.begin(), files.end(), [](const batch_file& f) { return f.status == "failed"; });
    return failed || interrupted || !reported ? 1 : 0;
}

bool is_batch_run_worker()
{
    return std::getenv(worker_variable) && std::getenv(run_variable);
}

int run_batch_worker(const std::string& input, const std::string& output,
                     const std::function<int(const std::string& input, const std::string& output)>& convert)
{
    const std::string marker = end_marker(std::getenv(run_variable));
    std::string file = input, target = output;
    do {
        int status = convert(file, target);
        // Everything the file said comes before its end line.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        if (!write_end_line(marker, status))
            return 1;
    } while (next_worker_file(file, target));
    return 0;
}

}  // namespace brakka::host
