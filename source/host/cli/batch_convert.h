// `brakka convert` over folders: every file the importer reads below the input folders (and
// every file named) becomes an editable object, or a document, at the same relative path below
// the output folder.
//
// Files are converted by worker processes, the program itself re-executed, at most `jobs` at
// once. A worker converts a run of files one after another, each as the program started on it
// alone would (a start, which is most of a small file's conversion, is paid per run, not per
// file); a worker that crashes or hangs is reported against the file it was on and the rest of
// the run goes to a fresh worker, and a file that fails in a run is converted again by a worker
// of its own, so that its result and its words are exactly those of the file alone. A worker
// writes a fresh name in the batch's hidden staging folder (in the output folder, or in the
// target's own folder when that is on another file system), and the batch
// renames that over the target only when the worker succeeded: every target is whole (old or
// new) or absent, whatever happens to the worker or to the batch. The workers do not wait for
// the disk; the batch makes their files durable a group at a time before it renames them (see
// staged_group.h). Targets not older than their input are skipped unless forced.
//
// The workers speak the protocol of batch_protocol.h. For tests only, the environment variable
// BRAKKA_BATCH_WORKER_PROGRAM names a program the batch starts as its workers instead of
// itself (a stand-in that hangs or crashes on cue); it is read from the environment of whoever
// runs the batch, never from a file or an argument, and the help does not show it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace brakka::host {

struct batch_request {
    std::vector<std::string> inputs;   // folders and files
    std::string output;                // the output folder
    std::string to = "object";         // "object" or "glb"
    unsigned jobs = 0;                 // 0: one per core
    std::vector<std::string> include;  // shell patterns on the relative path; none: every file
    std::vector<std::string> exclude;
    bool force = false;
    double timeout = 60;  // seconds a worker may run
    std::string report;   // JSON file of one record per input; empty: none
    // Given to every worker alike; the workers never see a terminal, so the rest is No.
    bool yes = false;
    bool no = false;
    std::vector<std::string> answers;
    std::string root;
    std::string plugins;
    bool quiet = false;         // -q: of the progress, only failures (the summary stays)
    bool through_host = false;  // the workers convert through the plug-ins
    // For documents (--to glb): the textures folder, or none at all.
    std::string textures;
    bool no_textures = false;
};

// Adds the batch's own options to the convert command, filling the request when parsed, and
// the batch's part of its help.
void add_batch_options(CLI::App& convert, batch_request& request);

// Whether a convert command is a batch: a folder among the inputs, or an output that is an
// existing folder (or ends in a separator).
bool is_batch(const std::vector<std::string>& inputs, const std::string& output);

// The batch's options given on a command that is not a batch, for a usage error; empty if none.
std::string batch_only_options_given(const CLI::App& convert);

// Runs the batch. Exit status 0 when nothing failed, 1 when a file failed or the batch was
// interrupted, 2 when the output folder cannot be made.
int run_batch(const batch_request& request);

// Whether this process is a batch's worker of a run of files (the batch says so in its
// environment).
bool is_batch_run_worker();

// The life of a worker of a run: converts the file of its command line, then each file the
// batch sends on standard input, until the batch closes it; after each file it tells the batch
// on standard error that the file ended, and with what status. `convert(input, output)`
// converts one file as the program started on it alone would, and returns its exit status.
// Returns the worker's exit status.
int run_batch_worker(const std::string& input, const std::string& output,
                     const std::function<int(const std::string& input, const std::string& output)>& convert);

}  // namespace brakka::host
