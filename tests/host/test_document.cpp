// Host documents: the model survives a glTF file exactly, and anything else is refused cleanly.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "checksum.h"
#include "gltf_document.h"
#include "model_json.h"
#include "ms_model.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace brakka::host;
using brakka::temp_dir;

namespace {

float from_bits(uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

// A model that uses every record and the float values a text form finds hardest.
model sample_model()
{
    model m;
    m.comment = "ogf v4\r\nmotions: 2\r\n\xC1\xE0\xE7\xE0";  // "База" in Windows-1251
    m.total_frames = 31;
    m.current_frame = 7;

    material mat;
    mat.name = "act_\xEA\xEE\xE6\xE0";  // "кожа"
    mat.diffuse_texture = "act\\act_stalker_head.dds";
    mat.comment = "shader=models\\model\r\ngamemtl=default";
    m.materials.push_back(mat);

    mesh me;
    me.name = "body";
    me.material = 0;
    me.comment = "x";
    vertex v;
    v.position = {0.1f, -0.0f, from_bits(0x7fc01234)};                    // NaN with a payload
    v.texcoord = {std::numeric_limits<float>::infinity(), from_bits(1)};  // +inf, smallest denormal
    v.bone = 1;
    v.bones = {0, -1, -1};
    v.weights = {60, 40, 0};
    me.vertices.push_back(v);
    v.position = {-std::numeric_limits<float>::infinity(), 3.4028235e38f, 1e-45f};
    v.texcoord = {1.0f / 3.0f, from_bits(0xffc00001)};  // negative NaN
    v.bone = -1;
    me.vertices.push_back(v);
    v.position = {16777217.0f, -1.17549435e-38f, 2.5f};
    me.vertices.push_back(v);
    me.normals.push_back({0.0f, 1.0f, -0.0f});
    triangle t;
    t.vertices = {2, 1, 0};
    t.normals = {0, 0, 0};
    t.smoothing_group = 3;
    t.texcoords = {vec2{0.25f, 0.75f}, vec2{-0.0f, 1.0f}, vec2{0.1f, 0.2f}};
    for (size_t c = 0; c != 3; ++c)
        t.set_corner_normal(c, {0.0f, 1.0f, -0.0f});
    me.triangles.push_back(t);
    m.meshes.push_back(me);

    bone root;
    root.name = "bip01";
    root.position = {0.0f, 0.9f, -0.0f};
    root.rotation = {-1.5707964f, 0.0f, 3.1415927f};
    root.comment = "\xEA\xEE\xF1\xF2\xFC";  // "кость"
    m.bones.push_back(root);
    bone child;
    child.name = "bip01_pelvis";
    child.parent = "bip01";
    child.position = {0.1f, 0.2f, 0.3f};
    child.position_keys.push_back({1.0f, {0.1f, -0.0f, 7.0f}});
    child.position_keys.push_back({2.5f, {from_bits(0x7f800001), 0.0f, 1e-40f}});
    child.rotation_keys.push_back({30.0f, {0.5f, -0.25f, 6.2831855f}});
    m.bones.push_back(child);
    return m;
}

// A glTF binary around the given JSON, padded as the format wants.
// A number as the 4 little-endian bytes of a glTF binary's header fields.
std::string u32(size_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char(v >> (8 * i));
    return s;
}

std::string glb(std::string json)
{
    while (json.size() % 4)
        json += ' ';
    return "glTF" + u32(2) + u32(20 + json.size()) + u32(json.size()) + "JSON" + json;
}

// A glTF document with the given root extras.
std::string gltf_with_extras(const nlohmann::json& extras)
{
    nlohmann::json doc = {{"asset", {{"version", "2.0"}, {"generator", "brakka"}}}, {"extras", extras}};
    return doc.dump();
}

nlohmann::json our_extras(const nlohmann::json& version, const nlohmann::json& model_text)
{
    return {{"brakka_host_model", {{"format_version", version}, {"model", model_text}}}};
}

// The message a refused document gives; fails the test when it is accepted.
std::string refusal(std::string_view bytes)
{
    try {
        read_document(bytes);
    } catch (const document_error& e) {
        return e.what();
    }
    ADD_FAILURE() << "accepted: " << bytes.substr(0, 80);
    return "";
}

}  // namespace

TEST(document, round_trip_keeps_every_value_bit_for_bit)
{
    const model m = sample_model();
    for (document_format format : {document_format::glb, document_format::gltf}) {
        SCOPED_TRACE(format == document_format::glb ? "glb" : "gltf");
        std::string bytes = write_document(m, format);
        model back = read_document(bytes);
        EXPECT_TRUE(same_bits(m, back));
        // Read, write, read: the second document is the first, byte for byte.
        EXPECT_EQ(write_document(back, format), bytes);
    }
}

TEST(document, round_trip_through_files_picks_the_format_by_name)
{
    temp_dir dir;
    const model m = sample_model();
    for (const char* name : {"a.glb", "b.gltf", "c.GLTF", "d"}) {
        SCOPED_TRACE(name);
        std::string path = dir.file(name);
        save_document(m, path);
        EXPECT_TRUE(same_bits(m, load_document(path)));
        std::ifstream in(path, std::ios::binary);
        char first = char(in.get());
        EXPECT_EQ(first, format_for_path(name) == document_format::glb ? 'g' : '{');
    }
}

// A model whose host buffer runs over several of the writer's pieces, with a text longer than a
// piece, and an odd size so that the scene after it has to be aligned.
model large_model()
{
    model m = sample_model();
    m.comment += std::string(1500001, 'c');
    mesh& me = m.meshes[0];
    const vertex first = me.vertices[0];
    for (int i = 0; i != 60000; ++i) {
        vertex& v = me.vertices.emplace_back(first);
        v.position[0] = float(i);
    }
    const triangle sample = me.triangles[0];
    for (int i = 0; i != 70000; ++i) {
        triangle& t = me.add_triangle();
        uint16_t base = uint16_t(3 + 3 * (i % 20000));
        t.vertices = {base, uint16_t(base + 1), uint16_t(base + 2)};
        t.normals = sample.normals;
        t.smoothing_group = i;
        t.texcoords = sample.texcoords;
        t.texcoords[0] = {float(i), -float(i)};
        for (size_t c = 0; c != 3; ++c)
            t.set_corner_normal(c, sample.corner_normal(c));
    }
    return m;
}

// The document handed out in pieces is the document as one string; so is the saved file, and
// each reads back (from a file: mapped, or through a pipe) to the model bit for bit.
TEST(document, pieces_files_and_pipes_give_the_same_document)
{
    temp_dir dir;
    const model large = large_model(), sample = sample_model();
    // Images of odd sizes, placed after the scene's data with padding between them.
    document_textures images;
    images.images = {{"act\\a", std::string("\x89PNG\r", 5)}, {"act\\b", std::string(9, 'b')}};
    images.material_images = {1};
    const document_textures none;
    // The large model as a binary document, the one that is written in pieces; the sample as both,
    // with images.
    struct {
        const model& m;
        document_format format;
        const document_textures& textures;
    } cases[] = {{large, document_format::glb, none},
                 {sample, document_format::glb, images},
                 {sample, document_format::gltf, images}};
    for (const auto& [m, format, textures] : cases) {
        SCOPED_TRACE(std::string(format == document_format::glb ? "glb" : "gltf") + " of " +
                     std::to_string(m.meshes[0].triangles.size()) + " triangles");
        const std::string whole = write_document(m, format, textures);
        std::string joined;
        size_t pieces = 0;
        write_document(
            m, format,
            [&](std::string_view piece) {
                joined.append(piece);
                ++pieces;
            },
            textures);
        EXPECT_EQ(joined, whole);
        if (format == document_format::glb && !textures.images.empty()) {
            // Each image's bytes where its view says, in the binary chunk.
            auto u32 = [&](size_t at) {
                uint32_t v;
                std::memcpy(&v, whole.data() + at, 4);
                return v;
            };
            size_t json_size = u32(12), bin_start = 20 + json_size + 8;
            ASSERT_EQ(bin_start + u32(20 + json_size), whole.size());
            nlohmann::json doc = nlohmann::json::parse(whole.substr(20, json_size));
            ASSERT_EQ(doc["images"].size(), textures.images.size());
            for (size_t i = 0; i != textures.images.size(); ++i) {
                const nlohmann::json& view = doc["bufferViews"][doc["images"][i]["bufferView"].get<size_t>()];
                EXPECT_EQ(whole.substr(bin_start + view.value("byteOffset", size_t(0)), view["byteLength"]),
                          textures.images[i].png);
            }
        }
        if (format == document_format::glb && m.meshes[0].triangles.size() > 1) {
            EXPECT_GT(pieces, 4u);  // the host model's bytes never in one piece
        }

        std::string path = dir.file(format == document_format::glb ? "m.glb" : "m.gltf");
        save_document(m, path, textures);
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), whole);
        EXPECT_TRUE(same_bits(load_document(path), m));
        EXPECT_TRUE(same_bits(read_document(whole), m));

