// Why a save failed, in the system's words: the platform layer records the failed create, write,
// flush or rename below the libraries, which themselves say only that the save failed.
#pragma once

#include <string>

namespace brakka::host {

// Forgets the last failure, before a save.
void forget_save_failure();

// The reason of the failure recorded since, for a save to `target`: "cannot create T: No space
// left on device", "F is a file, so nothing can be written below it"; a temporary name beside
// the target is told as the target. Empty when nothing failed.
std::string save_failure_reason(const std::string& target);

}  // namespace brakka::host
