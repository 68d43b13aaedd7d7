#include "gltf_document.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "ascii_case.h"
#include "brakka_desktop.h"
#include "checksum.h"
#include "gltf_scene.h"
#include "host_buffer.h"
#include "model_json.h"

// Images are encoded before they come here (game_textures.h) and never decoded; only buffer
// files are ever read from outside a document, under the checks below.
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

namespace brakka::host {

namespace fs = std::filesystem;

namespace {

constexpr const char* extras_key = "brakka_host_model";
constexpr const char* host_view_name = "brakka host model";
constexpr const char* motions_key = "brakka_motions";
constexpr const char* motions_view_name = "brakka motions";
constexpr int motions_format_version = 1;
constexpr const char* generator = "brakka";

// The glTF binary container: a 12-byte header, then chunks of (u32 length, u32 type, data).
constexpr uint32_t glb_magic = 0x46546C67;       // "glTF"
constexpr uint32_t glb_json_chunk = 0x4E4F534A;  // "JSON"
constexpr uint32_t glb_bin_chunk = 0x004E4942;   // "BIN\0"
constexpr size_t glb_header_size = 12;
constexpr size_t glb_chunk_header_size = 8;

uint32_t read_u32(const char* p)
{
    unsigned char b[4];
    std::memcpy(b, p, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Checks the container framing and returns the JSON chunk, and in bin the binary chunk when
// one follows it. tinygltf checks some of this too, but neither the version nor trailing
// bytes, and the JSON must be looked at before it parses.
std::string_view glb_json_chunk_of(std::string_view bytes, std::string_view& bin)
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
        } else if (index == 1 && chunk_type == glb_bin_chunk) {
            bin = bytes.substr(offset + glb_chunk_header_size, chunk_length);
        }
        offset += glb_chunk_header_size + chunk_length;
    }
    if (json.empty())
        throw document_error("glTF binary has no JSON");
    return json;
}

// Buffer files are read only inside the folder of the document that names them; images and
// anything else outside the document never.
struct file_context {
    std::string folder;   // empty: no files at all
    std::string refusal;  // why a buffer file was refused, for the message
};

bool any_file_exists(const std::string&, void*)
{
    // Answered by the read itself, which says why a file is refused.
    return true;
}
std::string no_expand(const std::string& path, void*)
{
    return path;
}

// Why a buffer URI (after percent-decoding) is refused, or empty when it is a plain relative
// path that stays inside the document's folder.
std::string uri_refusal(const std::string& uri)
{
    if (uri.empty())
        return "an empty URI";
    if (uri.front() == '/' || uri.front() == '\\')
        return "an absolute path";
    if (uri.find(':') != std::string::npos)
        return "a URI scheme other than base64 data: (or a drive)";
    size_t start = 0;
    while (start <= uri.size()) {
        size_t end = uri.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = uri.size();
        if (uri.compare(start, end - start, "..") == 0)
            return "a path that leaves the document's folder";
        start = end + 1;
    }
    return "";
}

bool read_buffer_file(std::vector<unsigned char>* out, std::string* err, const std::string& uri, void* user)
{
    file_context& context = *static_cast<file_context*>(user);
    auto fail = [&](const std::string& why) {
        context.refusal = "buffer \"" + uri + "\" is refused: " + why;
        if (err)
            *err += context.refusal;
        return false;
    };
    if (context.folder.empty())
        return fail("a document read from memory names no files; only a document read from a file may name "
                    "buffer files beside it");
    std::string why = uri_refusal(uri);
    if (!why.empty())
        return fail(why + "; buffer files must be named by relative paths inside the document's folder");
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::weakly_canonical(context.folder, ec);
    if (ec)
        return fail("the document's folder cannot be resolved: " + ec.message());
    std::filesystem::path file = std::filesystem::weakly_canonical(folder / uri, ec);
    if (ec)
        return fail(ec.message());
    // Links inside the folder may still lead out of it.
    auto inside = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    if (inside.first != folder.end())
        return fail("it leads outside the document's folder");
    if (!std::filesystem::is_regular_file(file, ec))
        return fail("no such file");
    uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size > std::numeric_limits<uint32_t>::max())
        return fail(ec ? ec.message() : std::string("larger than a glTF buffer can be"));
    std::ifstream in(file, std::ios::binary);
    out->resize(size_t(size));
    if (!in || !in.read(reinterpret_cast<char*>(out->data()), std::streamsize(size)))
        return fail("cannot be read");
    return true;
}
bool no_write(std::string* err, const std::string&, const std::vector<unsigned char>&, void*)
{
    if (err)
        *err += "external files are not written";
    return false;
}

