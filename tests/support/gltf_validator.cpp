/*
 * Runs the glTF validator script under node and reads the error and warning counts out of its
 * printed report. Each early return in validate_gltf leaves ran false and puts the reason in
 * problem; ran turns true only once both counts have been read.
 */
#include "gltf_validator.h"

#include <cstdlib>
#include <filesystem>

#include "run_program.h"

namespace brakka {

namespace {

// Searches the text for the first "key": and reads the number after it, or gives -1 if the key is
// absent. The 3 skips two quotes and the colon; atoi skips any space.
int count_of(const std::string& report, const std::string& key)
{
    size_t at = report.find("\"" + key + "\":");
    if (at == std::string::npos)
        return -1;
    return std::atoi(report.c_str() + at + key.size() + 3);
}

}  // namespace

validator_report validate_gltf(const std::string& path)
{
    validator_report r;
    const std::string node = BRAKKA_NODE;
    const std::string modules = BRAKKA_GLTF_VALIDATOR_MODULES;
    std::error_code ec;
    // The error_code overload returns false on a failed lookup instead of throwing.
    if (node.empty() || !std::filesystem::exists(node, ec)) {
        r.problem = "node is not installed: run scripts/setup.sh (it installs nodejs and npm), then cmake again";
        return r;
    }
    if (!std::filesystem::exists(modules + "/gltf-validator/package.json", ec)) {
        r.problem = "the glTF validator is not installed in " + modules + ": run scripts/setup.sh";
        return r;
    }
    run_result run =
        run_program(node, {BRAKKA_VALIDATE_SCRIPT, modules, path}, std::filesystem::path(path).parent_path().string());
    r.text = run.out + run.err;
    // Status 1 still goes on to the counts; any other non-zero status means there is no report to
    // read.
    if (run.status != 0 && run.status != 1) {
        r.problem = "the validator did not run: " + run.err;
        return r;
    }
    r.errors = count_of(run.out, "numErrors");
    r.warnings = count_of(run.out, "numWarnings");
    if (r.errors < 0 || r.warnings < 0) {
        r.problem = "the validator's report was not understood: " + r.text;
        return r;
    }
    r.ran = true;
    return r;
}

bool validator_required()
{
    const char* ci = std::getenv("CI");
    // Unset, empty, "0" and "false" mean not required. The comparison is exact, so "False" counts
    // as set.
    return ci && *ci && std::string(ci) != "0" && std::string(ci) != "false";
}

}  // namespace brakka
