/*
 * Turns LTX text into sections of name/value items and answers lookups on them. A load runs one
 * parser per file over the raw bytes; an include goes back through load_file and parse, and all
 * these parsers insert into the same section list while sharing one stack of open paths. Lookups
 * are binary searches, so an insert has to go exactly where find_sorted points. Parent items are
 * copied while the header is read, so a parent must be defined before its heirs. A load that fails
 * at any depth empties the whole object.
 */
#include "xr_ini_file.h"

#include <algorithm>
#include <utility>

#include "xr_ascii.h"
#include "xr_file_system.h"
#include "xr_log.h"
#include "xr_reader.h"
#include "xr_types.h"

namespace brakka {

namespace {

// The slash is not among these, so include names separate folders with backslashes. The colon is,
// so "[a:b]" holds a single name.
bool is_name_char(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' || c == '$' ||
           c == '_' || c == '-' || c == '?' || c == ':' || c == '.' || c == '\\';
}

// Must order exactly as the lists are sorted, or lower_bound lands in the wrong place.
template <typename T> bool name_less(const std::unique_ptr<T>& a, std::string_view b)
{
    return ascii_icompare(a->name, b) < 0;
}

// The first element not before name, and whether it has that name.
template <typename T> auto find_sorted(std::vector<std::unique_ptr<T>>& list, std::string_view name, bool& found)
{
    auto it = std::lower_bound(list.begin(), list.end(), name, name_less<T>);
    // lower_bound may stop at a greater name, so equality is tested separately. When nothing
    // matches, the iterator is where an insert keeps the list sorted.
    found = it != list.end() && ascii_iequal((*it)->name, name);
    return it;
}

template <typename T> const T* find_sorted(const std::vector<std::unique_ptr<T>>& list, std::string_view name)
{
    auto it = std::lower_bound(list.begin(), list.end(), name, name_less<T>);
    return it != list.end() && ascii_iequal((*it)->name, name) ? it->get() : nullptr;
}

// An item found here keeps the spelling of its first appearance; callers replace only the value.
xr_ini_file::item& find_or_insert_item(xr_ini_file::section& s, std::string_view name)
{
    bool found;
    auto it = find_sorted(s.items, name, found);
    if (!found) {
        auto fresh = std::make_unique<xr_ini_file::item>();
        fresh->name = name;
        it = s.items.insert(it, std::move(fresh));
    }
    return **it;
}

}  // namespace

// One file's text. Tokens are a character, a line break (the cursor stays on the line feed) or
// the end; spaces, tabs and carriage returns between them are skipped, comments run to the
// line feed.
class xr_ini_file::parser {
public:
    // folder: where includes are found; where: the file's name and extension, for messages.
    parser(xr_ini_file& ini, std::string folder, std::string where, const u8* p, const u8* end,
           std::vector<std::string>& stack)
        : m_ini(ini), m_p(p), m_end(end), m_stack(stack), m_folder(std::move(folder)), m_where(std::move(where))
    {
    }

    // Takes one construct per pass and leaves the token after it in follow. Anything there but a
    // line break or the end makes the rest of the line garbage, which is logged and skipped
    // without failing the load.
    bool run()
    {
        for (;;) {
            int t = next_token();
            if (t == tok_end)
                return true;
            if (t == tok_line) {
                ++m_p;
                ++m_line;
                continue;
            }
            // Starting from t sends a character that no branch takes to the garbage case below,
            // and so too a '#' once a section has begun.
            int follow = t;
            if (t == '[') {
                if (!section_header(follow))
                    return false;
            } else if (is_name_char(t)) {
                if (!item_line(follow))
                    return false;
            } else if (t == '#' && m_current == nullptr) {
                if (!directive(follow))
                    return false;
            }
            if (follow != tok_line && follow != tok_end) {
                log_message("ignoring trailing garbage at %s:%u", m_where.c_str(), m_line);
                while (m_p != m_end && *m_p != '\n')
                    ++m_p;
                if (m_p != m_end) {
                    ++m_p;
                    ++m_line;
                }
            }
        }
    }

private:
    enum : int { tok_line = -1, tok_end = -2 };

    // Bytes come back as 0 to 255, so they cannot collide with the negative tokens. The cursor
    // stays on the returned character; callers step over it.
    int next_token()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\r'))
            ++m_p;
        if (m_p == m_end)
            return tok_end;
        if (*m_p == ';' || (*m_p == '/' && m_end - m_p > 1 && m_p[1] == '/')) {
            while (m_p != m_end && *m_p != '\n')
                ++m_p;
            return m_p == m_end ? tok_end : tok_line;
        }
        if (*m_p == '\n')
            return tok_line;
        return *m_p;
    }

