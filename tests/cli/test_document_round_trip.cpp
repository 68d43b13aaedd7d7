// Documents that other tools rewrote, converted on to the game's formats: what the program kept in
// the scene's extras, or only the images, comes back in the editable object as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ogf_fixtures.h"
#include "program_test.h"
#include "run_program.h"
#include "temp_dir.h"
#include "xr_object.h"
#include "xr_surface.h"

using namespace brakka;

namespace {

class document_round_trip : public program_test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.write("xray_path.ltx", std::string("$logs$ = true| false| $fs_root$| logs\\\r\n")));
        ASSERT_TRUE(dir.write("actor.ogf", sample_ogf4_skinned()));
        // The host path, which documents take too.
        ASSERT_EQ(brakka({"convert", "actor.ogf", "-o", "direct.object", "--no", "--through-host"}).status, 0);
        ASSERT_EQ(brakka({"import", "actor.ogf", "-o", "actor.gltf", "--no"}).status, 0);
        doc = nlohmann::json::parse(read_text_file(dir.file("actor.gltf")), nullptr, false);
        ASSERT_TRUE(doc.is_object());
    }
    // Converts a document to an editable object and loads it with the library.
    void convert(const nlohmann::json& document, xr_object& object, run_result& r)
    {
        ASSERT_TRUE(dir.write("resaved.gltf", document.dump()));
        r = brakka({"convert", "resaved.gltf", "-o", "resaved.object"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(object.load_object(dir.file("resaved.object").c_str()));
    }
    nlohmann::json doc;
};

using surface_key = std::tuple<std::string, std::string, std::string, std::string, bool>;

std::set<surface_key> surfaces_of(const xr_object& object)
{
    std::set<surface_key> out;
    for (const auto& s : object.surfaces())
        out.insert({s->texture(), s->eshader(), s->cshader(), s->gamemtl(), s->two_sided()});
    return out;
}

// As another tool rewrites a document: the host model's view (nothing of the scene refers to
// it) dropped, the other views renumbered and every reference to them with them.
void drop_host_view(nlohmann::json& d)
{
    size_t host = d["extras"]["brakka_host_model"]["buffer_view"];
    d["bufferViews"].erase(host);
    for (const char* list : {"accessors", "images"}) {
        if (!d.contains(list))
            continue;
        for (nlohmann::json& item : d[list]) {
            if (item.contains("bufferView") && item["bufferView"].get<size_t>() > host)
                item["bufferView"] = item["bufferView"].get<size_t>() - 1;
        }
    }
}

}  // namespace

TEST_F(document_round_trip, the_scenes_extras_give_the_same_object_with_a_note)
{
    xr_object direct;
    ASSERT_TRUE(direct.load_object(dir.file("direct.object").c_str()));
    drop_host_view(doc);
    xr_object object;
    run_result r;
    convert(doc, object, r);
    EXPECT_NE(r.err.find("resaved.gltf: the exact host model this program wrote is not in the document"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("its glTF scene was read instead"), std::string::npos) << r.err;

    EXPECT_EQ(surfaces_of(object), surfaces_of(direct));
    EXPECT_EQ(object.user_data(), direct.user_data());
    EXPECT_EQ(object.motion_refs(), direct.motion_refs());
    ASSERT_EQ(object.bones().size(), direct.bones().size());
    for (size_t i = 0; i != direct.bones().size(); ++i) {
        EXPECT_EQ(object.bones()[i]->name(), direct.bones()[i]->name());
        EXPECT_EQ(object.bones()[i]->parent_name(), direct.bones()[i]->parent_name());
        EXPECT_EQ(object.bones()[i]->gamemtl(), direct.bones()[i]->gamemtl());
    }
    ASSERT_EQ(object.meshes().size(), 1u);
    EXPECT_EQ(object.meshes()[0]->faces().size(), direct.meshes()[0]->faces().size());
}

TEST_F(document_round_trip, extras_as_blender_writes_them_back_give_the_same_surfaces)
{
    xr_object direct;
    ASSERT_TRUE(direct.load_object(dir.file("direct.object").c_str()));
    // Blender keeps no root extras and writes the object's custom properties on its node, the
    // mesh data's on the mesh; the host view is gone with its own buffers.
    drop_host_view(doc);
    doc.erase("extras");
    for (nlohmann::json& node : doc["nodes"]) {
        if (node.contains("mesh") && doc["meshes"][node["mesh"].get<size_t>()].contains("extras")) {
            node["extras"] = doc["meshes"][node["mesh"].get<size_t>()]["extras"];
            doc["meshes"][node["mesh"].get<size_t>()].erase("extras");
        }
    }
    xr_object object;
    run_result r;
    convert(doc, object, r);
    EXPECT_EQ(r.err.find("scene was read instead"), std::string::npos) << r.err;
    EXPECT_EQ(surfaces_of(object), surfaces_of(direct));
    EXPECT_EQ(object.user_data(), direct.user_data());
    for (size_t i = 0; i != direct.bones().size() && i != object.bones().size(); ++i)
        EXPECT_EQ(object.bones()[i]->gamemtl(), direct.bones()[i]->gamemtl());
}

TEST_F(document_round_trip, without_extras_the_images_names_keep_the_textures)
{
    // The shape of a document with embedded textures after Blender's default export: each
    // material's base colour an image named by the game's texture name, no extras anywhere.
    xr_object direct;
    ASSERT_TRUE(direct.load_object(dir.file("direct.object").c_str()));
    drop_host_view(doc);
    doc.erase("extras");
    nlohmann::json images = nlohmann::json::array(), textures = nlohmann::json::array();
    std::set<std::string> wanted;
    for (nlohmann::json& material : doc["materials"]) {
        std::string path = material["extras"]["diffuse_texture"];
        ASSERT_GT(path.size(), 4u);
        std::string name = path.substr(0, path.size() - 4);  // without ".dds"
        wanted.insert(path);
        // One of them by a URI, as a .gltf with separate textures names it.
        if (images.empty())
            images.push_back({{"uri", "textures/" + name.substr(name.rfind('\\') + 1) + ".png"}});
        else
            images.push_back({{"name", name}, {"mimeType", "image/png"}, {"bufferView", 0}});
        textures.push_back({{"source", images.size() - 1}});
        material.erase("extras");
        material["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", textures.size() - 1}};
    }
    doc["images"] = images;
    doc["textures"] = textures;
    for (const char* list : {"nodes", "meshes", "scenes"})
        for (nlohmann::json& item : doc[list])
            item.erase("extras");
    xr_object object;
    run_result r;
    convert(doc, object, r);
    std::set<std::string> got;
    for (const auto& s : object.surfaces())
        got.insert(s->texture());
    // The URI names only the file, without the game's folder.
    std::set<std::string> direct_textures;
    for (const auto& s : direct.surfaces())
        direct_textures.insert(s->texture());
    ASSERT_EQ(got.size(), direct_textures.size());
    auto first = direct_textures.begin();
    EXPECT_TRUE(got.count(first->substr(first->rfind('\\') + 1))) << *first;
    EXPECT_TRUE(got.count(*std::next(first))) << *std::next(first);
}