// Images inside a document (a .glb of Blender keeps its textures there) are left as they are:
// only their names and URIs are read, never their pixels.
bool keep_image_undecoded(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int,
                          void*)
{
    return true;
}

void configure(tinygltf::TinyGLTF& loader, file_context& files)
{
    loader.SetFsCallbacks({&any_file_exists, &no_expand, &read_buffer_file, &no_write, &files});
    loader.SetImageLoader(&keep_image_undecoded, nullptr);
    loader.SetStoreOriginalJSONForExtrasAndExtensions(true);
}

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Version 1: the JSON form as one string in the extras.
model model_from_json_text(const nlohmann::json& entry)
{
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

// The bytes of a buffer view, or nothing when it does not lie inside its buffer.
std::optional<std::string_view> view_bytes(const tinygltf::Model& gltf, size_t index)
{
    const tinygltf::BufferView& v = gltf.bufferViews[index];
    if (v.buffer < 0 || size_t(v.buffer) >= gltf.buffers.size())
        return std::nullopt;
    const std::vector<unsigned char>& data = gltf.buffers[size_t(v.buffer)].data;
    if (v.byteOffset > data.size() || v.byteLength > data.size() - v.byteOffset)
        return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(data.data()) + v.byteOffset, v.byteLength);
}

// The host model of a version 2 entry, or nothing (and in `missing` what was not found) when
// the document no longer holds the buffer it names, as after another tool rewrote it.
std::optional<model> model_from_buffer_view(const nlohmann::json& entry, const tinygltf::Model& gltf,
                                            std::string& missing)
{
    auto view = entry.find("buffer_view");
    if (view == entry.end() || !view->is_number_integer())
        throw document_error("damaged host model: no buffer_view");
    long long index = view->get<long long>();
    auto length = entry.find("byte_length");
    auto sum = entry.find("crc32");
    bool checked = length != entry.end() && sum != entry.end();
    if (checked) {
        if (!length->is_number_unsigned() || !sum->is_number_unsigned() || sum->get<uint64_t>() > UINT32_MAX)
            throw document_error("damaged host model: byte_length and crc32 are not numbers of bytes and a CRC-32");
        // The view the entry numbers, then every view of the buffer's name (another tool may have
        // dropped views and renumbered the rest); the one of the right length and checksum.
        uint64_t want_length = length->get<uint64_t>();
        uint32_t want_sum = uint32_t(sum->get<uint64_t>());
        auto name = entry.find("buffer_view_name");
        std::string wanted_name = name != entry.end() && name->is_string() ? name->get<std::string>() : host_view_name;
        std::vector<size_t> candidates;
        if (index >= 0 && size_t(index) < gltf.bufferViews.size())
            candidates.push_back(size_t(index));
        for (size_t i = 0; i != gltf.bufferViews.size(); ++i)
            if (gltf.bufferViews[i].name == wanted_name && i != size_t(index))
                candidates.push_back(i);
        for (size_t i : candidates) {
            std::optional<std::string_view> bytes = view_bytes(gltf, i);
            if (bytes && bytes->size() == want_length && crc32_in_parts(*bytes) == want_sum)
                return read_host_buffer(*bytes);
        }
        missing = "no buffer view of " + std::to_string(want_length) + " bytes with the host model's checksum";
        return std::nullopt;
    }
    // Written before documents kept a checksum: the numbered view, read as it always was when it
    // holds a host model buffer at all.
    if (index < 0 || size_t(index) >= gltf.bufferViews.size()) {
        missing = "its buffer view " + std::to_string(index) + " does not exist";
        return std::nullopt;
    }
    const tinygltf::BufferView& v = gltf.bufferViews[size_t(index)];
    if (v.buffer < 0 || size_t(v.buffer) >= gltf.buffers.size())
        throw document_error("damaged host model: its buffer view names buffer " + std::to_string(v.buffer) +
                             ", which does not exist");
    const std::vector<unsigned char>& data = gltf.buffers[size_t(v.buffer)].data;
    if (v.byteOffset > data.size() || v.byteLength > data.size() - v.byteOffset)
        throw document_error("damaged host model: its buffer view (" + std::to_string(v.byteLength) +
                             " bytes from byte " + std::to_string(v.byteOffset) + ") goes past its buffer (" +
                             std::to_string(data.size()) + " bytes)");
    std::string_view bytes(reinterpret_cast<const char*>(data.data()) + v.byteOffset, v.byteLength);
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "BRKH", 4) != 0) {
        missing = "its buffer view " + std::to_string(index) + " holds no host model";
        return std::nullopt;
    }
    return read_host_buffer(bytes);
}