        // A named pipe is read to its end rather than mapped.
        std::string fifo = dir.file("pipe.glb");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << whole; });
        model piped = load_document(fifo);
        writer.join();
        EXPECT_TRUE(same_bits(piped, m));
        fs::remove(fifo);
    }
}

TEST(document, empty_model_round_trips)
{
    for (document_format format : {document_format::glb, document_format::gltf})
        EXPECT_TRUE(same_bits(model{}, read_document(write_document(model{}, format))));
}

TEST(document, is_a_valid_gltf_2_document)
{
    std::string text = write_document(sample_model(), document_format::gltf);
    nlohmann::json doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc["asset"]["version"], "2.0");
    EXPECT_EQ(doc["asset"]["generator"], "brakka");
    const nlohmann::json& entry = doc["extras"]["brakka_host_model"];
    EXPECT_EQ(entry["format_version"], host_model_format_version);
    ASSERT_TRUE(entry["buffer_view"].is_number_integer());
    size_t view = entry["buffer_view"];
    ASSERT_LT(view, doc["bufferViews"].size());
    EXPECT_EQ(doc["bufferViews"][view]["buffer"], 0);
    // Text documents keep their buffer inside, as a data: URI.
    ASSERT_EQ(doc["buffers"].size(), 1u);
    EXPECT_EQ(doc["buffers"][0]["uri"].get<std::string>().rfind("data:application/octet-stream;base64,", 0), 0u);

    std::string bin = write_document(sample_model(), document_format::glb);
    ASSERT_GE(bin.size(), 28u);
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | uint8_t(bin[at + size_t(i)]);
        return v;
    };
    EXPECT_EQ(bin.substr(0, 4), "glTF");
    EXPECT_EQ(u32(4), 2u);
    EXPECT_EQ(u32(8), bin.size());
    size_t json_length = u32(12);
    EXPECT_EQ(bin.substr(16, 4), "JSON");
    EXPECT_EQ(bin.size() % 4, 0u);
    ASSERT_LE(20 + json_length + 8, bin.size());
    // The binary chunk follows and ends the file; it holds the buffer.
    size_t bin_chunk = 20 + json_length;
    EXPECT_EQ(bin.substr(bin_chunk + 4, 4), std::string("BIN\0", 4));
    EXPECT_EQ(bin_chunk + 8 + u32(bin_chunk), bin.size());
    nlohmann::json binary_doc = nlohmann::json::parse(bin.substr(20, json_length));
    EXPECT_FALSE(binary_doc["buffers"][0].contains("uri"));
    EXPECT_EQ(binary_doc["buffers"][0]["byteLength"], doc["buffers"][0]["byteLength"]);
    binary_doc.erase("buffers");
    doc.erase("buffers");
    EXPECT_EQ(binary_doc, doc);
}

