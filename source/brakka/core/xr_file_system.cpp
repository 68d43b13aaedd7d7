/*
 * Turns alias names into folders and opens, creates and replaces files through Win32 calls.
 * initialize fills the alias list, either from a text file or with one root alias, and every call
 * that takes an alias and a name first joins them in resolve_path and then runs its plain path
 * form. Reading copies small files to the heap and maps larger ones. Writing goes through
 * create_for_writing, which makes missing folders on demand. In read-only mode the writing calls
 * log the path and report success without touching the disk, unless told to ignore that mode.
 */
#include "xr_file_system.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "windows.h"
#include "xr_ascii.h"
#include "xr_log.h"
#include "xr_reader.h"
#include "xr_writer.h"

namespace brakka {

namespace {

// The bound is exclusive: a file of exactly 4294967296 bytes is refused, so an accepted size
// always fits in 32 bits.
constexpr u64 max_file_size = u64(1) << 32;

bool is_space_or_tab(u8 c)
{
    return c == ' ' || c == '\t';
}

// Tested only on the first byte of a line: a line that begins with a blank is skipped whole, even
// if an alias follows the blank.
bool is_whitespace(u8 c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool is_alias_name_char(u8 c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// One line of the alias file, read from its first byte; the cursor stays within the line.
class alias_line_parser {
public:
    // p must point at the opening dollar sign, before end, because parse steps over that byte
    // without looking at it. The bytes are not copied, so they must outlive the parser.
    alias_line_parser(const u8* p, const u8* end) : m_p(p), m_end(end) {}

    // "$name$ = field | field | root | add | third | fourth"; false on a syntax error.
    bool parse(std::string& name, std::string values[4])
    {
        const u8* start = m_p;
        ++m_p;  // the opening dollar sign
        while (m_p != m_end && is_alias_name_char(*m_p))
            ++m_p;
        // At least one name character is required: for "$$" the cursor stands at start + 1 and the
        // line is refused.
        if (m_p == start + 1 || m_p == m_end || *m_p != '$')
            return false;
        ++m_p;
        // The name keeps both dollar signs, so lookups must spell them too, as in "$fs_root$".
        name.assign(start, m_p);

        while (m_p != m_end && is_space_or_tab(*m_p))
            ++m_p;
        if (m_p == m_end || *m_p != '=')
            return false;
        ++m_p;

        // The two leading fields are not used, but each must end directly in its bar.
        std::string ignored;
        for (int i = 0; i != 2; ++i) {
            if (!read_field(ignored))
                return false;
            ++m_p;
        }
        // A field without a bar directly after it is the last one taken, and the values behind it
        // stay as the caller passed them, which is empty. Text after a fourth bar is ignored.
        for (int i = 0; i != 4; ++i) {
            bool bar = read_field(values[i]);
            if (i == 3 || !bar)
                break;
            ++m_p;
            if (m_p == m_end)
                break;
        }
        return true;
    }

private:
    // Skips spaces and tabs, takes the text up to a bar, CR, LF or the end and trims spaces and
    // tabs at its end. True when the text is followed directly by a bar, which is then at the
    // cursor.
    bool read_field(std::string& text)
    {
        while (m_p != m_end && is_space_or_tab(*m_p))
            ++m_p;
        const u8* start = m_p;
        while (m_p != m_end && *m_p != '|' && *m_p != '\r' && *m_p != '\n')
            ++m_p;
        const u8* stop = m_p;
        while (stop != start && is_space_or_tab(stop[-1]))
            --stop;
        text.assign(start, stop);
        // stop differs from the cursor when blanks were trimmed, so "true|" gives true but "true
        // |" gives false, although both yield the text "true".
        return m_p != m_end && *m_p == '|' && stop == m_p;
    }

    const u8* m_p;
    const u8* m_end;
};

}  // namespace

xr_file_system& xr_file_system::instance()
{
    // Built on the first call and shared by all callers; the language makes this first
    // construction happen once even with several threads.
    static xr_file_system fs;
    return fs;
}

xr_file_system::xr_file_system() = default;

xr_file_system::~xr_file_system() = default;

void xr_file_system::reset()
{
    // This destroys the aliases, so pointers from find_alias or add_alias must not be used
    // afterwards.
    m_aliases.clear();
    m_flags = 0;
}

bool xr_file_system::initialize(const char* alias_file, u32 flags)
{
    // Whatever an earlier attempt left is replaced, so a second call cannot see stale aliases.
    m_aliases.clear();
    // Without an alias file the root alias has an empty path, so a name resolved against it is
    // used as given.
    if (alias_file == nullptr || *alias_file == '\0') {
        add_alias("$fs_root$", "", "");
    } else {
        // Split first: with a cut folder every alias would point somewhere else.
        std::string folder;
        if (!split_path(alias_file, &folder))
            return false;
        std::unique_ptr<xr_reader> r = open_reader(alias_file);
        // On this return the alias list is empty, but the flags keep their earlier value.
        if (!r)
            return false;
        // Added before parsing so that lines of the file can name it as their root. A line that
        // defines it again counts as a duplicate and fails the whole file.
        add_alias("$fs_root$", folder.c_str(), "");
        // The result is not needed here: a failed parse empties the list, the root alias included,
        // and the last line of this method reports that as false.
        parse_alias_file(r->data(), r->size());
    }
    m_flags = flags;
    return !m_aliases.empty();
}

// The first byte decides what a line is: '$' starts an alias, ';' or whitespace makes it ignored,
// and anything else is an error. One bad line drops all aliases, so callers never see half a file.
// Empty data is accepted.
bool xr_file_system::parse_alias_file(const void* data, size_t size)
{
    const u8* p = static_cast<const u8*>(data);
    const u8* end = p + size;
    unsigned line = 1;
    while (p != end) {
        const u8 c = *p;
        bool ok = true;
        if (c == '$') {
            std::string name;
            std::string values[4];
            // define_alias gives null for a name already taken, which makes a duplicate alias an
            // error of its line.
            ok = alias_line_parser(p, end).parse(name, values) &&
                 define_alias(name, values[0], values[1], values[2], values[3]) != nullptr;
        } else if (c != ';' && !is_whitespace(c)) {
            ok = false;
        }
        if (!ok) {
            log_message("can't parse line %u", line);
            m_aliases.clear();
            return false;
        }
        // The rest of the line is ignored, whatever it holds.
        while (p != end && *p != '\n')
            ++p;
        if (p != end) {
            ++p;
            ++line;
        }
    }
    return true;
}

const xr_path_alias* xr_file_system::add_alias(const char* name, const char* root, const char* add, const char* third,
                                               const char* fourth)
{
    if (name == nullptr)
        return nullptr;
    // A string_view must not be built from a null pointer, so null becomes empty text.
    auto text = [](const char* s) { return s != nullptr ? std::string_view(s) : std::string_view(); };
    return define_alias(name, text(root), text(add), text(third), text(fourth));
}

// The root is either the name of an alias defined earlier, whose path is then the base, or a
// literal folder. With "$fs_root$" at "c:\game\", root "$fs_root$" and add "data" give
// "c:\game\data\". Since only earlier aliases are found, the order of definitions matters and no
// cycle can arise. A taken name gives null and leaves the first definition unchanged.
const xr_path_alias* xr_file_system::define_alias(std::string_view name, std::string_view root, std::string_view add,
                                                  std::string_view third, std::string_view fourth)
{
    if (find(name) != nullptr)
        return nullptr;
    std::string path;
    if (const xr_path_alias* base = find(root)) {
        path = base->path;
    } else {
        path = root;
        if (!path.empty() && path.back() != '\\')
            path += '\\';
    }
    path += add;
    // A path that is not empty must end in a backslash, because resolve_path appends names without
    // adding one.
    if (!path.empty() && path.back() != '\\')
        path += '\\';

    auto alias = std::make_unique<xr_path_alias>();
    alias->name = name;
    alias->path = std::move(path);
    alias->third = third;
    alias->fourth = fourth;
    // Each alias is its own heap object, so the returned pointer stays valid while the list grows,
    // until it is cleared.
    m_aliases.push_back(std::move(alias));
    return m_aliases.back().get();
}

const xr_path_alias* xr_file_system::find(std::string_view name) const
{
    for (const auto& alias : m_aliases) {
        // The comparison is exact, so letter case matters here, unlike in Windows paths.
        if (alias->name == name)
            return alias.get();
    }
    return nullptr;
}

const xr_path_alias* xr_file_system::find_alias(const char* name) const
{
    return name != nullptr ? find(name) : nullptr;
}

// Joins by plain appending, with no check or clean-up of name. A null name gives the folder
// itself; an unknown alias leaves path untouched.
bool xr_file_system::resolve_path(const char* alias, const char* name, std::string& path) const
{
    const xr_path_alias* a = find_alias(alias);
    if (a == nullptr)
        return false;
    path = a->path;
    if (name != nullptr)
        path += name;
    return true;
}

std::unique_ptr<xr_reader> xr_file_system::open_reader(const char* path) const
{
    if (path == nullptr)
        return nullptr;
    // Sharing is for reading only: the open fails while another handle has write access, and no
    // one can open the file for writing while this handle lives.
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    LARGE_INTEGER file_size;
    if (!GetFileSizeEx(file, &file_size) || file_size.QuadPart < 0 || u64(file_size.QuadPart) >= max_file_size) {
        CloseHandle(file);
        return nullptr;
    }
    const size_t size = size_t(file_size.QuadPart);
    SYSTEM_INFO info;
    GetSystemInfo(&info);

    // Small files are read whole instead of mapped. Empty files must take this branch too, since
    // Windows cannot map a file of zero length; they give a reader with a null buffer and size 0.
    if (size < info.dwAllocationGranularity) {
        u8* buffer = nullptr;
        if (size != 0) {
            buffer = static_cast<u8*>(std::malloc(size));
            DWORD read = 0;
            // A short read counts as a failure, so a reader never covers bytes that were not
            // filled.
            if (buffer == nullptr || !ReadFile(file, buffer, DWORD(size), &read, nullptr) || read != size) {
                std::free(buffer);
                CloseHandle(file);
                return nullptr;
            }
        }
        CloseHandle(file);
        return std::make_unique<xr_temp_reader>(buffer, size);
    }

    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, DWORD(u64(size) >> 32), DWORD(size), nullptr);
    if (mapping == nullptr || mapping == INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return nullptr;
    }
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
    if (view == nullptr) {
        CloseHandle(mapping);
        CloseHandle(file);
        return nullptr;
    }
    // From here the reader holds both handles and the view; this function releases them only on
    // its failure paths.
    return std::make_unique<xr_mmap_reader_win32>(file, mapping, view, size);
}

std::unique_ptr<xr_reader> xr_file_system::open_reader(const char* alias, const char* name) const
{
    std::string path;
    if (!resolve_path(alias, name, path))
        return nullptr;
    return open_reader(path.c_str());
}

// disposition chooses what happens to an existing file: CREATE_ALWAYS empties it, CREATE_NEW
// fails. On failure the thread's last error is meaningful, and write_file depends on it to tell a
// taken name from other errors.
void* xr_file_system::create_for_writing(const char* path, u32 disposition, bool ignore_ro) const
{
    // The creation is tried once more after making the folders, never in a loop.
    for (int attempt = 0;; ++attempt) {
        HANDLE file =
            CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        if (attempt != 0 || GetLastError() != ERROR_PATH_NOT_FOUND)
            return INVALID_HANDLE_VALUE;
        // Saved because making the folders changes the last error; it is put back below so that
        // the caller sees why the file itself could not be created.
        const DWORD error = GetLastError();
        std::string folder;
        if (!split_path(path, &folder) || folder.empty() || !create_folders(folder.c_str(), ignore_ro)) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
    }
}

// In read-only mode the caller gets a writer that stands in for the file, so its code runs
// unchanged. Otherwise an existing file is emptied at once; use write_file where the old content
// must survive a failure.
std::unique_ptr<xr_writer> xr_file_system::open_writer(const char* path, bool ignore_ro) const
{
    if (path == nullptr)
        return nullptr;
    if (read_only() && !ignore_ro) {
        log_message("fs_ro: writing %s", path);
        return std::make_unique<xr_fake_writer>();
    }
    HANDLE file = create_for_writing(path, CREATE_ALWAYS, ignore_ro);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<xr_file_writer_win32>(file);
}

bool xr_file_system::write_file(const char* path, const void* data, size_t size) const
{
    return write_file(path, [&](xr_writer& w) { w.write_raw(data, size); });
}

// Writes a temporary file in the target's own folder and then renames it over the target, so the
// target changes in one step. In read-only mode fill is not called at all.
bool xr_file_system::write_file(const char* path, const std::function<void(xr_writer&)>& fill) const
{
    if (path == nullptr || *path == '\0')
        return false;
    if (read_only()) {
        log_message("fs_ro: writing %s", path);
        return true;
    }
    // A fresh name beside the target: never an existing file of the user's. It carries the
    // process id, so that a later run can tell what a killed one left from what a running one
    // is writing.
    const std::string stem = std::string(path) + ".~" + std::to_string(GetCurrentProcessId()) + "-";
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    // Only a taken name moves on to the next number; any other error ends the attempt. For "a.skl"
    // and process 1234 the names run from "a.skl.~1234-0.tmp" to "a.skl.~1234-63.tmp".
    for (unsigned i = 0; i != 64 && file == INVALID_HANDLE_VALUE; ++i) {
        temp = stem + std::to_string(i) + ".tmp";
        file = create_for_writing(temp.c_str(), CREATE_NEW, false);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok;
    try {
        // The handle does not share deletion, so Windows refuses to rename or delete the file
        // while it is open. The writer therefore lives inside the try block and is gone before the
        // rename below and before the deletion in the handler.
        xr_file_writer_win32 w(file);
        {
            xr_buffered_writer buffered(w);
            fill(buffered);
            // Must come before w.failed() is asked, or an error in writing the last buffered bytes
            // would go unnoticed.
            buffered.flush();
        }
        // Forces the data to the disk before the rename, so that a power loss cannot leave the
        // target's name on incomplete content.
        ok = !w.failed() && FlushFileBuffers(file);
    } catch (...) {
        // A saver that gives up leaves no half-written file behind either.
        DeleteFileA(temp.c_str());
        throw;
    }
    ok = ok && MoveFileExA(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileA(temp.c_str());
    return ok;
}

bool xr_file_system::write_file(const char* alias, const char* name, const std::function<void(xr_writer&)>& fill) const
{
    std::string path;
    // The alias is resolved first, so an unknown one fails even in read-only mode.
    if (!resolve_path(alias, name, path))
        return false;
    return write_file(path.c_str(), fill);
}

bool xr_file_system::write_file(const char* alias, const char* name, const void* data, size_t size) const
{
    std::string path;
    if (!resolve_path(alias, name, path))
        return false;
    return write_file(path.c_str(), data, size);
}

std::unique_ptr<xr_writer> xr_file_system::open_writer(const char* alias, const char* name) const
{
    std::string path;
    if (!resolve_path(alias, name, path))
        return nullptr;
    return open_writer(path.c_str(), false);
}

bool xr_file_system::create_path(const char* path) const
{
    return create_folders(path, false);
}

// Makes each missing folder from the root downwards, then the whole path. For "c:\a\b" the loop
// makes "c:\a" and the call after it makes "c:\a\b". With a trailing separator the loop has
// already made the last folder, and the final call finds it existing.
bool xr_file_system::create_folders(const char* path, bool ignore_ro) const
{
    if (path == nullptr)
        return false;
    if (read_only() && !ignore_ro) {
        log_message("fs_ro: creating path %s", path);
        return true;
    }
    const std::string copy(path);
    for (size_t i = 0; i != copy.size(); ++i) {
        if (!is_separator(copy[i]))
            continue;
        // The root, a drive ("C:") and the empty element between two separators are there.
        if (i == 0 || is_separator(copy[i - 1]) || (i == 2 && copy[1] == ':'))
            continue;
        const std::string prefix = copy.substr(0, i);
        DWORD attributes = GetFileAttributesA(prefix.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                return false;
            continue;
        }
        // Another process may make the folder between the test above and this call, so finding it
        // there now is no failure.
        if (!CreateDirectoryA(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    if (CreateDirectoryA(copy.c_str(), nullptr))
        return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    // Something of that name exists: success only when it is a folder.
    DWORD attributes = GetFileAttributesA(copy.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Works on the text alone and never asks the disk. "C:\Data\Model.v2.OGF" gives "c:\data\",
// "model.v2" and ".ogf": the folder keeps its drive and last separator, the extension its dot.
// Results are in lower case, null pointers skip a part, and a null path splits into empty parts.
bool xr_file_system::split_path(const char* path, std::string* folder, std::string* name, std::string* extension)
{
    const std::string_view s = path != nullptr ? path : "";
    size_t pos = 0;
    std::string_view drive;
    if (s.size() >= 2 && s[1] == ':') {
        drive = s.substr(0, 2);
        pos = 2;
    }
    size_t last_separator = std::string_view::npos;
    for (size_t i = pos; i != s.size(); ++i) {
        if (is_separator(s[i]))
            last_separator = i;
    }
    std::string_view directory;
    if (last_separator != std::string_view::npos) {
        directory = s.substr(pos, last_separator + 1 - pos);
        pos = last_separator + 1;
    }
    const std::string_view rest = s.substr(pos);
    // Searched only behind the last separator, so a dot in a folder name does not count. A name
    // such as ".ogf" is all extension and has an empty name.
    const size_t dot = rest.rfind('.');
    const std::string_view file_name = dot == std::string_view::npos ? rest : rest.substr(0, dot);
    const std::string_view file_extension = dot == std::string_view::npos ? std::string_view() : rest.substr(dot);

    // The drive is at most two characters by its form; the other parts are checked when asked.
    const struct {
        const std::string* out;
        std::string_view part;
        const char* what;
    } parts[] = {{folder, directory, "folder"}, {name, file_name, "name"}, {extension, file_extension, "extension"}};
    // All requested parts are checked before any is stored, so on failure the outputs are empty,
    // never a mix of old and new text.
    for (const auto& p : parts) {
        if (p.out != nullptr && p.part.size() > max_path_part) {
            log_message("can't split the path %s: its %s has %zu characters, more than the limit of %zu; "
                        "use a shorter path",
                        path, p.what, p.part.size(), max_path_part);
            for (std::string* out : {folder, name, extension}) {
                if (out != nullptr)
                    out->clear();
            }
            return false;
        }
    }
    if (folder != nullptr)
        *folder = ascii_lower(drive) + ascii_lower(directory);
    if (name != nullptr)
        *name = ascii_lower(file_name);
    if (extension != nullptr)
        *extension = ascii_lower(file_extension);
    return true;
}

}  // namespace brakka