// The host model a document carries, or that its scene shows when it carries none; exact says
// which.
model model_of(const tinygltf::Model& gltf, document_notes* notes, bool& exact_model)
{
    exact_model = false;
    nlohmann::json extras = nlohmann::json::parse(gltf.extras_json_string, nullptr, false);
    if (extras.is_discarded() || !extras.is_object() || !extras.contains(extras_key))
        return read_scene(gltf);
    const nlohmann::json& entry = extras[extras_key];
    if (!entry.is_object())
        throw document_error("damaged host model: \"" + std::string(extras_key) + "\" is not an object");
    auto version = entry.find("format_version");
    if (version == entry.end() || !version->is_number_integer())
        throw document_error("damaged host model: no format_version");
    if (*version == 1) {
        exact_model = true;
        return model_from_json_text(entry);
    }
    if (*version != host_model_format_version)
        throw document_error("host model format version " + version->dump() +
                             " is not supported (this program reads versions 1 and " +
                             std::to_string(host_model_format_version) + ")");
    std::string missing;
    std::optional<model> exact = model_from_buffer_view(entry, gltf, missing);
    if (exact) {
        exact_model = true;
        return std::move(*exact);
    }
    model scene = read_scene(gltf);
    if (notes)
        notes->push_back("the exact host model this program wrote is not in the document (" + missing +
                         "; another tool may have saved it); its glTF scene was read instead");
    return scene;
}

// The motions a document of this program shows beside its exact model; none in other documents,
// and none (with a note) when another tool's save dropped or changed their view, as it may.
motion_list motions_of(const tinygltf::Model& gltf, const model& m, document_notes* notes)
{
    nlohmann::json extras = nlohmann::json::parse(gltf.extras_json_string, nullptr, false);
    if (extras.is_discarded() || !extras.is_object() || !extras.contains(motions_key))
        return {};
    const nlohmann::json& entry = extras[motions_key];
    if (!entry.is_object())
        throw document_error("damaged motions: \"" + std::string(motions_key) + "\" is not an object");
    auto version = entry.find("format_version");
    if (version == entry.end() || !version->is_number_integer())
        throw document_error("damaged motions: no format_version");
    if (*version != motions_format_version)
        throw document_error("motions format version " + version->dump() + " is not supported (this program reads " +
                             "version " + std::to_string(motions_format_version) + ")");
    auto view = entry.find("buffer_view");
    auto length = entry.find("byte_length");
    auto sum = entry.find("crc32");
    if (view == entry.end() || !view->is_number_unsigned() || length == entry.end() || !length->is_number_unsigned() ||
        sum == entry.end() || !sum->is_number_unsigned())
        throw document_error("damaged motions: buffer_view, byte_length and crc32 are not numbers");
    const uint64_t index = view->get<uint64_t>();
    std::optional<std::string_view> bytes;
    if (index < gltf.bufferViews.size())
        bytes = view_bytes(gltf, size_t(index));
    if (!bytes || bytes->size() != length->get<uint64_t>() || crc32(*bytes) != sum->get<uint64_t>()) {
        if (notes)
            notes->push_back("the motions this program showed beside the model are not in the document (another tool "
                             "may have saved it); they are left out");
        return {};
    }
    return read_motion_list(*bytes, m.bones.size());
}

// A document's bytes as the file holds them: a regular file mapped whole (a large document is
// read once, by the kernel, straight into the pages that are parsed), anything else (a pipe, a
// device) read to its end.
class document_bytes {
public:
    document_bytes() = default;
    document_bytes(const document_bytes&) = delete;
    document_bytes& operator=(const document_bytes&) = delete;
    ~document_bytes()
    {
        if (m_mapped)
            ::munmap(m_mapped, m_size);
    }

    // 0, or the errno of what failed.
    int take(int fd)
    {
        struct stat st;
        if (::fstat(fd, &st) != 0)
            return errno;
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            if (uintmax_t(st.st_size) > std::numeric_limits<size_t>::max())
                return EFBIG;
            void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                ::madvise(p, size_t(st.st_size), MADV_SEQUENTIAL);
                m_mapped = p;
                m_size = size_t(st.st_size);
                return 0;
            }
        }
        char piece[65536];
        for (;;) {
            ssize_t got = ::read(fd, piece, sizeof piece);
            if (got > 0)
                m_read.append(piece, size_t(got));
            else if (got == 0)
                return 0;
            else if (errno != EINTR)
                return errno;
        }
    }

    // Gives back the mapped pages wholly before `done`, which the reader has finished with: a
    // document is read once, front to back, and its pages would otherwise stay beside the model
    // made from them. Pages touched again are read from the file again.
    void release_before(const char* done)
    {
        if (!m_mapped)
            return;
        const char* base = static_cast<const char*>(m_mapped);
        if (done < base || done > base + m_size)
            return;
        static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        size_t end = size_t(done - base) / page * page;
        if (end > m_released) {
            ::madvise(const_cast<char*>(base) + m_released, end - m_released, MADV_DONTNEED);
            m_released = end;
        }
    }

    std::string_view view() const
    {
        return m_mapped ? std::string_view(static_cast<const char*>(m_mapped), m_size) : std::string_view(m_read);
    }

