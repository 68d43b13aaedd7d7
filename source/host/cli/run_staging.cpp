#include "run_staging.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "batch_protocol.h"
#include "brakka_desktop.h"

namespace fs = std::filesystem;

namespace brakka::host {

namespace {

constexpr std::string_view staging_prefix = ".brakka-staging-";

// A process id written in decimal, nothing else.
std::optional<pid_t> process_id(std::string_view digits)
{
    if (digits.empty() || digits.size() > 9)
        return std::nullopt;
    pid_t id = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        id = id * 10 + (c - '0');
    }
    return id > 0 ? std::optional<pid_t>(id) : std::nullopt;
}

// A process that is gone: not ours, and the system knows no process of that id (one we may not
// signal exists).
bool gone(pid_t id)
{
    return id != getpid() && ::kill(id, 0) != 0 && errno == ESRCH;
}

// The process of a litter name, if the name is one: "<x>.~<id>-<n>.tmp" or "<x>.~batch<id>.<ext>".
std::optional<pid_t> litter_owner(std::string_view name)
{
    size_t mark = name.rfind(".~");
    if (mark == std::string_view::npos || mark == 0)
        return std::nullopt;
    std::string_view rest = name.substr(mark + 2);
    if (rest.ends_with(".tmp")) {
        rest.remove_suffix(4);
        size_t dash = rest.find('-');
        std::string_view counter = dash == std::string_view::npos ? std::string_view() : rest.substr(dash + 1);
        if (counter.empty() || counter.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        return process_id(rest.substr(0, dash));
    }
    if (!rest.starts_with("batch"))
        return std::nullopt;
    rest.remove_prefix(5);
    return process_id(rest.substr(0, rest.find('.')));
}

}  // namespace

std::string staging_folder_name()
{
    return std::string(staging_prefix) + std::to_string(getpid());
}

bool is_staging_folder_name(const std::string& name)
{
    return name.starts_with(staging_prefix) && process_id(std::string_view(name).substr(staging_prefix.size()));
}

void remove_stale_staging(const fs::path& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code entry_ec;
        if (is_staging_folder_name(name)) {
            if (it->is_directory(entry_ec) && gone(*process_id(std::string_view(name).substr(staging_prefix.size()))))
                fs::remove_all(it->path(), entry_ec);
            continue;
        }
        std::optional<pid_t> owner = litter_owner(name);
        if (owner && gone(*owner) && it->is_regular_file(entry_ec))
            fs::remove(it->path(), entry_ec);
    }
}

void stage_for_batch(const std::string& output)
{
    // The batch is this worker's parent and names its staging folder after itself (the worker
    // writes in a folder of its own inside it): a user's own output, or a worker left behind by
    // a batch that is gone, is synced as always.
    std::error_code ec;
    fs::path staged = fs::absolute(output, ec).lexically_normal();
    bool staged_by_parent = std::getenv(worker_variable) != nullptr && !ec &&
                            staged.parent_path().parent_path().filename().string() ==
                                std::string(staging_prefix) + std::to_string(getppid());
    platform::set_staging_folder(staged_by_parent ? staged.parent_path().string() : std::string());
}

}  // namespace brakka::host
