// The game's textures in documents: DDS files of every kind read decode to their texels, land in
// .glb and .gltf documents as PNG images that a glTF library reads back with those texels, and a
// texture that is missing, damaged or of another kind costs one warning and its image only.
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dds_fixtures.h"
#include "dds_image.h"
#include "game_textures.h"
#include "gltf_document.h"
#include "gltf_validator.h"
#include "ms_model.h"
#include "png_image.h"
#include "temp_dir.h"

// As the document library builds tinygltf: no image code of its own; the test reads the
// images' bytes through its image callback.
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

using namespace brakka::host;
using brakka::dds_kind;
using brakka::dds_texture;
using brakka::known_texture;
using brakka::temp_dir;

namespace {

// Both sizes stay 0 and the texels empty when a PNG can't be read, so a failed read shows up as a
// mismatch in the comparisons that follow.
struct png_pixels {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// Uses libpng's simplified interface in its two steps: the first parses the header, the second
// decodes into a buffer the caller has sized. Asking for RGBA whatever the file holds lets an RGB
// file compare directly with four-byte texels, its alpha filled in as 255.
png_pixels read_png(const std::string& bytes)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_pixels out;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return out;
    // The format has to be set before the size is taken, because PNG_IMAGE_SIZE is computed from
    // it: 4 x 4 texels in RGBA make 64 bytes.
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    // The sizes are copied only after the decode has succeeded, so a non-zero width means that the
    // texels are complete.
    out.width = image.width;
    out.height = image.height;
    return out;
}

// A document as a glTF library reads it, with the bytes of each image as it met them.
struct loaded_document {
    tinygltf::Model gltf;
    // Filled by capture_image in the order of its calls, one entry for each.
    std::vector<std::string> image_bytes;
};

// Stands in for tinygltf's image decoder. It copies the encoded bytes, since the pointer isn't the
// test's to keep after the call, and returns true so that loading goes on. It leaves the tinygltf
// image's own pixels alone, so texels must be taken from image_bytes through read_png.
bool capture_image(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char* bytes,
                   int size, void* user)
{
    static_cast<loaded_document*>(user)->image_bytes.emplace_back(reinterpret_cast<const char*>(bytes), size_t(size));
    return true;
}

// The loader keeps a pointer to `out` for the callback, so one call fills both the model and the
// image bytes. The error and warning texts are dropped; callers see only success or failure. The
// text form gets an empty base folder, so a document relying on files beside it would have nowhere
// to find them.
bool load(const std::string& bytes, document_format format, loaded_document& out)
{
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&capture_image, &out);
    std::string err, warn;
    if (format == document_format::glb)
        return loader.LoadBinaryFromMemory(&out.gltf, &err, &warn, reinterpret_cast<const unsigned char*>(bytes.data()),
                                           unsigned(bytes.size()));
    return loader.LoadASCIIFromString(&out.gltf, &err, &warn, bytes.data(), unsigned(bytes.size()), "");
}

// A game model's materials as the importer makes them, the first two naming one texture.
model textured_model()
{
    model m;
    // The first two spellings differ only in case, so they must come to share one image, while the
    // third can be missing or damaged independently of them.
    for (const char* texture : {"act\\act_body", "ACT\\Act_Body", "act\\act_head"}) {
        material& ma = m.materials.emplace_back();
        ma.name = texture;
        // Mixes slashes and backslashes, as in "/game/bin/gamedata\textures\act\act_body.dds",
        // which must be reduced to the name "act\act_body".
        ma.diffuse_texture = std::string("/game/bin/gamedata\\textures\\") + texture + ".dds";
        ma.comment = std::string("texture = ") + texture + ".dds\r\nshader = models\\model";
    }
    mesh& me = m.meshes.emplace_back();
    me.name = "mesh00";
    // Only the first material is used by a face; the other two are there to check that unused
    // materials are written too.
    me.material = 0;
    for (int i = 0; i != 3; ++i) {
        vertex& v = me.vertices.emplace_back();
        // The corners come out as (0,0,0), (1,0,0) and (0,1,0), with the first two coordinates
        // repeated as texture coordinates. Their order is counter-clockwise seen from +z, which
        // agrees with the normal given below.
        v.position = {float(i == 1), float(i == 2), 0};
        v.texcoord = {float(i == 1), float(i == 2)};
    }
    triangle& t = me.add_triangle();
    t.vertices = {0, 1, 2};
    for (size_t c = 0; c != 3; ++c) {
        // The triangle holds texture coordinates of its own for each corner, so they are copied
        // from the vertices to keep the two in step.
        t.texcoords[c] = me.vertices[c].texcoord;
        t.set_corner_normal(c, {0, 0, 1});
    }
    return m;
}