private:
    void* m_mapped = nullptr;
    size_t m_size = 0;
    size_t m_released = 0;
    std::string m_read;
};

// The host model of a binary document as this program writes it, read in place from the
// binary chunk: tinygltf would copy the whole chunk (most of a large document) only for the
// scene, which such a document does not need. Anything else, or anything unexpected on the way,
// gives nothing, and the full reading below reads the document or says what is wrong with it.
std::optional<model> own_binary_document(std::string_view json, std::string_view bin,
                                         const std::function<void(const char*)>& done_before)
{
    nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    auto member = [](const nlohmann::json& o, const char* key) -> const nlohmann::json* {
        if (!o.is_object())
            return nullptr;
        auto it = o.find(key);
        return it == o.end() ? nullptr : &*it;
    };
    auto index = [](const nlohmann::json* v, uint64_t fallback) -> std::optional<uint64_t> {
        if (!v)
            return fallback;
        if (!v->is_number_unsigned())
            return std::nullopt;
        return v->get<uint64_t>();
    };
    const nlohmann::json* asset = member(doc, "asset");
    const nlohmann::json* version = asset ? member(*asset, "version") : nullptr;
    const nlohmann::json* extras = member(doc, "extras");
    const nlohmann::json* entry = extras ? member(*extras, extras_key) : nullptr;
    const nlohmann::json* format = entry ? member(*entry, "format_version") : nullptr;
    if (!version || *version != "2.0" || !format || !format->is_number_integer() ||
        *format != host_model_format_version)
        return std::nullopt;
    const nlohmann::json* views = member(doc, "bufferViews");
    const nlohmann::json* buffers = member(doc, "buffers");
    std::optional<uint64_t> view_index = index(member(*entry, "buffer_view"), UINT64_MAX);
    if (!views || !views->is_array() || !buffers || !buffers->is_array() || buffers->empty() || !view_index ||
        member((*buffers)[0], "uri"))
        return std::nullopt;
    std::optional<uint64_t> buffer_length = index(member((*buffers)[0], "byteLength"), UINT64_MAX);
    if (!buffer_length || *buffer_length > bin.size())
        return std::nullopt;
    // A view's bytes when it lies in the binary chunk (buffer 0, without a URI).
    auto in_bin = [&](size_t i) -> std::optional<std::string_view> {
        const nlohmann::json& view = (*views)[i];
        std::optional<uint64_t> buffer = index(member(view, "buffer"), UINT64_MAX);
        std::optional<uint64_t> offset = index(member(view, "byteOffset"), 0);
        std::optional<uint64_t> length = index(member(view, "byteLength"), UINT64_MAX);
        if (!buffer || *buffer != 0 || !offset || !length || *offset > *buffer_length ||
            *length > *buffer_length - *offset)
            return std::nullopt;
        return bin.substr(size_t(*offset), size_t(*length));
    };
    auto read = [&](std::string_view host) {
        return read_host_buffer(host, [&](size_t done) {
            if (done_before)
                done_before(host.data() + done);
        });
    };
    // The same search as the full reading's: the numbered view, then the views of the buffer's
    // name, the first of the right length and checksum; any view outside the binary chunk, and
    // no view found, are the full reading's to decide.
    const nlohmann::json* length = member(*entry, "byte_length");
    const nlohmann::json* sum = member(*entry, "crc32");
    if (length && sum) {
        if (!length->is_number_unsigned() || !sum->is_number_unsigned() || sum->get<uint64_t>() > UINT32_MAX)
            return std::nullopt;
        const nlohmann::json* name = member(*entry, "buffer_view_name");
        std::string wanted_name = name && name->is_string() ? name->get<std::string>() : host_view_name;
        std::vector<size_t> candidates;
        if (*view_index < views->size())
            candidates.push_back(size_t(*view_index));
        for (size_t i = 0; i != views->size(); ++i) {
            const nlohmann::json* view_name = member((*views)[i], "name");
            if (view_name && *view_name == wanted_name && i != *view_index)
                candidates.push_back(i);
        }
        for (size_t i : candidates) {
            std::optional<std::string_view> bytes = in_bin(i);
            if (!bytes)
                return std::nullopt;
            if (bytes->size() == length->get<uint64_t>() && crc32_in_parts(*bytes) == uint32_t(sum->get<uint64_t>()))
                return read(*bytes);
        }
        return std::nullopt;
    }
    if (*view_index >= views->size())
        return std::nullopt;
    std::optional<std::string_view> bytes = in_bin(size_t(*view_index));
    if (!bytes || bytes->size() < 4 || std::memcmp(bytes->data(), "BRKH", 4) != 0)
        return std::nullopt;
    return read(*bytes);
}

