/*
 * Turns the diffuse texture paths of a model's materials into PNG images for a document. A path is
 * first cut down to the game's name, which is then split into elements and followed through the
 * folder one directory entry at a time. That search yields one name and file per material, in
 * material order. The loader takes that list, reads, decodes and encodes each distinct name once,
 * and records image indexes by the same positions. Lookup failures travel as empty strings, and
 * decoding failures become warnings, so one bad texture does not stop the rest.
 */
#include "game_textures.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <sstream>

#include "ascii_case.h"
#include "cp1251.h"
#include "dds_image.h"
#include "png_image.h"

namespace brakka::host {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view folder_prefix = "textures\\";
constexpr std::string_view texture_extension = ".dds";

// The views point into path, so its text must outlive them. Empty and "." elements are dropped, so
// `a\.\b//c` gives a, b, c; ".." is kept for the caller to judge.
std::vector<std::string_view> elements_of(std::string_view path)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    // A path ending in a separator brings start to path.size() for one last pass, whose empty
    // element is dropped; end + 1 then passes the size and ends the loop.
    while (start <= path.size()) {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start && path.substr(start, end - start) != ".")
            out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Whether the name stays below the folder it is looked up in.
bool stays_below(std::string_view name)
{
    if (name.empty() || name.front() == '\\' || name.front() == '/' || name.find(':') != std::string_view::npos)
        return false;
    for (std::string_view e : elements_of(name))
        if (e == "..")
            return false;
    return true;
}

// The entry of a folder named element: exactly, else the first ignoring case in byte order.
bool find_entry(const fs::path& folder, std::string_view element, fs::path& found)
{
    std::error_code ec;
    fs::path exact = folder / element;
    if (fs::exists(exact, ec)) {
        found = exact;
        return true;
    }
    std::string best;
    // Directory order is unspecified, so the whole folder is scanned and the smallest match kept:
    // for "act", "ACT" wins over "Act" whichever comes first. A folder that cannot be opened ends
    // the loop at once.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (ascii_iequal(name, element) && (best.empty() || name < best))
            best = std::move(name);
    }
    if (best.empty())
        return false;
    found = folder / best;
    return true;
}

// Follows the elements below start: every one but the last a folder; the last a folder or a
// regular file as asked.
std::string walk(fs::path start, const std::vector<std::string>& elements, bool last_is_folder)
{
    std::error_code ec;
    fs::path at = std::move(start);
    for (size_t i = 0; i != elements.size(); ++i) {
        fs::path next;
        if (!find_entry(at, elements[i], next))
            return "";
        // For act, act_body.dds with last_is_folder false, the first must be a directory and the
        // second a regular file.
        bool folder = i + 1 != elements.size() || last_is_folder;
        if (folder ? !fs::is_directory(next, ec) : !fs::is_regular_file(next, ec))
            return "";
        at = std::move(next);
    }
    return at.string();
}

bool read_file(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // An empty file sets the fail bit on content, not on in, so it counts as read and gives empty
    // bytes.
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return false;
    bytes = std::move(content).str();
    return true;
}

}  // namespace

std::string game_texture_name(std::string_view diffuse_texture)
{
    std::string_view name = diffuse_texture;
    // The first folder named textures, in any case (an alias file may spell it Textures).
    for (size_t at = 0; at + folder_prefix.size() <= name.size(); ++at) {
        // The prefix must start an element: `mytextures\a` is left whole, while
        // `x\Textures\act\a.dds` becomes `act\a`.
        if ((at == 0 || name[at - 1] == '\\' || name[at - 1] == '/') &&
            ascii_iequal(name.substr(at, folder_prefix.size()), folder_prefix)) {
            name.remove_prefix(at + folder_prefix.size());
            break;
        }
    }
    // The strict comparison keeps a name that is nothing but the extension from becoming empty.
    if (name.size() > texture_extension.size() &&
        ascii_iequal(name.substr(name.size() - texture_extension.size()), texture_extension))
        name.remove_suffix(texture_extension.size());
    return std::string(name);
}

std::string find_texture_file(const std::string& folder, std::string_view game_name)
{
    if (folder.empty() || !stays_below(game_name))
        return "";
    std::vector<std::string> elements;
    for (std::string_view e : elements_of(game_name))
        elements.emplace_back(e);
    // A name such as "." passes the check above yet has no elements, and back() needs one.
    if (elements.empty())
        return "";
    elements.back() += texture_extension;
    return walk(folder, elements, false);
}

std::string find_windows_folder(std::string_view path)
{
    // The drive letter itself is not used: `C:\Games` and `D:\Games` both start from "/", and
    // `C:Games` from the current folder.
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        path.remove_prefix(2);
    if (path.empty())
        return "";
    bool absolute = path.front() == '\\' || path.front() == '/';
    std::vector<std::string> elements;
    for (std::string_view e : elements_of(path))
        elements.emplace_back(e);
    return walk(absolute ? fs::path("/") : fs::path("."), elements, true);
}

std::vector<material_texture> find_material_textures(const model& m, const std::string& folder)
{
    std::vector<material_texture> out;
    out.reserve(m.materials.size());
    for (const material& ma : m.materials) {
        material_texture& t = out.emplace_back();
        t.name = game_texture_name(ma.diffuse_texture);
        t.file = find_texture_file(folder, t.name);
    }
    return out;
}

document_textures load_textures(const std::vector<material_texture>& textures, const std::string& folder,
                                std::vector<std::string>& warnings)
{
    document_textures out;
    out.material_images.assign(textures.size(), -1);
    if (folder.empty())
        return out;
    // A texture met again shares the image (or the failure) of its first material.
    std::map<std::string, int> done;
    for (size_t i = 0; i != textures.size(); ++i) {
        const material_texture& t = textures[i];
        if (t.name.empty())
            continue;
        // The -1 goes in before any check, so each early continue below leaves the failure
        // recorded; later materials of that name get -1 without a second warning.
        auto [at, added] = done.emplace(ascii_lower(t.name), -1);
        if (!added) {
            out.material_images[i] = at->second;
            continue;
        }
        std::string shown = "texture " + cp1251_to_utf8(t.name) + ": ";
        // Tested before the empty file, since such a name has no file either and would otherwise
        // be reported as merely missing.
        if (!stays_below(t.name)) {
            warnings.push_back(shown + "not a name below the textures folder " + folder + ", so it is not looked up");
            continue;
        }
        if (t.file.empty()) {
            warnings.push_back(shown + "no " + cp1251_to_utf8(t.name) + std::string(texture_extension) + " in " +
                               folder);
            continue;
        }
        std::string bytes;
        if (!read_file(t.file, bytes)) {
            warnings.push_back(shown + t.file + ": cannot be read");
            continue;
        }
        try {
            out.images.push_back({t.name, encode_png(decode_dds(bytes))});
        } catch (const texture_error& e) {
            warnings.push_back(shown + t.file + ": " + e.what() + "; the document has no image of it");
            continue;
        } catch (const std::bad_alloc&) {
            warnings.push_back(shown + t.file + ": not enough memory to decode it; the document has no image of it");
            continue;
        }
        // Set only once the image is stored, so the index refers to an existing element.
        at->second = int(out.images.size() - 1);
        out.material_images[i] = at->second;
    }
    return out;
}

}  // namespace brakka::host