TEST(document, a_foreign_document_without_meshes_is_an_empty_model)
{
    // Without the host model's buffer view a document is read from its scene, here none.
    for (const std::string& bytes :
         {std::string(R"({"asset":{"version":"2.0"}})"), glb(R"({"asset":{"version":"2.0"}})"),
          gltf_with_extras({{"author", "someone"}})}) {
        model m = read_document(bytes);
        EXPECT_TRUE(same_bits(m, model{}));
    }
}

TEST(document, reads_documents_of_format_version_1)
{
    // What earlier versions of the program wrote: the JSON form as a string in the extras.
    const char* form = R"({"comment": "old", "total_frames": 3, "bones": [{"name": "root"}]})";
    model m = read_document(gltf_with_extras(our_extras(1, form)));
    EXPECT_EQ(m.comment, "old");
    EXPECT_EQ(m.total_frames, 3);
    ASSERT_EQ(m.bones.size(), 1u);
    EXPECT_EQ(m.bones[0].name, "root");
}

TEST(document, format_follows_the_name)
{
    struct {
        const char* name;
        document_format format;
    } cases[] = {
        {"a.glb", document_format::glb}, {"a.gltf", document_format::gltf}, {"A.GlTf", document_format::gltf},
        {"gltf", document_format::glb},  {".gltf", document_format::gltf},  {"a.gltf.glb", document_format::glb},
        {"a", document_format::glb},     {"", document_format::glb},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_for_path(c.name), c.format) << c.name;
}

TEST(document, every_truncation_is_refused)
{
    std::string bin = write_document(sample_model(), document_format::glb);
    for (size_t n = 0; n < bin.size(); ++n) {
        // A fresh allocation of exactly n bytes, so that the sanitizer sees any stray read.
        std::unique_ptr<char[]> copy(new char[n ? n : 1]);
        std::memcpy(copy.get(), bin.data(), n);
        EXPECT_THROW(read_document(std::string_view(copy.get(), n)), document_error) << n;
    }
    std::string text = write_document(sample_model(), document_format::gltf);
    size_t end = text.rfind('}');
    ASSERT_NE(end, std::string::npos);
    for (size_t n = 0; n <= end; ++n) {
        std::unique_ptr<char[]> copy(new char[n ? n : 1]);
        std::memcpy(copy.get(), text.data(), n);
        EXPECT_THROW(read_document(std::string_view(copy.get(), n)), document_error) << n;
    }
}