    // A run of name characters and the token after it. False, logged, for a name too long.
    bool read_name(std::string& name, int& follow)
    {
        name.clear();
        follow = next_token();
        if (follow < 0)
            return true;
        const u8* start = m_p;
        while (m_p != m_end && is_name_char(*m_p)) {
            // A name of 255 characters passes; this fires only when a 256th name character
            // follows.
            if (size_t(m_p - start) == max_name) {
                log_message("name too long at %s:%u", m_where.c_str(), m_line);
                return false;
            }
            ++m_p;
        }
        name.assign(start, m_p);
        follow = next_token();
        return true;
    }

    // Text up to a line end, a semicolon or the stop character, without trailing blanks; the
    // result is the token after it.
    int read_text(std::string& text, u8 stop)
    {
        text.clear();
        int t = next_token();
        if (t < 0)
            return t;
        const u8* start = m_p;
        // "//" does not stop the text: "a = b // c" gives the value "b // c", while "a = // c"
        // gives an empty one because next_token sees the comment first.
        while (m_p != m_end && *m_p != '\n' && *m_p != '\r' && *m_p != ';' && *m_p != stop)
            ++m_p;
        const u8* last = m_p;
        while (last != start && (last[-1] == ' ' || last[-1] == '\t'))
            --last;
        text.assign(start, last);
        return next_token();
    }

    bool section_header(int& follow)
    {
        ++m_p;  // '['
        std::string name;
        if (!read_name(name, follow))
            return false;
        if (follow != ']' || name.empty()) {
            log_message("bad section header at %s:%u", m_where.c_str(), m_line);
            return false;
        }
        ++m_p;
        bool found;
        auto it = find_sorted(m_ini.m_sections, name, found);
        // A section name may occur once across the file, its includes and earlier loads, whatever
        // its case.
        if (found) {
            log_message("duplicate section %s at %s:%u", name.c_str(), m_where.c_str(), m_line);
            return false;
        }
        auto fresh = std::make_unique<section>();
        fresh->name = name;
        it = m_ini.m_sections.insert(it, std::move(fresh));
        m_current = it->get();
        section& s = *m_current;

        follow = next_token();
        if (follow != ':')
            return true;
        do {
            ++m_p;  // ':' or ','
            std::string parent_name;
            if (!read_name(parent_name, follow))
                return false;
            const section* parent = find_sorted(m_ini.m_sections, parent_name);
            if (parent == nullptr) {
                log_message("bad section reference '%s' at %s:%u", parent_name.c_str(), m_where.c_str(), m_line);
                // An unknown parent does not fail the load. The section keeps what earlier parents
                // gave it, and parents listed after this one are skipped as trailing garbage.
                break;
            }
            // Inheriting from itself adds nothing (and would copy a list into itself).
            if (parent == &s)
                continue;
            // Later parents win: with "[c]:a,b" and x in both, c starts with b's x, which a line
            // of its own can still replace.
            for (const auto& inherited : parent->items)
                find_or_insert_item(s, inherited->name).value = inherited->value;
        } while (follow == ',');
        return true;
    }

    // Only the first character must be a name character; the rest is free text up to '=', so "a b
    // = 1" names the item "a b". A repeated name overwrites the earlier value.
    bool item_line(int& follow)
    {
        // Each parser starts without a section, so an item straight after an include fails even
        // when the included file defined sections.
        if (m_current == nullptr) {
            log_message("item without section at %s:%u", m_where.c_str(), m_line);
            return false;
        }
        std::string name;
        follow = read_text(name, '=');
        item& it = find_or_insert_item(*m_current, name);
        if (follow == '=') {
            ++m_p;
            std::string value;
            follow = read_text(value, '#');
            it.value = std::move(value);
        } else {
            // A name without '=' gets an empty value, which also blanks an inherited one.
            it.value.clear();
        }
        return true;
    }

    bool directive(int& follow)
    {
        ++m_p;  // '#'
        std::string name;
        if (!read_name(name, follow))
            return false;
        // This comparison is case-sensitive, unlike section and item lookups.
        if (follow != '"' || name != "include") {
            log_message("bad directive %s at %s:%u", name.c_str(), m_where.c_str(), m_line);
            return false;
        }
        ++m_p;
        std::string file;
        if (!read_name(file, follow))
            return false;
        if (follow != '"' || file.empty()) {
            log_message("bad include at %s:%u", m_where.c_str(), m_line);
            return false;
        }
        ++m_p;
        const std::string path = m_folder + file;

        // A file that includes itself, directly or not, would never end; spellings of a path
        // differ, so the depth is bounded as well.
        const std::string key = ascii_lower(path);
        // The stack holds the files being parsed, this one included, so a chain may reach 32 files
        // and an include in the 32nd fails. A finished file is off the stack and may be included
        // again, but any section it defines is then a duplicate.
        if (m_stack.size() >= max_include_depth || std::find(m_stack.begin(), m_stack.end(), key) != m_stack.end()) {
            log_message("recursive include at %s:%u", m_where.c_str(), m_line);
            log_message("can't parse %s", path.c_str());
            return false;
        }
        bool opened = false;
        // opened tells an unreadable file from one that did not parse. Each including level adds
        // its own line, so the log traces the chain outwards.
        if (!m_ini.load_file(path.c_str(), m_stack, opened)) {
            if (opened)
                log_message("can't parse %s", path.c_str());
            else
                log_message("can't include %s", path.c_str());
            return false;
        }
        follow = next_token();
        return true;
    }