const char* kind_name(dds_kind kind)
{
    // There is no default branch, so compilers that check enum switches can point out a kind left
    // without a name.
    switch (kind) {
    case dds_kind::dxt1:
        return "DXT1";
    case dds_kind::dxt3:
        return "DXT3";
    case dds_kind::dxt5:
        return "DXT5";
    case dds_kind::bgra32:
        return "32-bit";
    case dds_kind::bgr24:
        return "24-bit";
    }
    return "";
}

// The tests that loop over kinds take them from here, so a kind added to dds_kind isn't covered
// until it is listed.
constexpr dds_kind every_kind[] = {dds_kind::dxt1, dds_kind::dxt3, dds_kind::dxt5, dds_kind::bgra32, dds_kind::bgr24};

}  // namespace

TEST(game_textures, every_kind_read_lands_in_both_document_forms_with_its_texels)
{
    for (dds_kind kind : every_kind) {
        SCOPED_TRACE(kind_name(kind));
        dds_texture texture = known_texture(kind);
        rgba_image decoded = decode_dds(texture.file);
        EXPECT_EQ(decoded.width, 4u);
        EXPECT_EQ(decoded.height, 4u);
        EXPECT_EQ(decoded.pixels, texture.pixels);

        // Folders on Linux come in mixed case; the game's names are lower case.
        temp_dir dir;
        ASSERT_TRUE(dir.write("Act/ACT_body.DDS", texture.file));
        // A search by bare file name would be satisfied by this one. It isn't a DDS file, so
        // picking it would also fail to decode.
        ASSERT_TRUE(dir.write("act_body.dds", std::string("a file of the same name at the wrong place")));
        model m = textured_model();
        std::vector<material_texture> found = find_material_textures(m, dir.path());
        ASSERT_EQ(found.size(), 3u);
        EXPECT_EQ(found[0].name, "act\\act_body");
        EXPECT_EQ(found[0].file, dir.file("Act/ACT_body.DDS"));
        EXPECT_EQ(found[1].file, found[0].file);
        // A texture that isn't found is still listed, with an empty file; the warning about it
        // comes later, from load_textures.
        EXPECT_EQ(found[2].file, "");
        std::vector<std::string> warnings;
        document_textures textures = load_textures(found, dir.path(), warnings);
        ASSERT_EQ(textures.images.size(), 1u);
        EXPECT_EQ(textures.images[0].name, "act\\act_body");
        // One entry for each material, an index into images or -1 for none. Two materials with the
        // same texture point at the same image instead of storing it twice.
        EXPECT_EQ(textures.material_images, (std::vector<int>{0, 0, -1}));
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], "texture act\\act_head: no act\\act_head.dds in " + dir.path());

        for (document_format format : {document_format::glb, document_format::gltf}) {
            SCOPED_TRACE(format == document_format::glb ? "glb" : "gltf");
            std::string bytes = write_document(m, format, textures);
            loaded_document doc;
            ASSERT_TRUE(load(bytes, format, doc));
            ASSERT_EQ(doc.gltf.images.size(), 1u);
            const tinygltf::Image& image = doc.gltf.images[0];
            EXPECT_EQ(image.name, "act\\act_body");
            // The two forms carry the PNG differently: text as a base64 data URI, binary as a view
            // into its buffer. A result of 0 from rfind with start position 0 means that the
            // string begins with the prefix.
            if (format == document_format::gltf)
                EXPECT_EQ(nlohmann::json::parse(bytes)["images"][0]["uri"].get<std::string>().rfind(
                              "data:image/png;base64,", 0),
                          0u);
            else
                EXPECT_GE(image.bufferView, 0);
            ASSERT_EQ(doc.image_bytes.size(), 1u);
            png_pixels png = read_png(doc.image_bytes[0]);
            EXPECT_EQ(png.width, 4u);
            EXPECT_EQ(png.height, 4u);
            EXPECT_EQ(png.rgba, texture.pixels);
            ASSERT_EQ(doc.gltf.materials.size(), 3u);
            for (int i : {0, 1}) {
                // The index in a material refers to the textures array, whose entry then names the
                // image as its source, so both steps are followed. tinygltf leaves the index at -1
                // when a material has no texture.
                int shown = doc.gltf.materials[size_t(i)].pbrMetallicRoughness.baseColorTexture.index;
                ASSERT_GE(shown, 0);
                EXPECT_EQ(doc.gltf.textures.at(size_t(shown)).source, 0);
            }
            EXPECT_EQ(doc.gltf.materials[2].pbrMetallicRoughness.baseColorTexture.index, -1);
            // The images change nothing of the host model the document carries.
            EXPECT_EQ(read_document(bytes), m);
        }
    }
}

