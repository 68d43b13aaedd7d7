// `brakka convert` over folders: every file the importer reads below the input folders (and
// every file named) becomes an editable object, or a document, at the same relative path below
// the output folder.
//
// Each file is converted by a worker process of its own, the program itself re-executed on
// that one file, so that one file's fault (a crash, a hang, the plug-ins' per-process log and
// file system) cannot touch another's result; at most `jobs` run at once. A worker writes a
// fresh name in the batch's hidden staging folder beside its target, and the batch renames that
// over the target only when the worker succeeded: every target is whole (old or new) or absent, whatever happens to the
// worker or to the batch. Targets not older than their input are skipped unless forced.
#pragma once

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

// Called by the single-file convert and import before they start: the test hook of a worker
// (see the .cpp); does nothing outside a batch's worker.
void batch_worker_test_hook(const std::vector<std::string>& files);

}  // namespace brakka::host
