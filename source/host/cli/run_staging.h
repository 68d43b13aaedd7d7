// What a run stages before its files are whole, and how a later run tells what a killed run
// left from what a running one is still writing.
//
// A batch stages its targets in a hidden folder of its own in the output folder (and in a
// target's folder when that is on another file system),
// `.brakka-staging-<process id>/<worker slot>/`, which no input walk enters; the atomic saves of the library
// and of documents write `<target>.~<process id>-<n>.tmp` beside their target. A name whose
// process no longer exists is litter: a run removes it from the folders it writes.
#pragma once

#include <filesystem>
#include <string>

namespace brakka::host {

// This run's staging folder's name (not a path): ".brakka-staging-<our process id>".
std::string staging_folder_name();

// Whether a folder's name is a staging folder's, of any run: an input walk skips it.
bool is_staging_folder_name(const std::string& name);

// Removes from `folder` (not below it) what runs that no longer exist left: staging folders,
// temporary save names, and the staging names that batches used to put beside their targets
// (`NAME.~batch<process id>.EXT`). Names of this run or of a running process stay; errors are
// ignored (the litter stays, as it would have).
void remove_stale_staging(const std::filesystem::path& folder);

// In a batch's worker, before each file: when `output` is a name in a worker's folder of the
// staging folder of the batch that started this process, its save leaves the sync to the batch (which makes the
// staged files durable in groups before it renames them into place); otherwise, and for any
// other program, every save syncs as always.
void stage_for_batch(const std::string& output);

}  // namespace brakka::host