// Images of a .glb follow the scene's data in its buffer, each 4-byte aligned. Their views are
// made here, from the sizes alone; the bytes stay in textures until the container writes them,
// never copied into the scene's data. Returns the buffer's size.
size_t place_images_after(size_t data_size, const document_textures& textures, tinygltf::Model& gltf)
{
    size_t size = data_size;
    for (size_t i = 0; i != textures.images.size() && i != gltf.images.size(); ++i) {
        size = (size + 3) / 4 * 4;
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = size;
        view.byteLength = textures.images[i].png.size();
        gltf.bufferViews.push_back(std::move(view));
        gltf.images[i].bufferView = int(gltf.bufferViews.size() - 1);
        size += textures.images[i].png.size();
    }
    return (size + 3) / 4 * 4;
}

// A .gltf keeps each image inside as a data: URI of its own.
void embed_images_as_uris(const document_textures& textures, const tinygltf::Model& gltf, nlohmann::json& doc)
{
    for (size_t i = 0; i != textures.images.size() && i != gltf.images.size(); ++i) {
        nlohmann::json& image = doc["images"][i];
        image.erase("bufferView");
        image.erase("mimeType");
        const std::string& png = textures.images[i].png;
        image["uri"] =
            "data:image/png;base64," +
            tinygltf::base64_encode(reinterpret_cast<const unsigned char*>(png.data()), unsigned(png.size()));
    }
}

// The cached pages of the document a save replaces, given back on a thread of their own while
// the new one is made: the rename that replaces it otherwise frees them all on the way (a large
// document's tens of megabytes). Its bytes are left as they are, a failed save keeps it whole;
// only a regular file of one name is dropped, as the rename frees it, not a link's target.
class old_document_cache {
public:
    explicit old_document_cache(const std::string& path)
    {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
            st.st_size < (off_t(4) << 20))
            return;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            return;
        try {
            m_thread = std::thread([fd] {
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                ::close(fd);
            });
        } catch (const std::system_error&) {
            ::close(fd);
        }
    }
    old_document_cache(const old_document_cache&) = delete;
    old_document_cache& operator=(const old_document_cache&) = delete;
    ~old_document_cache() { wait(); }

    void wait()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};

std::string file_error(const std::string& path, const char* what, int error)
{
    return path + ": " + what + ": " + std::strerror(error);
}

}  // namespace