TEST(document, garbage_is_refused)
{
    std::mt19937 random(12345);
    std::string valid = write_document(sample_model(), document_format::glb);
    for (int round = 0; round < 200; ++round) {
        std::string bytes(size_t(random() % 300), '\0');
        for (char& c : bytes)
            c = char(random());
        // Half the rounds keep a valid header, so that the chunk walk sees the garbage.
        if (round % 2 && bytes.size() >= 12) {
            std::string length = {char(bytes.size() & 0xff), char(bytes.size() >> 8), '\0', '\0'};
            bytes.replace(0, 12, valid.substr(0, 8) + length);
        }
        EXPECT_THROW(read_document(bytes), document_error) << round;
    }
    // A flipped byte inside a string may still leave a valid model; whatever is accepted must
    // be a model that writes and reads again.
    for (size_t i = 20; i < valid.size(); i += 7) {
        std::string one = valid;
        one[i] = char(one[i] ^ 0x5a);
        try {
            model back = read_document(one);
            EXPECT_NO_THROW(read_document(write_document(back, document_format::glb))) << i;
        } catch (const document_error&) {
        }
    }
}

TEST(document, damaged_and_foreign_documents_are_refused_with_a_reason)
{
    std::string valid_text = to_json(sample_model()).dump();
    std::string valid_bin = write_document(sample_model(), document_format::glb);
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty file", "", "empty"},
        {"glTF 1.0", R"({"asset":{"version":"1.0"},"extras":{}})", "2.0"},
        {"no asset", R"({"extras":{}})", "not a glTF document"},
        {"JSON array", "[1, 2, 3, 4]", "not a glTF document"},
        {"not JSON", "hello, world", "not a glTF document"},
        {"newer format", gltf_with_extras(our_extras(3, valid_text)), "version 3"},
        {"no buffer view", gltf_with_extras({{"brakka_host_model", {{"format_version", 2}}}}), "no buffer_view"},
        {"checksum not a number",
         gltf_with_extras(
             {{"brakka_host_model", {{"format_version", 2}, {"buffer_view", 0}, {"byte_length", 8}, {"crc32", "x"}}}}),
         "byte_length and crc32"},
        {"format as text", gltf_with_extras(our_extras("1", valid_text)), "format_version"},
        {"entry not an object", gltf_with_extras({{"brakka_host_model", 1}}), "not an object"},
        {"model not text", gltf_with_extras(our_extras(1, nlohmann::json::object())), "no model text"},
        {"model text not JSON", gltf_with_extras(our_extras(1, "{\"meshes\": [")), "does not parse"},
        {"model not a host model", gltf_with_extras(our_extras(1, R"({"meshes": 5})")), "damaged host model"},
        {"model nested too deeply", gltf_with_extras(our_extras(1, deep)), "damaged host model"},
        {"extras nested too deeply", R"({"asset":{"version":"2.0"},"extras":{"x":)" + deep + "}}", "nested too deeply"},
        {"binary version 1", valid_bin.substr(0, 4) + std::string("\x01\0\0\0", 4) + valid_bin.substr(8), "version 1"},
        {"binary with bytes after its end", valid_bin + std::string(4, ' '), "after its end"},
        {"binary cut short", valid_bin.substr(0, valid_bin.size() - 4), "truncated"},
        {"binary chunk not JSON", valid_bin.substr(0, 16) + std::string("BIN\0", 4) + valid_bin.substr(20),
         "JSON chunk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message = refusal(c.bytes);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST(document, unreadable_files_are_refused_with_their_path)
{
    temp_dir dir;
    std::string missing = dir.file("missing.glb");
    try {
        load_document(missing);
        FAIL() << "loaded a missing file";
    } catch (const document_error& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos);
    }
    EXPECT_THROW(load_document(dir.path()), document_error);
    EXPECT_THROW(save_document(sample_model(), dir.file("no/such/folder.glb")), document_error);
}

TEST(document, depth_limit)
{
    std::string ok(size_t(max_json_depth), '[');
    EXPECT_TRUE(json_depth_within_limit(ok));
    EXPECT_FALSE(json_depth_within_limit(ok + "{"));
    // Brackets inside strings, escaped quotes included, do not count.
    EXPECT_TRUE(json_depth_within_limit("[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]"));
    EXPECT_TRUE(json_depth_within_limit(std::string(1000, ']')));
}

// A save that cannot finish (here the file size limit stands in for a disk that fills) leaves
// the previous document byte for byte and no temporary file beside it.
TEST(document, a_failed_save_keeps_the_previous_document)
{
    // A small previous document, and one large enough that its cached pages are given back while
    // the new one is made.
    for (size_t comment : {size_t(0), size_t(5) << 20}) {
        SCOPED_TRACE(comment);
        temp_dir dir;
        std::string path = dir.file("model.glb");
        model first = sample_model();
        first.comment += std::string(comment, 'f');
        save_document(first, path);
        std::ifstream in(path, std::ios::binary);
        std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(before.size(), 64u + comment);

        model bigger = sample_model();
        bigger.comment += std::string(before.size(), 'x');
        struct sigaction ignore = {}, previous = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previous);
        struct rlimit limit = {}, small = {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
        small = limit;
        small.rlim_cur = before.size();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        EXPECT_THROW(save_document(bigger, path), document_error);
        setrlimit(RLIMIT_FSIZE, &limit);
        sigaction(SIGXFSZ, &previous, nullptr);

        std::ifstream again(path, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), before);
        size_t files = 0;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            files += entry.is_regular_file();
        EXPECT_EQ(files, 1u);
        // A save that can finish replaces it.
        save_document(bigger, path);
        EXPECT_GT(fs::file_size(path), before.size());
        EXPECT_TRUE(same_bits(load_document(path), bigger));
    }
}

