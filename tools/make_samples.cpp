// Writes the bundled samples with the project's own writers:
//   box.object     an editable object: two surfaces, one box mesh with texture coordinates
//   walk.skl       a skeletal motion "walk" of the bones root, spine and head, frames 0 to 30
//   skeleton.json  a host model holding those three bones (build a document with `brakka make`)
//   actor.ogf      a game character: five bones, a skinned body and head, motions idle and walk
//   stalker.ogf    a game character with the 45-bone skeleton of Shadow of Chernobyl
//   barrel.ogf     a static game model
//   grass.dm       a detail model
//   textures/      the game textures of actor.ogf (act\act_body in DXT1, act\act_head in 24-bit
//                  pixels), for documents that show them
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dds_fixtures.h"
#include "game_samples.h"
#include "xr_object.h"
#include "xr_skl_motion.h"

using namespace brakka;

namespace {

bool write_box(const std::string& path)
{
    xr_object object;
    object.user_data() = "sample box";
    auto wood = std::make_unique<xr_surface>(false);
    wood->name() = "wood";
    wood->texture() = "wood\\wood_planks";
    wood->eshader() = "def_shaders\\def_vertex";
    wood->gamemtl() = "materials\\wood";
    auto glass = std::make_unique<xr_surface>(false);
    glass->name() = "glass";
    glass->texture() = "glass\\glass_window";
    glass->eshader() = "models\\transparent";
    glass->gamemtl() = "materials\\glass";
    glass->set_two_sided(true);

    auto mesh = std::make_unique<xr_mesh>();
    mesh->name() = "box";
    for (int i = 0; i != 8; ++i)
        mesh->points().push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
    auto uv = std::make_unique<xr_uv_vmap>("Texture");
    for (u32 i = 0; i != 8; ++i) {
        uv->add_uv(i, {float(i & 1), float((i >> 1) & 1)});
        xr_vmref ref;
        ref.push_back(0, i);
        mesh->vmrefs().push_back(ref);
    }
    mesh->vmaps().push_back(std::move(uv));
    // Six sides of two triangles each, corners counter-clockwise seen from outside.
    static const u32 quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        mesh->faces().push_back({{q[0], q[1], q[2]}, {q[0], q[1], q[2]}});
        mesh->faces().push_back({{q[0], q[2], q[3]}, {q[0], q[2], q[3]}});
    }
    mesh->sgroups().assign(mesh->faces().size(), 0);
    auto wood_faces = std::make_unique<xr_surfmap>();
    wood_faces->surface = wood.get();
    auto glass_faces = std::make_unique<xr_surfmap>();
    glass_faces->surface = glass.get();
    for (u32 f = 0; f != mesh->faces().size(); ++f)
        (f < 10 ? wood_faces : glass_faces)->faces.push_back(f);
    mesh->surfmaps().push_back(std::move(wood_faces));
    mesh->surfmaps().push_back(std::move(glass_faces));
    mesh->calculate_bbox();

    object.surfaces().push_back(std::move(wood));
    object.surfaces().push_back(std::move(glass));
    object.meshes().push_back(std::move(mesh));
    return object.save_object(path.c_str());
}

void linear_keys(xr_envelope& env, float from, float to, float seconds)
{
    xr_key a;
    a.shape = shape_linear;
    a.time = 0;
    a.value = from;
    xr_key b = a;
    b.time = seconds;
    b.value = to;
    env.keys() = {a, b};
}

bool write_walk(const std::string& path)
{
    xr_skl_motion motion;
    motion.name() = "walk";
    motion.frame_start() = 0;
    motion.frame_end() = 30;
    motion.fps() = 30;

    // The engine pose of each bone relative to its parent: position x, y, z, then heading,
    // pitch and bank. The rest pose of skeleton.json is root at the origin, spine 1 up, head
    // 0.5 above the spine.
    auto root = std::make_unique<xr_bone_motion>("root");
    linear_keys(root->envelope(xr_bone_motion::env_position_z), 0, 1, 1);
    auto spine = std::make_unique<xr_bone_motion>("spine");
    spine->envelope(xr_bone_motion::env_position_y).insert_key(0, 1);
    linear_keys(spine->envelope(xr_bone_motion::env_rotation_x), 0, 0.2f, 1);
    auto head = std::make_unique<xr_bone_motion>("head");
    head->envelope(xr_bone_motion::env_position_y).insert_key(0, 0.5f);
    motion.bone_motions().push_back(std::move(root));
    motion.bone_motions().push_back(std::move(spine));
    motion.bone_motions().push_back(std::move(head));
    return motion.save_skl(path.c_str());
}

bool write_skeleton(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fputs("{\n"
               "  \"comment\": \"three bones for walk.skl\",\n"
               "  \"bones\": [\n"
               "    {\"name\": \"root\", \"parent\": \"\", \"position\": [0, 0, 0], \"rotation\": [0, 0, 0]},\n"
               "    {\"name\": \"spine\", \"parent\": \"root\", \"position\": [0, 1, 0], \"rotation\": [0, 0, 0]},\n"
               "    {\"name\": \"head\", \"parent\": \"spine\", \"position\": [0, 0.5, 0], \"rotation\": [0, 0, 0]}\n"
               "  ]\n"
               "}\n",
               f);
    return std::fclose(f) == 0;
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

bool write_textures(const std::string& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder + "/act", ec);
    auto write = [](const std::string& path, const std::string& file) {
        return write_bytes(path, std::vector<uint8_t>(file.begin(), file.end()));
    };
    return !ec && write(folder + "/act/act_body.dds", known_texture(dds_kind::dxt1, 4).file) &&
           write(folder + "/act/act_head.dds", known_texture(dds_kind::bgr24, 2).file);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    bool ok = write_box(folder + "/box.object") && write_walk(folder + "/walk.skl") &&
              write_skeleton(folder + "/skeleton.json") && write_bytes(folder + "/actor.ogf", actor_ogf()) &&
              write_bytes(folder + "/stalker.ogf", stalker_ogf()) &&
              write_bytes(folder + "/barrel.ogf", barrel_ogf()) && write_bytes(folder + "/grass.dm", grass_dm()) &&
              write_textures(folder + "/textures");
    if (!ok)
        std::fprintf(stderr, "can't write the samples into %s\n", folder.c_str());
    return ok ? 0 : 1;
}