TEST(game_textures, documents_with_images_pass_the_validator)
{
    temp_dir dir;
    ASSERT_TRUE(dir.write("textures/act/act_body.dds", known_texture(dds_kind::dxt5, 16).file));
    ASSERT_TRUE(dir.write("textures/act/act_head.dds", known_texture(dds_kind::bgr24).file));
    model m = textured_model();
    // The documents are saved beside this folder, not in it, so they stay out of the texture
    // search.
    std::string folder = dir.file("textures");
    std::vector<std::string> warnings;
    document_textures textures = load_textures(find_material_textures(m, folder), folder, warnings);
    EXPECT_TRUE(warnings.empty());
    // Three materials but two images, as the first two materials share one.
    ASSERT_EQ(textures.images.size(), 2u);
    for (const char* name : {"model.glb", "model.gltf"}) {
        SCOPED_TRACE(name);
        // The validator reads from disk, so the document has to be saved before it is run.
        save_document(m, dir.file(name), textures);
        brakka::validator_report report = brakka::validate_gltf(dir.file(name));
        // A validator that can't run is a failure only where it is required; elsewhere the test is
        // skipped. Either way the test returns at once, without trying the second form.
        if (!report.ran) {
            if (brakka::validator_required())
                FAIL() << "the glTF validator cannot run: " << report.problem;
            GTEST_SKIP() << "glTF validator not run: " << report.problem;
        }
        EXPECT_EQ(report.errors, 0) << report.text;
        EXPECT_EQ(report.warnings, 0) << report.text;
    }
}