namespace {

// The bytes of each mesh's views in a binary document, in the order of its meshes.
std::vector<std::string> mesh_view_bytes(const std::string& glb)
{
    uint32_t json_size;
    std::memcpy(&json_size, glb.data() + 12, 4);
    const size_t bin_start = 20 + json_size + 8;
    nlohmann::json doc = nlohmann::json::parse(glb.substr(20, json_size));
    std::vector<std::string> meshes;
    for (const nlohmann::json& me : doc["meshes"]) {
        std::string& bytes = meshes.emplace_back();
        const nlohmann::json& p = me["primitives"][0];
        std::vector<size_t> accessors;
        for (const auto& [name, accessor] : p["attributes"].items())
            accessors.push_back(accessor.get<size_t>());
        accessors.push_back(p["indices"].get<size_t>());
        for (size_t a : accessors) {
            const nlohmann::json& view = doc["bufferViews"][doc["accessors"][a]["bufferView"].get<size_t>()];
            bytes += glb.substr(bin_start + view.value("byteOffset", size_t(0)), view["byteLength"].get<size_t>());
        }
    }
    return meshes;
}

}  // namespace

// Each mesh's views are made again from the model as the document is written, a few meshes at a
// time: in a model of more meshes than are made at once, of every size (none, one triangle,
// 32-bit indices), each mesh's views are the bytes a document of that mesh
// alone holds, whole or in pieces and saved; and a save cut off among the meshes' views leaves
// the previous document whole and no other file.
TEST(document, many_meshes_are_written_each_as_a_document_of_it_alone)
{
    model m = sample_model();
    const mesh sample = m.meshes[0];
    m.meshes.clear();
    for (size_t i = 0; i != 13; ++i) {
        mesh& me = m.meshes.emplace_back(sample);
        me.name = "mesh " + std::to_string(i);
        const size_t triangles = i == 3 ? 0 : i == 5 ? 22000 : i % 4 == 1 ? 1 : 40 * i;
        // Vertices enough that the corners of few share one.
        while (me.vertices.size() < std::min<size_t>(triangles * 3, 30000))
            me.vertices.push_back(sample.vertices[me.vertices.size() % sample.vertices.size()]);
        for (size_t t = 0; t != triangles; ++t) {
            triangle& added = me.add_triangle();
            added = sample.triangles[t % sample.triangles.size()];
            for (size_t c = 0; c != 3; ++c)
                added.vertices[c] = uint16_t((t * 3 + c) % me.vertices.size());
            added.texcoords[0] = {float(t), float(i)};
        }
    }
    const std::string whole = write_document(m, document_format::glb);
    const std::vector<std::string> views = mesh_view_bytes(whole);
    ASSERT_EQ(views.size(), m.meshes.size());
    model alone = m;
    alone.meshes.clear();
    for (size_t i = 0; i != m.meshes.size(); ++i) {
        SCOPED_TRACE(i);
        alone.meshes = {m.meshes[i]};
        const std::vector<std::string> own = mesh_view_bytes(write_document(alone, document_format::glb));
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(views[i], own[0]);
    }
    std::string joined;
    write_document(m, document_format::glb, [&](std::string_view piece) { joined.append(piece); });
    EXPECT_EQ(joined, whole);

    temp_dir dir;
    const std::string path = dir.file("model.glb");
    auto saved = [&dir] {
        const std::vector<uint8_t> bytes = dir.read("model.glb");
        return std::string(bytes.begin(), bytes.end());
    };
    save_document(sample_model(), path);
    const std::string before = saved();
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit limit = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    struct rlimit cut = limit;
    cut.rlim_cur = whole.size() - views[5].size();  // within the meshes' views, past the host model
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
    EXPECT_THROW(save_document(m, path), document_error);
    setrlimit(RLIMIT_FSIZE, &limit);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    save_document(m, path);
    EXPECT_EQ(saved(), whole);
}

