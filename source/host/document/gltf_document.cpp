#include "gltf_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "model_json.h"

// Documents hold no images; nothing here decodes or encodes one, and nothing outside the
// document is ever read.
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

namespace brakka::host {

namespace {

constexpr const char* extras_key = "brakka_host_model";
constexpr const char* generator = "brakka";

// The glTF binary container: a 12-byte header, then chunks of (u32 length, u32 type, data).
constexpr uint32_t glb_magic = 0x46546C67;      // "glTF"
constexpr uint32_t glb_json_chunk = 0x4E4F534A; // "JSON"
constexpr size_t glb_header_size = 12;
constexpr size_t glb_chunk_header_size = 8;

uint32_t read_u32(const char* p)
{
    unsigned char b[4];
    std::memcpy(b, p, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Checks the container framing and returns the JSON chunk. tinygltf checks some of this too,
// but neither the version nor trailing bytes, and the JSON must be looked at before it parses.
std::string_view glb_json_chunk_of(std::string_view bytes)
{
    if (bytes.size() < glb_header_size)
        throw document_error("truncated glTF binary header");
    if (read_u32(bytes.data()) != glb_magic)
        throw document_error("not a glTF binary");
    uint32_t version = read_u32(bytes.data() + 4);
    if (version != 2)
        throw document_error("glTF binary version " + std::to_string(version) + " is not 2");
    uint32_t length = read_u32(bytes.data() + 8);
    if (length > bytes.size())
        throw document_error("truncated glTF binary: " + std::to_string(bytes.size()) + " of " +
                             std::to_string(length) + " bytes");
    if (length < bytes.size())
        throw document_error("glTF binary has " + std::to_string(bytes.size() - length) + " bytes after its end");

    std::string_view json;
    size_t offset = glb_header_size;
    for (int index = 0; offset < bytes.size(); ++index) {
        size_t left = bytes.size() - offset;
        if (left < glb_chunk_header_size)
            throw document_error("truncated glTF binary chunk header");
        uint32_t chunk_length = read_u32(bytes.data() + offset);
        uint32_t chunk_type = read_u32(bytes.data() + offset + 4);
        left -= glb_chunk_header_size;
        if (chunk_length > left)
            throw document_error("truncated glTF binary chunk");
        if (index == 0) {
            if (chunk_type != glb_json_chunk)
                throw document_error("glTF binary does not start with its JSON chunk");
            json = bytes.substr(offset + glb_chunk_header_size, chunk_length);
        }
        offset += glb_chunk_header_size + chunk_length;
    }
    if (json.empty())
        throw document_error("glTF binary has no JSON");
    return json;
}

// Nothing outside the document is ever opened: our documents keep everything inside, and a
// foreign document must not make us read (or expand) paths it names.
bool no_file_exists(const std::string&, void*)
{
    return false;
}
std::string no_expand(const std::string& path, void*)
{
    return path;
}
bool no_read(std::vector<unsigned char>*, std::string* err, const std::string& path, void*)
{
    if (err)
        *err += "external file \"" + path + "\" is not read";
    return false;
}
bool no_write(std::string* err, const std::string&, const std::vector<unsigned char>&, void*)
{
    if (err)
        *err += "external files are not written";
    return false;
}

void configure(tinygltf::TinyGLTF& loader)
{
    loader.SetFsCallbacks({&no_file_exists, &no_expand, &no_read, &no_write, nullptr});
    loader.SetStoreOriginalJSONForExtrasAndExtensions(true);
}

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

model model_from_extras(const std::string& extras_text)
{
    nlohmann::json extras = nlohmann::json::parse(extras_text, nullptr, false);
    if (extras.is_discarded() || !extras.is_object() || !extras.contains(extras_key))
        throw document_error("a glTF document without a brakka host model");
    const nlohmann::json& entry = extras[extras_key];
    if (!entry.is_object())
        throw document_error("damaged host model: \"" + std::string(extras_key) + "\" is not an object");
    auto version = entry.find("format_version");
    if (version == entry.end() || !version->is_number_integer())
        throw document_error("damaged host model: no format_version");
    if (*version != host_model_format_version)
        throw document_error("host model format version " + version->dump() +
                             " is not supported (this program reads version " +
                             std::to_string(host_model_format_version) + ")");
    auto text = entry.find("model");
    if (text == entry.end() || !text->is_string())
        throw document_error("damaged host model: no model text");
    const std::string& form = text->get_ref<const std::string&>();
    if (!json_depth_within_limit(form))
        throw document_error("damaged host model: nested too deeply");
    nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(form, nullptr, false);
    if (parsed.is_discarded())
        throw document_error("damaged host model: its JSON form does not parse");
    try {
        return from_json(parsed);
    } catch (const std::exception& e) {
        throw document_error(std::string("damaged host model: ") + e.what());
    }
}

std::string file_error(const std::string& path, const char* what, int error)
{
    return path + ": " + what + ": " + std::strerror(error);
}

} // namespace

document_format format_for_path(std::string_view path)
{
    static constexpr std::string_view text_suffix = ".gltf";
    if (path.size() < text_suffix.size())
        return document_format::glb;
    std::string_view tail = path.substr(path.size() - text_suffix.size());
    for (size_t i = 0; i < tail.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != text_suffix[i])
            return document_format::glb;
    }
    return document_format::gltf;
}

bool json_depth_within_limit(std::string_view text)
{
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_json_depth)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::string write_document(const model& m, document_format format)
{
    std::string form;
    try {
        form = to_json(m).dump();
    } catch (const std::exception& e) {
        throw document_error(std::string("cannot write the host model: ") + e.what());
    }
    // The binary container counts in 32 bits; keep well clear of it.
    if (form.size() > std::numeric_limits<uint32_t>::max() / 2)
        throw document_error("the host model is too large for a document");

    tinygltf::Model gltf;
    gltf.asset.version = "2.0";
    gltf.asset.generator = generator;
    tinygltf::Value::Object entry;
    entry.emplace("format_version", tinygltf::Value(host_model_format_version));
    entry.emplace("model", tinygltf::Value(std::move(form)));
    tinygltf::Value::Object extras;
    extras.emplace(extras_key, tinygltf::Value(std::move(entry)));
    gltf.extras = tinygltf::Value(std::move(extras));

    tinygltf::TinyGLTF writer;
    configure(writer);
    std::ostringstream out;
    bool binary = format == document_format::glb;
    bool written;
    try {
        written = writer.WriteGltfSceneToStream(&gltf, out, !binary, binary);
    } catch (const std::exception& e) {
        throw document_error(std::string("cannot write the document: ") + e.what());
    }
    if (!written || !out)
        throw document_error("cannot write the document");
    return std::move(out).str();
}

model read_document(std::string_view bytes)
{
    if (bytes.empty())
        throw document_error("empty file");
    if (bytes.size() > std::numeric_limits<uint32_t>::max())
        throw document_error("file too large for a glTF document");

    bool binary = bytes.size() >= 4 && read_u32(bytes.data()) == glb_magic;
    std::string_view json = binary ? glb_json_chunk_of(bytes) : bytes;
    // tinygltf walks extras recursively; a hostile nesting would exhaust the stack.
    if (!json_depth_within_limit(json))
        throw document_error("not a glTF document: JSON nested too deeply");

    tinygltf::TinyGLTF loader;
    configure(loader);
    tinygltf::Model gltf;
    std::string err, warn;
    bool loaded;
    try {
        if (binary)
            loaded = loader.LoadBinaryFromMemory(
                &gltf, &err, &warn, reinterpret_cast<const unsigned char*>(bytes.data()), unsigned(bytes.size()), "");
        else
            loaded = loader.LoadASCIIFromString(&gltf, &err, &warn, bytes.data(), unsigned(bytes.size()), "");
    } catch (const std::exception& e) {
        loaded = false;
        err = e.what();
    }
    if (!loaded) {
        err = trimmed(err);
        throw document_error(err.empty() ? std::string("not a glTF document") : "not a glTF document: " + err);
    }
    if (gltf.asset.version != "2.0")
        throw document_error("not a glTF 2.0 document (asset version \"" + gltf.asset.version + "\")");
    return model_from_extras(gltf.extras_json_string);
}

void save_document(const model& m, const std::string& path)
{
    std::string bytes;
    try {
        bytes = write_document(m, format_for_path(path));
    } catch (const document_error& e) {
        throw document_error(path + ": " + e.what());
    }
    // A device or a pipe is written as it is; a file is written beside itself under a fresh
    // name and renamed over the target once every byte is on the disk, so that a failed or
    // interrupted save leaves the previous document as it was and no part of a new one.
    struct stat target;
    if (::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out)
            throw document_error(file_error(path, "cannot create", errno));
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.close();
        if (!out)
            throw document_error(file_error(path, "cannot write", errno));
        return;
    }
    std::string temp;
    int fd = -1;
    for (unsigned i = 0; i != 64 && fd < 0; ++i) {
        temp = path + ".~" + std::to_string(i) + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            throw document_error(file_error(path, "cannot create", errno));
    }
    if (fd < 0)
        throw document_error(file_error(path, "cannot create", EEXIST));
    int error = 0;
    for (size_t done = 0; done < bytes.size() && error == 0;) {
        ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0)
            done += size_t(wrote);
        else if (errno != EINTR)
            error = errno;
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        throw document_error(file_error(path, "cannot write", error));
    }
}

model load_document(const std::string& path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw document_error(path + ": is a folder, not a document");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw document_error(file_error(path, "cannot open", errno));
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        throw document_error(file_error(path, "cannot read", errno));
    std::string bytes = std::move(content).str();
    try {
        return read_document(bytes);
    } catch (const document_error& e) {
        throw document_error(path + ": " + e.what());
    }
}

} // namespace brakka::host