TEST(game_textures, a_damaged_or_unread_texture_costs_one_warning_and_only_its_image)
{
    std::string dxt1 = known_texture(dds_kind::dxt1).file;
    // Takes the file by value, so each case damages its own copy of the good one. The number is
    // written low byte first, as DDS stores it: 16385, or 0x4001, becomes 01 40 00 00. Offsets
    // count from the start of the file, with its four-byte mark included, which puts the height at
    // 12, the width at 16 and the four-character code at 84.
    auto with_u32 = [](std::string file, size_t at, uint32_t v) {
        for (int i = 0; i != 4; ++i)
            file[at + size_t(i)] = char(v >> (8 * i));
        return file;
    };
    // Masks for red, green and blue in 5, 6 and 5 bits: well formed, so the refusal is due to the
    // 16-bit depth alone.
    const uint32_t rgb565[4] = {0xF800, 0x07E0, 0x001F, 0};
    // The first mask has two separate runs of bits, so its channel can't be read with one shift.
    const uint32_t split_mask[4] = {0x00FF00FF, 0x0000FF00, 0, 0};
    struct damage {
        const char* what;
        std::string file;
        const char* said;
    };
    // `said` is a fragment that both the exception and the warning must contain. Flipping 0x20 in
    // the first number turns the leading "D" into "d". The cases with unread formats or bad masks
    // carry enough pixel bytes for their size, such as 32 for 4 x 4 at 16 bits, so they aren't
    // refused as cut short instead.
    const damage cases[] = {
        {"empty", "", "0 bytes, shorter than its 128-byte header"},
        {"cut in the header", dxt1.substr(0, 127), "127 bytes, shorter than its 128-byte header"},
        {"cut in the pixels", dxt1.substr(0, 128 + 7), "cut short: 7 of the 8 bytes of its top level"},
        {"not a DDS", with_u32(dxt1, 0, 0x20534444 ^ 0x20), "does not start with \"DDS \""},
        {"header size", with_u32(dxt1, 4, 128), "its size is 128, not 124"},
        {"no width", with_u32(dxt1, 16, 0), "a size of 0 x 4"},
        {"too large", with_u32(dxt1, 12, 16385), "4 x 16385 is larger than 16384 on a side"},
        {"DX10 header", with_u32(dxt1, 84, brakka::dds_four_cc("DX10")), "its pixels are DX10, which is not read"},
        {"BC5 blocks", with_u32(dxt1, 84, brakka::dds_four_cc("ATI2")), "its pixels are ATI2, which is not read"},
        {"16-bit pixels", brakka::dds_header(4, 4, 0, 16, rgb565) + std::string(32, '\0'),
         "its pixels are 16-bit with format flags 0x40, which is not read"},
        {"a split channel mask", brakka::dds_header(1, 1, 0, 32, split_mask) + std::string(4, '\0'),
         "a channel mask of 0xFF00FF for 32-bit pixels"},
        {"a mask past the pixel", brakka::dds_header(1, 1, 0, 24, {0xFF000000, 0xFF00, 0xFF, 0}) + std::string(3, '\0'),
         "a channel mask of 0xFF000000 for 24-bit pixels"},
    };
    for (const damage& c : cases) {
        SCOPED_TRACE(c.what);
        // The direct decode says the same as the warning.
        try {
            // Any exception other than texture_error escapes the handler and fails the test, so
            // damage has to be reported through that type.
            decode_dds(c.file);
            ADD_FAILURE() << "decoded";
        } catch (const texture_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
        }
        temp_dir dir;
        ASSERT_TRUE(dir.write("act/act_body.dds", c.file));
        // A good texture next to the damaged one shows that loading carries on after a failure.
        ASSERT_TRUE(dir.write("act/act_head.dds", known_texture(dds_kind::dxt5).file));
        model m = textured_model();
        std::vector<std::string> warnings;
        document_textures textures = load_textures(find_material_textures(m, dir.path()), dir.path(), warnings);
        // Two materials name the damaged texture, yet it is reported once.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind("texture act\\act_body: " + dir.file("act/act_body.dds") + ": ", 0), 0u)
            << warnings[0];
        EXPECT_NE(warnings[0].find(c.said), std::string::npos) << warnings[0];
        // The failed texture leaves no gap in images: the good one, though it comes second, gets
        // index 0.
        EXPECT_EQ(textures.material_images, (std::vector<int>{-1, -1, 0}));

        loaded_document doc;
        ASSERT_TRUE(load(write_document(m, document_format::glb, textures), document_format::glb, doc));
        ASSERT_EQ(doc.gltf.images.size(), 1u);
        EXPECT_EQ(doc.gltf.images[0].name, "act\\act_head");
        EXPECT_EQ(doc.gltf.materials.at(0).pbrMetallicRoughness.baseColorTexture.index, -1);
        EXPECT_EQ(read_png(doc.image_bytes.at(0)).rgba, known_texture(dds_kind::dxt5).pixels);
    }
}