// The host's calls store any index, and the reader refuses one that names nothing: such a model
// is refused before anything is written, saying what to mend, and the previous document stays.
TEST(document, a_model_naming_what_it_lacks_is_not_written)
{
    struct fault {
        const char* what;
        void (*make)(model&);
        const char* said;
    };
    const fault faults[] = {
        {"vertex", [](model& m) { m.meshes[1].triangles[0].vertices[1] = 999; },
         "triangle 0 of mesh \"second\" names vertex 999 of 3"},
        {"normal", [](model& m) { m.meshes[1].triangles[0].normals[2] = 1; },
         "triangle 0 of mesh \"second\" names normal 1 of 1"},
        {"vertex of an empty mesh",
         [](model& m) {
             m.meshes[1].vertices.clear();
             m.meshes[1].triangles[0].vertices = {0, 0, 1};
         },
         "triangle 0 of mesh \"second\" names vertex 1 of 0"},
        {"material", [](model& m) { m.meshes[1].material = 1; }, "mesh \"second\" names material 1 of 1"},
        {"negative material", [](model& m) { m.meshes[1].material = -2; }, "mesh \"second\" names material -2 of 1"},
        // The first in the model's order is told.
        {"two",
         [](model& m) {
             m.meshes[2].material = 7;
             m.meshes[1].triangles[0].vertices[0] = 3;
         },
         "triangle 0 of mesh \"second\" names vertex 3 of 3"},
    };
    temp_dir dir;
    const std::string path = dir.file("model.glb");
    save_document(sample_model(), path);
    const std::vector<uint8_t> before = dir.read("model.glb");
    for (const fault& f : faults) {
        SCOPED_TRACE(f.what);
        model m = sample_model();
        m.meshes.push_back(m.meshes[0]);
        m.meshes.push_back(m.meshes[0]);
        m.meshes[1].name = "second";
        m.meshes[2].name = "third";
        f.make(m);
        for (document_format format : {document_format::glb, document_format::gltf}) {
            try {
                write_document(m, format);
                ADD_FAILURE() << "written";
            } catch (const document_error& e) {
                EXPECT_NE(std::string(e.what()).find(f.said), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("save again"), std::string::npos) << e.what();
            }
        }
        EXPECT_THROW(save_document(m, path), document_error);
        EXPECT_EQ(dir.read("model.glb"), before);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
    // At the edge of the rule: the last vertex and normal, no material, indices 0 of an empty mesh.
    model m = sample_model();
    m.meshes.push_back(m.meshes[0]);
    m.meshes[0].triangles[0].vertices = {2, 2, 0};
    m.meshes[0].material = -1;
    m.meshes[1].vertices.clear();
    m.meshes[1].normals.clear();
    m.meshes[1].triangles[0].vertices = {0, 0, 0};
    EXPECT_TRUE(same_bits(read_document(write_document(m, document_format::glb)), m));
}

namespace {

// A text document of the program as another tool rewrites it: its buffer views in a new order
// (order[i] is the old number of new view i; an old view left out is dropped), every reference
// renumbered, the extras untouched.
std::string rewritten(const std::string& text, const std::vector<size_t>& order)
{
    nlohmann::json doc = nlohmann::json::parse(text);
    nlohmann::json views = nlohmann::json::array();
    std::vector<long> renumbered(doc["bufferViews"].size(), -1);
    for (size_t i = 0; i != order.size(); ++i) {
        views.push_back(doc["bufferViews"][order[i]]);
        renumbered[order[i]] = long(i);
    }
    doc["bufferViews"] = views;
    for (nlohmann::json& a : doc["accessors"]) {
        long view = renumbered[a["bufferView"].get<size_t>()];
        EXPECT_GE(view, 0) << "a view an accessor refers to was dropped";
        a["bufferView"] = view;
    }
    return doc.dump();
}

model read_with_notes(const std::string& bytes, document_notes& notes)
{
    notes.clear();
    return read_document(bytes, "", &notes);
}

}  // namespace

TEST(document, the_host_buffer_is_found_after_another_tool_renumbers_the_views)
{
    // The checksum is zlib's and PNG's CRC-32, summed in pieces or whole alike.
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32("6789", crc32("12345")), 0xCBF43926u);
    EXPECT_EQ(crc32(""), 0u);
    // Eight bytes at a time over a long run, as one byte at a time, from every start.
    std::string run(1000, '\0');
    for (size_t i = 0; i != run.size(); ++i)
        run[i] = char(i * 7919 % 251);
    for (size_t start : {0, 1, 3, 7}) {
        uint32_t bytewise = 0;
        for (size_t i = start; i != run.size(); ++i)
            bytewise = crc32(std::string_view(run).substr(i, 1), bytewise);
        EXPECT_EQ(crc32(std::string_view(run).substr(start)), bytewise) << start;
    }
    // Every length about the 16- and 64-byte steps of the fast path, after any previous sum.
    for (size_t length = 0; length != 300; ++length) {
        const std::string_view piece = std::string_view(run).substr(5, length);
        uint32_t bytewise = 0x12345678u;
        for (size_t i = 0; i != piece.size(); ++i)
            bytewise = crc32(piece.substr(i, 1), bytewise);
        EXPECT_EQ(crc32(piece, 0x12345678u), bytewise) << length;
    }
    EXPECT_EQ(crc32(std::string(1000, 'a')), 0x9A38DA03u);  // zlib's figure
    // Pieces summed apart and joined: every split of the run, an empty piece on either side.
    for (size_t split : {0, 1, 15, 16, 63, 64, 65, 500, 999, 1000}) {
        const std::string_view a = std::string_view(run).substr(0, split), b = std::string_view(run).substr(split);
        EXPECT_EQ(crc32_combine(crc32(a), crc32(b), b.size()), crc32(run)) << split;
    }
    // A large run summed in parts on threads, of every size about the parts' edges.
    std::string large((16u << 20) + 5, '\0');
    for (size_t i = 0; i != large.size(); ++i)
        large[i] = char(i * 7919 % 251);
    for (size_t length : {size_t(4) << 20, (size_t(8) << 20) + 3, (size_t(12) << 20) - 1, large.size()}) {
        const std::string_view piece = std::string_view(large).substr(0, length);
        EXPECT_EQ(crc32_in_parts(piece), crc32(piece)) << length;
    }
    const model m = sample_model();
    const std::string text = write_document(m, document_format::gltf);
    const size_t views = nlohmann::json::parse(text)["bufferViews"].size();
    ASSERT_GT(views, 3u);
    nlohmann::json entry = nlohmann::json::parse(text)["extras"]["brakka_host_model"];
    EXPECT_EQ(entry["buffer_view_name"], "brakka host model");
    ASSERT_TRUE(entry["crc32"].is_number_unsigned());

    // Moved to the end: found by its name and checksum, exactly.
    std::vector<size_t> order;
    for (size_t i = 1; i != views; ++i)
        order.push_back(i);
    order.push_back(0);
    document_notes notes;
    EXPECT_TRUE(same_bits(read_with_notes(rewritten(text, order), notes), m));
    EXPECT_TRUE(notes.empty());
    // Untouched, with notes asked for: none.
    EXPECT_TRUE(same_bits(read_with_notes(text, notes), m));
    EXPECT_TRUE(notes.empty());
}