document_format format_for_path(std::string_view path)
{
    static constexpr std::string_view text_suffix = ".gltf";
    if (path.size() < text_suffix.size())
        return document_format::glb;
    std::string_view tail = path.substr(path.size() - text_suffix.size());
    return ascii_iequal(tail, text_suffix) ? document_format::gltf : document_format::glb;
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

namespace {

// A document made ready to be written: everything but the host model's bytes, which a binary
// document streams from the model itself between head and tail (a large model's buffer is most
// of the document, and is never held whole).
struct prepared_document {
    std::string head;
    bool host_buffer = false;  // the host model's bytes follow head
    scene_pieces tail;         // the scene's data
    // Then each image of a binary document after zeros up to its place, and zeros to the end;
    // the images' bytes are the caller's textures, which outlive the writing.
    std::vector<std::pair<size_t, std::string_view>> images;
    size_t end_padding = 0;
};

prepared_document prepare_document(const model& m, document_format format, const document_textures& textures,
                                   const motion_list& motions)
{
    tinygltf::Model gltf;
    gltf.asset.version = "2.0";
    gltf.asset.generator = generator;

    bool binary = format == document_format::glb;
    // The host model's bytes open buffer 0; a text document holds them in its base64 buffer,
    // a binary one writes them from the model.
    scene_pieces bin;
    // Before anything is made: every document written must read back.
    check_names(m);
    size_t host_size = host_buffer_size(m);
    uint32_t host_sum = 0;
    std::future<uint32_t> binary_sum;
    if (binary) {
        // Summed as it is made, in parts on threads of their own, and made again when the file is
        // written: the checksum goes in the JSON before the buffer, which is never held whole.
        // Both it and the scene only read the model, so the sum is made beside the scene.
        auto sum_of_model = [&m] { return host_buffer_crc32(m); };
        try {
            binary_sum = std::async(std::launch::async, sum_of_model);
        } catch (const std::system_error&) {
            host_sum = sum_of_model();  // no thread to be had: summed here, as slowly as before
        }
    } else {
        append_host_buffer(m, bin.emplace_back().bytes);
        host_sum = crc32(bin.back().bytes);
    }
    tinygltf::BufferView host_view;
    host_view.name = host_view_name;
    host_view.buffer = 0;
    host_view.byteOffset = 0;
    host_view.byteLength = host_size;
    gltf.bufferViews.push_back(std::move(host_view));
    size_t scene_offset = binary ? host_size : 0;
    auto bin_size_now = [&bin] {
        size_t size = 0;
        for (const scene_piece& piece : bin)
            size += piece.size();
        return size;
    };
    auto pad_bin = [&] {
        const size_t padding = (4 - (scene_offset + bin_size_now()) % 4) % 4;
        if (padding) {
            if (bin.empty() || bin.back().mesh != scene_piece::no_mesh)
                bin.emplace_back();
            bin.back().bytes.append(padding, '\0');
        }
    };
    // The motions follow the host model, in a view of their own.
    int motions_view = -1;
    size_t motions_size = 0;
    uint32_t motions_sum = 0;
    if (!motions.empty()) {
        pad_bin();
        std::string bytes = motion_list_bytes(motions);
        motions_size = bytes.size();
        motions_sum = crc32(bytes);
        tinygltf::BufferView view;
        view.name = motions_view_name;
        view.buffer = 0;
        view.byteOffset = scene_offset + bin_size_now();
        view.byteLength = bytes.size();
        bin.emplace_back().bytes = std::move(bytes);
        gltf.bufferViews.push_back(std::move(view));
        motions_view = int(gltf.bufferViews.size() - 1);
    }
    try {
        write_scene(m, gltf, bin, textures, scene_offset, motions);
    } catch (const std::exception& e) {
        throw document_error(std::string("cannot write the scene: ") + e.what());
    }
    if (binary_sum.valid())
        host_sum = binary_sum.get();
    pad_bin();
    size_t data_size = scene_offset + bin_size_now();
    size_t bin_size = binary ? place_images_after(data_size, textures, gltf) : data_size;
    // The binary container counts in 32 bits; keep well clear of it.
    if (bin_size > std::numeric_limits<uint32_t>::max() / 2)
        throw document_error("the host model is too large for a document");
    tinygltf::Value::Object entry;
    entry.emplace("format_version", tinygltf::Value(host_model_format_version));
    entry.emplace("buffer_view", tinygltf::Value(0));
    entry.emplace("buffer_view_name", tinygltf::Value(std::string(host_view_name)));
    tinygltf::Value::Object extras;
    extras.emplace(extras_key, tinygltf::Value(std::move(entry)));
    if (motions_view >= 0) {
        tinygltf::Value::Object motions_entry;
        motions_entry.emplace("format_version", tinygltf::Value(motions_format_version));
        motions_entry.emplace("buffer_view", tinygltf::Value(motions_view));
        extras.emplace(motions_key, tinygltf::Value(std::move(motions_entry)));
    }
    gltf.extras = tinygltf::Value(std::move(extras));

    // tinygltf writes the JSON; the buffer, which a large model makes large, goes into the
    // file as it is rather than through tinygltf's copies of it.
    tinygltf::TinyGLTF writer;
    file_context no_files;
    configure(writer, no_files);
    std::ostringstream out;
    nlohmann::json doc;
    try {
        if (!writer.WriteGltfSceneToStream(&gltf, out, false, false) || !out)
            throw document_error("cannot write the document");
        doc = nlohmann::json::parse(std::move(out).str());
        // Added here: tinygltf's integers are 32-bit signed, which a checksum does not fit.
        doc["extras"][extras_key]["byte_length"] = host_size;
        doc["extras"][extras_key]["crc32"] = host_sum;
        if (motions_view >= 0) {
            doc["extras"][motions_key]["byte_length"] = motions_size;
            doc["extras"][motions_key]["crc32"] = motions_sum;
        }
        nlohmann::json buffer = {{"byteLength", bin_size}};
        if (!binary) {
            std::string whole;
            whole.reserve(data_size);
            write_scene_pieces(m, bin, [&whole](std::string_view piece) { whole += piece; });
            buffer["uri"] =
                "data:application/octet-stream;base64," +
                tinygltf::base64_encode(reinterpret_cast<const unsigned char*>(whole.data()), unsigned(whole.size()));
            embed_images_as_uris(textures, gltf, doc);
        }
        doc["buffers"] = nlohmann::json::array({std::move(buffer)});
    } catch (const document_error&) {
        throw;
    } catch (const std::exception& e) {
        throw document_error(std::string("cannot write the document: ") + e.what());
    }
    prepared_document prepared;
    if (!binary) {
        prepared.head = doc.dump(2);
        return prepared;
    }

    std::string json = doc.dump();
    while (json.size() % 4)
        json += ' ';
    auto u32 = [](std::string& to, size_t v) {
        char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        to.append(b, 4);
    };
    size_t total = glb_header_size + glb_chunk_header_size + json.size() + glb_chunk_header_size + bin_size;
    if (total > std::numeric_limits<uint32_t>::max())
        throw document_error("the host model is too large for a document");
    std::string& glb = prepared.head;
    glb.reserve(glb_header_size + 2 * glb_chunk_header_size + json.size());
    u32(glb, glb_magic);
    u32(glb, 2);
    u32(glb, total);
    u32(glb, json.size());
    u32(glb, glb_json_chunk);
    glb += json;
    u32(glb, bin_size);
    u32(glb, glb_bin_chunk);
    prepared.host_buffer = true;
    prepared.tail = std::move(bin);
    size_t at = data_size;
    for (size_t i = 0; i != textures.images.size() && i != gltf.images.size(); ++i) {
        size_t offset = gltf.bufferViews[size_t(gltf.images[i].bufferView)].byteOffset;
        prepared.images.emplace_back(offset - at, textures.images[i].png);
        at = offset + textures.images[i].png.size();
    }
    prepared.end_padding = bin_size - at;
    return prepared;
}

void emit(const prepared_document& prepared, const model& m, const byte_sink& sink)
{
    // The first meshes' vertices are made while the host model's bytes are written.
    write_scene_pieces(m, prepared.tail, sink, [&] {
        sink(prepared.head);
        if (prepared.host_buffer)
            write_host_buffer(m, sink);
    });
    static constexpr char zeros[4] = {};
    for (const auto& [padding, image] : prepared.images) {
        sink(std::string_view(zeros, padding));
        sink(image);
    }
    if (prepared.end_padding)
        sink(std::string_view(zeros, prepared.end_padding));
}

}  // namespace

void write_document(const model& m, document_format format, const byte_sink& sink, const document_textures& textures,
                    const motion_list& motions)
{
    emit(prepare_document(m, format, textures, motions), m, sink);
}

std::string write_document(const model& m, document_format format, const document_textures& textures,
                           const motion_list& motions)
{
    prepared_document prepared = prepare_document(m, format, textures, motions);
    std::string bytes;
    size_t size = prepared.head.size() + (prepared.host_buffer ? host_buffer_size(m) : 0);
    for (const scene_piece& piece : prepared.tail)
        size += piece.size();
    bytes.reserve(size);
    emit(prepared, m, [&bytes](std::string_view piece) { bytes.append(piece); });
    return bytes;
}

namespace {

// read_document, or with scene_only its glTF scene whatever the extras hold; done_before, when
// given, is told now and then that the bytes before a point are read.
model read_gltf(std::string_view bytes, const std::string& folder, document_notes* notes, bool scene_only,
                motion_list* motions, const std::function<void(const char*)>& done_before = {})
{
    if (bytes.empty())
        throw document_error("empty file");
    if (bytes.size() > std::numeric_limits<uint32_t>::max())
        throw document_error("file too large for a glTF document");

    bool binary = bytes.size() >= 4 && read_u32(bytes.data()) == glb_magic;
    std::string_view bin;
    std::string_view json = binary ? glb_json_chunk_of(bytes, bin) : bytes;
    // tinygltf walks extras recursively; a hostile nesting would exhaust the stack.
    if (!json_depth_within_limit(json))
        throw document_error("not a glTF document: JSON nested too deeply");
    // The quick reading gives the model alone: a document with motions asked for goes the full way.
    const bool wants_motions = motions != nullptr && json.find(std::string("\"") + motions_key + "\"") != json.npos;
    if (motions != nullptr)
        motions->clear();
    if (binary && !scene_only && !wants_motions) {
        std::optional<model> own = own_binary_document(json, bin, done_before);
        if (own)
            return std::move(*own);
    }

    tinygltf::TinyGLTF loader;
    file_context files{folder, {}};
    configure(loader, files);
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
    if (!loaded && !files.refusal.empty())
        throw document_error(files.refusal);
    if (!loaded) {
        err = trimmed(err);
        throw document_error(err.empty() ? std::string("not a glTF document") : "not a glTF document: " + err);
    }
    if (gltf.asset.version != "2.0")
        throw document_error("not a glTF 2.0 document (asset version \"" + gltf.asset.version + "\")");
    try {
        if (scene_only)
            return read_scene(gltf);
        bool exact = false;
        model m = model_of(gltf, notes, exact);
        if (motions != nullptr && exact)
            *motions = motions_of(gltf, m, notes);
        return m;
    } catch (const document_error&) {
        throw;
    } catch (const std::exception& e) {
        // Out of memory and the like, on a document that asks too much.
        throw document_error(std::string("cannot read the document: ") + e.what());
    }
}

}  // namespace

model read_document(std::string_view bytes, const std::string& folder, document_notes* notes, motion_list* motions)
{
    return read_gltf(bytes, folder, notes, false, motions);
}

model read_document_scene(std::string_view bytes)
{
    return read_gltf(bytes, "", nullptr, true, nullptr);
}

void append_model(model& into, const model& from)
{
    int material_base = int(into.materials.size());
    for (const material& ma : from.materials)
        into.materials.push_back(ma);
    for (const mesh& me : from.meshes) {
        mesh& added = into.meshes.emplace_back(me);
        if (added.material >= 0)
            added.material += material_base;
    }
    bool keys = false;
    for (const bone& b : from.bones) {
        into.bones.push_back(b);
        keys = keys || !b.position_keys.empty() || !b.rotation_keys.empty();
    }
    if (keys) {
        into.total_frames = from.total_frames;
        into.current_frame = from.current_frame;
    }
    if (into.comment.empty())
        into.comment = from.comment;
}

void save_document(const model& m, const std::string& path, const document_textures& textures,
                   const motion_list& motions)
{
    old_document_cache dropped(path);
    // Everything that can go wrong with the model goes wrong here, before any file is touched.
    prepared_document prepared;
    try {
        prepared = prepare_document(m, format_for_path(path), textures, motions);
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
        emit(prepared, m, [&out](std::string_view piece) {
            if (out)
                out.write(piece.data(), std::streamsize(piece.size()));
        });
        out.close();
        if (!out)
            throw document_error(file_error(path, "cannot write", errno));
        return;
    }
    std::string temp;
    int fd = -1;
    for (unsigned i = 0; i != 64 && fd < 0; ++i) {
        temp = path + ".~" + std::to_string(::getpid()) + "-" + std::to_string(i) + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            throw document_error(file_error(path, "cannot create", errno));
    }
    if (fd < 0)
        throw document_error(file_error(path, "cannot create", EEXIST));
    int error = 0;
    uint64_t unstarted = 0;
    try {
        emit(prepared, m, [&](std::string_view piece) {
            for (size_t done = 0; done < piece.size() && error == 0;) {
                ssize_t wrote = ::write(fd, piece.data() + done, piece.size() - done);
                if (wrote > 0)
                    done += size_t(wrote);
                else if (errno != EINTR)
                    error = errno;
            }
            brakka::platform::start_writing_back(fd, unstarted, piece.size());
        });
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (error == 0)
        error = brakka::platform::sync_saved_file(fd, temp);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    dropped.wait();
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        throw document_error(file_error(path, "cannot write", error));
    }
}

model load_document(const std::string& path, document_notes* notes, motion_list* motions)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw document_error(path + ": is a folder, not a document");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw document_error(file_error(path, "cannot open", errno));
    document_bytes bytes;
    int error = bytes.take(fd);
    ::close(fd);
    if (error != 0)
        throw document_error(file_error(path, "cannot read", error));
    std::error_code folder_error;
    fs::path folder = fs::absolute(path, folder_error).parent_path();
    try {
        document_notes read_notes;
        model m = read_gltf(bytes.view(), folder_error ? std::string() : folder.string(), &read_notes, false, motions,
                            [&bytes](const char* done) { bytes.release_before(done); });
        if (notes)
            for (const std::string& note : read_notes)
                notes->push_back(path + ": " + note);
        return m;
    } catch (const document_error& e) {
        throw document_error(path + ": " + e.what());
    }
}

}  // namespace brakka::host