TEST(game_textures, names_are_the_games_and_never_leave_the_folder)
{
    // Each pair is a stored path and the name expected from it. What leads up to the first whole
    // folder called "textures" is dropped, in any case of letters, and so is a final ".dds". A
    // later folder of that name stays, another extension stays, and a bare ".dds" is kept instead
    // of becoming an empty name.
    const std::pair<const char*, const char*> names[] = {
        {"C:\\game\\gamedata\\textures\\act\\act_body.dds", "act\\act_body"},
        {"/home/me/bin/gamedata\\textures\\detail\\grass.DDS", "detail\\grass"},
        {"act\\act_face", "act\\act_face"},      // an editable object's surface, as stored
        {"act\\act_face.dds", "act\\act_face"},  // a game model's, imported without aliases
        {"wood.png", "wood.png"},                // another tool's
        {"textures\\a\\textures\\b.dds", "a\\textures\\b"},
        {"/root/.\\Gamedata\\Textures\\act\\a.dds", "act\\a"},  // an alias file's own spelling
        {"/my_textures\\act\\a.dds", "/my_textures\\act\\a"},   // only a whole folder name
        {"", ""},
        {".dds", ".dds"},
    };
    for (const auto& [path, name] : names)
        EXPECT_EQ(game_texture_name(path), name) << path;

    temp_dir dir;
    ASSERT_TRUE(dir.write("inside/textures/x.dds", known_texture(dds_kind::dxt1).file));
    // Lies exactly two folders above the textures folder, where "..\..\outside" would lead. If
    // such a name were followed, an image would load and the checks below would fail.
    ASSERT_TRUE(dir.write("outside.dds", known_texture(dds_kind::dxt1).file));
    std::string folder = dir.file("inside/textures");
    // The lookup ignores case and returns the path as spelled on disk.
    EXPECT_EQ(find_texture_file(folder, "X"), dir.file("inside/textures/x.dds"));
    EXPECT_EQ(find_texture_file(folder, "x.dds"), "");  // the name has no extension of its own
    model m;
    // Three ways out of the folder: climbing to a parent, an absolute path and a drive letter.
    // Each must be refused with its own warning, worded differently from the one for a file that
    // is merely missing.
    for (const char* name : {"..\\..\\outside", "/outside", "C:outside"})
        m.materials.push_back({"m", name, ""});
    std::vector<std::string> warnings;
    document_textures textures = load_textures(find_material_textures(m, folder), folder, warnings);
    EXPECT_TRUE(textures.images.empty());
    ASSERT_EQ(warnings.size(), 3u);
    for (const std::string& w : warnings)
        EXPECT_NE(w.find("not a name below the textures folder"), std::string::npos) << w;
}

TEST(game_textures, materials_are_not_metal_and_two_sided_surfaces_show_both_faces)
{
    model m = textured_model();
    // The lines here end in "\n" alone, while textured_model uses "\r\n", and the two-sided
    // setting is the last of several lines, so it has to be picked out of the whole comment.
    m.materials[1].comment = "eshader = models\\model\ncshader = default\ngamemtl = default\ntwo_sided = true";
    nlohmann::json doc = nlohmann::json::parse(write_document(m, document_format::gltf));
    ASSERT_EQ(doc["materials"].size(), 3u);
    for (size_t i = 0; i != 3; ++i) {
        const nlohmann::json& pbr = doc["materials"][i]["pbrMetallicRoughness"];
        // glTF takes a missing metallicFactor as 1, fully metal, so the zero has to be written
        // out.
        EXPECT_EQ(pbr["metallicFactor"], 0.0);
        EXPECT_GT(pbr["roughnessFactor"].get<double>(), 0.5);
        // glTF's default is single-sided, so a missing doubleSided counts as false; only the
        // second material, changed above, may have it set.
        EXPECT_EQ(doc["materials"][i].value("doubleSided", false), i == 1);
    }
    // The materials name textures, but no loaded images were passed to write_document, so the
    // document must have no images array at all.
    EXPECT_FALSE(doc.contains("images"));
}

