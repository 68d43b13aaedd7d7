// The desktop: who answers the dialogs, message boxes and shell calls that the plug-ins make.
//
// Neither the host's windows nor the Windows shell exist on these machines. The platform layer
// hands every such call to the installed desktop. Texts reach it as the plug-in's bytes
// (Windows-1251 for the Russian questions); a desktop that shows them converts them itself.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

namespace brakka::platform {

struct file_filter {
    std::string text;     // "X-Ray objects (*.ogf;*.dm)"
    std::string pattern;  // "*.ogf;*.dm"
};

struct file_dialog_request {
    bool save = false;  // the save dialog rather than the open dialog
    std::vector<file_filter> filters;
    unsigned filter_index = 1;   // preselected filter, counted from 1
    std::string initial_folder;  // empty: the dialog's own default
    std::string initial_name;    // what the file buffer held
    DWORD flags = 0;             // OFN_ options
};

struct file_dialog_answer {
    std::string path;           // the chosen path, as typed
    unsigned filter_index = 1;  // the filter active when the user confirmed, counted from 1
};

class BRAKKA_PLATFORM_API desktop {
public:
    virtual ~desktop();
    // Returns IDOK, IDYES or IDNO (or IDCANCEL) as the user answered.
    virtual int message_box(const char* text, const char* caption, UINT type) = 0;
    // False when the user cancels.
    virtual bool file_dialog(const file_dialog_request& request, file_dialog_answer& answer) = 0;
    virtual void shell_execute(const char* operation, const char* file) = 0;
};

// Never blocks: dialogs cancel, message boxes answer No (OK where that is the only button),
// the shell does nothing.
class BRAKKA_PLATFORM_API default_desktop : public desktop {
public:
    int message_box(const char* text, const char* caption, UINT type) override;
    bool file_dialog(const file_dialog_request& request, file_dialog_answer& answer) override;
    void shell_execute(const char* operation, const char* file) override;
};

// The console: what the plug-ins' logs write to the standard error stream. A listener that is
// installed receives every line (without its line feed) in place of the stream, and decides
// what of it reaches the terminal; the log files are not touched.
class BRAKKA_PLATFORM_API console_listener {
public:
    virtual ~console_listener();
    virtual void console_line(const std::string& line) = 0;
};

// Installs a listener (not owned); null gives the stream back its lines. Not for several
// threads at once.
BRAKKA_PLATFORM_API void set_console_listener(console_listener* listener);

// Installs a desktop (not owned); null restores the default one. Returns the previous desktop.
BRAKKA_PLATFORM_API desktop* set_desktop(desktop* d);
BRAKKA_PLATFORM_API desktop& current_desktop();

// The path that GetModuleFileNameA reports for the main module. Empty: the running program's own.
BRAKKA_PLATFORM_API void set_main_module_path(const std::string& path);

// A disk that fills: from now on WriteFile writes at most this many more bytes in all and then
// fails with ERROR_DISK_FULL, as a full disk does. Negative: no limit (the default). For tests.
BRAKKA_PLATFORM_API void set_disk_space(long long bytes);

// A batch's staging folder (a POSIX path, as the batch named it): what is written into it is
// not a target yet, and the batch makes it durable itself, many files at once, before it
// renames them into place. So for files in that folder (not below it) FlushFileBuffers only
// starts their writing to the disk and MOVEFILE_WRITE_THROUGH does not wait for it, and their
// names are matched exactly (the batch gives them, and no other name ever lands there). Empty:
// none (the default), every save is on the disk before it returns. Not for several threads at
// once.
BRAKKA_PLATFORM_API void set_staging_folder(const std::string& folder);
// Whether a file of this POSIX path is in the staging folder.
BRAKKA_PLATFORM_API bool is_staged_file(const std::string& path);
// What a save does to the file it wrote (open as `fd`, at this POSIX path) before it renames it
// into place: syncs it, or for a staged file starts its writing and leaves the wait to the
// batch. Returns 0, or the errno of the failed sync. FlushFileBuffers is this; a writer of its
// own (not through the Windows calls) calls it too.
BRAKKA_PLATFORM_API int sync_saved_file(int fd, const std::string& path);
// For a file being written (open as `fd`): adds `written` bytes to `unstarted`, the bytes
// written since the disk was last started on it, and once they reach two megabytes starts the
// disk on all of the file that waits for it, so that the sync that ends a save waits for the
// last of it rather than for the whole file. WriteFile does this for every file; a writer of
// its own calls it too. Nothing is waited for here, and a file the call does not apply to (a
// pipe, a device) is written as before.
BRAKKA_PLATFORM_API void start_writing_back(int fd, uint64_t& unstarted, size_t written);

// The last file creation, write, flush, rename or folder creation that failed on this thread,
// with the system's reason: the plug-ins say only that a save failed, the program can say why.
struct failed_write {
    std::string operation;  // "create", "write", "flush", "rename", "create the folder"
    std::string path;       // the path as the system saw it
    int system_error = 0;   // the errno value; 0 when nothing failed since the last forget
};
BRAKKA_PLATFORM_API failed_write last_failed_write();
BRAKKA_PLATFORM_API void forget_failed_write();

}  // namespace brakka::platform
