/*
 * Words the platform layer's record of the last failed write as a sentence for the user, or as an
 * empty string when its error number is zero.
 */
#include "save_failure.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "brakka_desktop.h"

namespace brakka::host {

void forget_save_failure()
{
    platform::forget_failed_write();
}

std::string save_failure_reason(const std::string& target)
{
    platform::failed_write failure = platform::last_failed_write();
    if (failure.system_error == 0)
        return "";
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(target, ec);
    const std::string full = ec ? target : absolute.lexically_normal().string();
    // With target "a.txt" in /w, a recorded "/w/a.txt" or "/w/a.txt.~1" is told as "a.txt";
    // another path, such as a parent folder's, stays as recorded.
    const std::string path = failure.path == full || failure.path.starts_with(full + ".~") ? target : failure.path;
    if (failure.system_error == ENOTDIR)
        return path + " is a file, so nothing can be written below it";
    return "cannot " + failure.operation + " " + path + ": " + std::strerror(failure.system_error);
}

}  // namespace brakka::host