TEST_F(document_round_trip, a_mesh_without_material_and_normals_converts)
{
    // One triangle, positions and indices only, in a data URI.
    nlohmann::json d = {
        {"asset", {{"version", "2.0"}}},
        {"buffers",
         {{{"byteLength", 44},
           {"uri",
            "data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAABAAIAAAA="}}}},
        {"bufferViews",
         {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 36}},
          {{"buffer", 0}, {"byteOffset", 36}, {"byteLength", 6}}}},
        {"accessors",
         {{{"bufferView", 0},
           {"componentType", 5126},
           {"count", 3},
           {"type", "VEC3"},
           {"min", {0, 0, 0}},
           {"max", {1, 1, 0}}},
          {{"bufferView", 1}, {"componentType", 5123}, {"count", 3}, {"type", "SCALAR"}}}},
        {"meshes", {{{"name", "plain"}, {"primitives", {{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}}}}}},
        {"nodes", {{{"mesh", 0}}}},
        {"scenes", {{{"nodes", {0}}}}},
        {"scene", 0},
    };
    xr_object object;
    run_result r;
    convert(d, object, r);
    ASSERT_EQ(object.surfaces().size(), 1u);
    ASSERT_EQ(object.meshes().size(), 1u);
    // The exporter writes nothing without normals: the flat normal made it.
    EXPECT_EQ(object.meshes()[0]->faces().size(), 1u);
    run_result shown = brakka({"show", "resaved.gltf", "--json"});
    nlohmann::json m = nlohmann::json::parse(shown.out, nullptr, false);
    ASSERT_TRUE(m.is_object()) << shown.err;
    EXPECT_EQ(m["materials"][0]["name"], "default");
    EXPECT_EQ(m["meshes"][0]["normals"], nlohmann::json::parse("[[0, 0, 1]]"));
}

TEST_F(document_round_trip, the_images_the_program_embeds_keep_the_textures_without_extras)
{
    const std::string samples = std::string(BRAKKA_SOURCE_DIR) + "/samples";
    ASSERT_EQ(brakka({"convert", samples + "/actor.ogf", "-o", "sample.object", "--through-host"}).status, 0);
    ASSERT_EQ(
        brakka({"import", samples + "/actor.ogf", "--textures", samples + "/textures", "-o", "sample.gltf"}).status, 0);
    xr_object direct;
    ASSERT_TRUE(direct.load_object(dir.file("sample.object").c_str()));
    nlohmann::json d = nlohmann::json::parse(read_text_file(dir.file("sample.gltf")), nullptr, false);
    ASSERT_TRUE(d.contains("images")) << "no textures embedded";
    // As Blender's default export leaves it: no extras anywhere, no host model.
    drop_host_view(d);
    d.erase("extras");
    for (const char* list : {"materials", "nodes", "meshes", "scenes"})
        for (nlohmann::json& item : d[list])
            item.erase("extras");
    xr_object object;
    run_result r;
    convert(d, object, r);
    std::set<std::string> got, want;
    for (const auto& s : object.surfaces())
        got.insert(s->texture());
    for (const auto& s : direct.surfaces())
        want.insert(s->texture());
    EXPECT_EQ(got, want);
}