// The text document made binary: its base64 buffer becomes the binary chunk.
std::string as_glb(const std::string& text)
{
    nlohmann::json doc = nlohmann::json::parse(text);
    std::string uri = doc["buffers"][0]["uri"];
    std::string data = uri.substr(uri.find(',') + 1), bin;
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint32_t bits = 0;
    int count = 0;
    for (char c : data) {
        size_t d = digits.find(c);
        if (d == std::string::npos)
            break;
        bits = bits << 6 | uint32_t(d);
        if ((count += 6) >= 8)
            bin += char(bits >> (count -= 8));
    }
    while (bin.size() % 4)
        bin += '\0';
    doc["buffers"][0].erase("uri");
    doc["buffers"][0]["byteLength"] = bin.size();
    std::string json = doc.dump();
    while (json.size() % 4)
        json += ' ';
    return "glTF" + u32(2) + u32(28 + json.size() + bin.size()) + u32(json.size()) + "JSON" + json + u32(bin.size()) +
           "BIN" + std::string(1, '\0') + bin;
}

// A binary document, read in place, finds its host buffer (or falls back to its scene) exactly
// as the same document as text does.
TEST(document, a_binary_document_finds_its_host_buffer_as_a_text_one_does)
{
    const model m = sample_model();
    const std::string text = write_document(m, document_format::gltf);
    const size_t views = nlohmann::json::parse(text)["bufferViews"].size();
    std::vector<size_t> moved, dropped;
    for (size_t i = 1; i != views; ++i) {
        moved.push_back(i);
        dropped.push_back(i);
    }
    moved.push_back(0);
    nlohmann::json changed = nlohmann::json::parse(text);
    changed["extras"]["brakka_host_model"]["crc32"] =
        changed["extras"]["brakka_host_model"]["crc32"].get<uint32_t>() ^ 1;
    nlohmann::json wrong_index = nlohmann::json::parse(rewritten(text, moved));
    wrong_index["extras"]["brakka_host_model"]["buffer_view"] = 1;
    for (const std::string& variant :
         {text, rewritten(text, moved), rewritten(text, dropped), changed.dump(), wrong_index.dump()}) {
        document_notes text_notes, binary_notes;
        model from_text = read_with_notes(variant, text_notes);
        model from_binary = read_with_notes(as_glb(variant), binary_notes);
        EXPECT_TRUE(same_bits(from_binary, from_text));
        EXPECT_EQ(binary_notes, text_notes);
    }
    // The document as written reads back exactly.
    EXPECT_TRUE(same_bits(read_document(as_glb(text)), m));
}