TEST(game_textures, png_keeps_alpha_only_where_it_is_not_opaque)
{
    // The DXT1 sample is fully opaque and the DXT3 one isn't, which gives one case for each
    // outcome.
    for (dds_kind kind : {dds_kind::dxt1, dds_kind::dxt3}) {
        std::string png = encode_png(decode_dds(known_texture(kind).file));
        // The colour type byte of the header chunk: 2 RGB, 6 RGBA.
        ASSERT_GT(png.size(), 25u);
        // Byte 25 follows from the PNG layout: 8 bytes of signature, 4 of chunk length, 4 of chunk
        // type, 4 each of width and height, and 1 of bit depth come before it.
        EXPECT_EQ(int(png[25]), kind == dds_kind::dxt1 ? 2 : 6);
        // Dropping the alpha channel must lose nothing: read back as RGBA, the opaque image has
        // its 255s again.
        EXPECT_EQ(read_png(png).rgba, known_texture(kind).pixels);
    }
}

TEST(game_textures, every_cut_and_garbled_byte_decodes_or_is_refused)
{
    // The fixed seed repeats the same garbled bytes on each run, so a failure can be reproduced.
    std::mt19937 random(21);
    for (dds_kind kind : every_kind) {
        SCOPED_TRACE(kind_name(kind));
        const dds_texture texture = known_texture(kind);
        const size_t whole = texture.file.size();
        // Runs from an empty input up to and including the whole file, which is the one length
        // that must not be refused.
        for (size_t cut = 0; cut <= whole; ++cut) {
            // An exact-size copy, so that the sanitizer sees any read past the end.
            std::unique_ptr<char[]> bytes(new char[cut]);
            std::memcpy(bytes.get(), texture.file.data(), cut);
            try {
                rgba_image image = decode_dds(std::string_view(bytes.get(), cut));
                // Only the smaller level, which is never read, may be missing.
                EXPECT_EQ(image.pixels, texture.pixels) << cut;
            } catch (const texture_error&) {
                EXPECT_LT(cut, whole) << "the whole file is refused";
            }
        }
        for (int round = 0; round != 200; ++round) {
            std::string garbled = texture.file;
            // The byte may fall in the header or in the pixels, and may happen to keep its old
            // value, so both decoding and refusal are allowed.
            garbled[random() % garbled.size()] = char(random());
            try {
                rgba_image image = decode_dds(garbled);
                // The texels can't be predicted after damage, but the buffer must still hold four
                // bytes for each texel of whatever size the header now gives.
                EXPECT_EQ(image.pixels.size(), size_t(image.width) * image.height * 4);
            } catch (const texture_error&) {
            }
        }
    }
}

TEST(game_textures, blocks_at_the_edges_keep_only_the_texels_inside_the_image)
{
    // A 6 x 2 texture of two checkerboard blocks: the second block's two right columns and the
    // lower rows of both lie outside it.
    dds_texture one = known_texture(dds_kind::dxt1);
    // One DXT1 block: 8 bytes for 4 x 4 texels, taken from just after the header.
    std::string block = one.file.substr(dds_header_size, 8);
    // Blocks are counted by rounding up: 6 texels need two across and 2 need one down, so 16 bytes
    // of pixels follow the header.
    std::string file = brakka::dds_header(6, 2, brakka::dds_four_cc("DXT1")) + block + block;
    rgba_image image = decode_dds(file);
    ASSERT_EQ(image.width, 6u);
    ASSERT_EQ(image.height, 2u);
    std::vector<uint8_t> expected;
    // The source block is 4 texels wide, so column x repeats as x % 4. For x = 5, y = 1 that is
    // texel 1 * 4 + 1 = 5, bytes 20 to 23.
    for (size_t y = 0; y != 2; ++y)
        for (size_t x = 0; x != 6; ++x)
            expected.insert(expected.end(), one.pixels.begin() + long((y * 4 + x % 4) * 4),
                            one.pixels.begin() + long((y * 4 + x % 4) * 4 + 4));
    EXPECT_EQ(image.pixels, expected);
    // The last byte of a DXT1 block describes its bottom row, which lies outside this image, yet a
    // block that isn't whole is still refused.
    EXPECT_THROW(decode_dds(file.substr(0, file.size() - 1)), texture_error);
}
