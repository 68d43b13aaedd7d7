// The Khronos glTF validator (npm package gltf-validator, installed by scripts/setup.sh into
// the build folder) run on a document file through tools/validate_gltf.js.
#pragma once

#include <string>

namespace brakka {

struct validator_report {
    bool ran = false;  // false: node or the validator is missing, `problem` says what to do
    std::string problem;
    int errors = -1;
    int warnings = -1;
    std::string text;  // the whole report, for a failing test's message
};

validator_report validate_gltf(const std::string& path);

// Whether a missing validator fails a test (CI set in the environment) or only skips it.
bool validator_required();

}  // namespace brakka