TEST(document, a_document_without_its_host_buffer_is_read_from_its_scene_with_a_note)
{
    const model m = sample_model();
    const std::string text = write_document(m, document_format::gltf);
    const size_t views = nlohmann::json::parse(text)["bufferViews"].size();
    std::vector<size_t> dropped;
    for (size_t i = 1; i != views; ++i)
        dropped.push_back(i);
    // The host view's bytes changed: its checksum no longer matches.
    nlohmann::json changed = nlohmann::json::parse(text);
    changed["extras"]["brakka_host_model"]["crc32"] =
        changed["extras"]["brakka_host_model"]["crc32"].get<uint32_t>() ^ 1;
    // Written before documents kept a checksum, then re-saved without the host view.
    nlohmann::json earlier = nlohmann::json::parse(rewritten(text, dropped));
    earlier["extras"]["brakka_host_model"].erase("crc32");
    earlier["extras"]["brakka_host_model"].erase("byte_length");
    earlier["extras"]["brakka_host_model"]["buffer_view"] = views + 5;
    const struct {
        const char* what;
        std::string bytes;
        std::string why;
    } cases[] = {
        {"view dropped and the others renumbered", rewritten(text, dropped), "with the host model's checksum"},
        {"checksum that does not match", changed.dump(), "with the host model's checksum"},
        {"earlier document, view gone", earlier.dump(),
         "its buffer view " + std::to_string(views + 5) + " does not exist"},
        {"earlier document, view of the scene",
         [&] {
             nlohmann::json d = earlier;
             d["extras"]["brakka_host_model"]["buffer_view"] = 0;
             return d.dump();
         }(),
         "its buffer view 0 holds no host model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        document_notes notes;
        model back;
        ASSERT_NO_THROW(back = read_with_notes(c.bytes, notes));
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find(c.why), std::string::npos) << notes[0];
        EXPECT_NE(notes[0].find("its glTF scene was read instead"), std::string::npos) << notes[0];
        // What the scene shows: the meshes, materials and bones, with their comments from extras.
        ASSERT_EQ(back.meshes.size(), 1u);
        ASSERT_EQ(back.materials.size(), 1u);
        EXPECT_EQ(back.materials[0], m.materials[0]);
        EXPECT_EQ(back.meshes[0].comment, m.meshes[0].comment);
        ASSERT_EQ(back.bones.size(), 2u);
        EXPECT_EQ(back.bones[0].comment, m.bones[0].comment);
        EXPECT_EQ(back.comment, m.comment);
        EXPECT_EQ(back.meshes[0].triangles.size(), 1u);
    }
}

TEST(document, a_document_of_the_earlier_layout_reads_exactly)
{
    // Written before the checksum was kept: the numbered view alone names the host model.
    const model m = sample_model();
    nlohmann::json doc = nlohmann::json::parse(write_document(m, document_format::gltf));
    doc["extras"]["brakka_host_model"] = {{"format_version", 2}, {"buffer_view", 0}};
    document_notes notes;
    EXPECT_TRUE(same_bits(read_with_notes(doc.dump(), notes), m));
    EXPECT_TRUE(notes.empty());
    // Its view cut after the magic is damaged, and refused as it always was.
    doc["bufferViews"][0]["byteLength"] = 12;
    EXPECT_NE(refusal(doc.dump()).find("damaged host model"), std::string::npos);
}