    xr_ini_file& m_ini;
    // The bytes are borrowed and must outlive run().
    const u8* m_p;
    const u8* m_end;
    std::vector<std::string>& m_stack;
    std::string m_folder;
    std::string m_where;  // lower-case name and extension, for messages
    unsigned m_line = 1;
    section* m_current = nullptr;  // sections are owned through pointers, so this stays valid
};

xr_ini_file::xr_ini_file() = default;

xr_ini_file::~xr_ini_file() = default;

void xr_ini_file::clear()
{
    m_sections.clear();
}

bool xr_ini_file::load(const char* path)
{
    std::vector<std::string> stack;
    bool opened = false;
    bool ok = xr_guarded_load([&] { return load_file(path, stack, opened); });
    // A file that cannot be opened clears the object just as a parse error does.
    if (!ok)
        clear();
    return ok;
}

bool xr_ini_file::load(const char* path, const void* data, size_t size)
{
    std::vector<std::string> stack;
    bool ok = xr_guarded_load([&] { return parse(path, data, size, stack); });
    if (!ok)
        clear();
    return ok;
}

// The reader holds the bytes until parse returns; names and values are copied out, so no item
// points into it afterwards.
bool xr_ini_file::load_file(const char* path, std::vector<std::string>& stack, bool& opened)
{
    std::unique_ptr<xr_reader> r = xr_file_system::instance().open_reader(path);
    opened = r != nullptr;
    if (!r)
        return false;
    return parse(path, r->data(), r->size(), stack);
}

bool xr_ini_file::parse(const char* path, const void* data, size_t size, std::vector<std::string>& stack)
{
    if (path == nullptr)
        path = "";
    // A path too long to split would send includes to another folder: the load fails (the
    // split says why).
    std::string folder, name, extension;
    if (!xr_file_system::split_path(path, &folder, &name, &extension))
        return false;
    const u8* p = static_cast<const u8*>(data);
    // Lower-cased to match the key that directive() looks for. Pushing here puts the outermost
    // file on the stack too, so an include of it is caught.
    stack.push_back(ascii_lower(path));
    bool ok = parser(*this, std::move(folder), name + extension, p, p + size, stack).run();
    stack.pop_back();
    return ok;
}

const xr_ini_file::section* xr_ini_file::find_section(const char* name) const
{
    // Null is tested first because building a string_view from it is undefined.
    return name != nullptr ? find_sorted(m_sections, name) : nullptr;
}

const xr_ini_file::section& xr_ini_file::get_section(const char* name) const
{
    const section* s = find_section(name);
    if (s == nullptr) {
        log_message("can't find section %s", name != nullptr ? name : "");
        // Does not return, so the dereference below never sees null.
        unexpected_path();
    }
    return *s;
}

const xr_ini_file::item& xr_ini_file::get_item(const char* section_name, const char* name) const
{
    const section& s = get_section(section_name);
    const item* it = name != nullptr ? find_sorted(s.items, name) : nullptr;
    if (it == nullptr) {
        // section_name cannot be null here, since get_section would not have returned.
        log_message("can't find item %s in section %s", name != nullptr ? name : "", section_name);
        unexpected_path();
    }
    return *it;
}

bool xr_ini_file::section_exist(const char* name) const
{
    return find_section(name) != nullptr;
}

// A missing section or a null name is no fault here, so optional items can be tested before
// calling a getter that requires them.
bool xr_ini_file::line_exist(const char* section_name, const char* name) const
{
    const section* s = find_section(section_name);
    return s != nullptr && name != nullptr && find_sorted(s->items, name) != nullptr;
}

size_t xr_ini_file::item_count(const char* section_name) const
{
    return get_section(section_name).items.size();
}

// The pointer survives later successful loads, which add sections without touching existing ones.
// It dies with clear(), a failed load or the object.
const char* xr_ini_file::get_string(const char* section_name, const char* name) const
{
    return get_item(section_name, name).value.c_str();
}

// Any other value reads as false without a message, "01" and the empty value included.
bool xr_ini_file::get_bool(const char* section_name, const char* name) const
{
    const std::string& v = get_item(section_name, name).value;
    return ascii_iequal(v, "true") || ascii_iequal(v, "on") || ascii_iequal(v, "yes") || v == "1";
}

// Only the index may be out of range; a missing section still fires unexpected_path.
bool xr_ini_file::item_at(const char* section_name, size_t index, const char** name, const char** value) const
{
    const section& s = get_section(section_name);
    if (index >= s.items.size())
        return false;
    if (name != nullptr)
        *name = s.items[index]->name.c_str();
    if (value != nullptr)
        *value = s.items[index]->value.c_str();
    return true;
}

}  // namespace brakka
