// An editable object read in full by the brakka program: its meshes split by surface, normals
// from its smoothing groups, weights, bones and motions; and the export of that model giving
// back the object's faces, texture coordinates, smoothing and bones.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "gltf_document.h"
#include "gltf_validator.h"
#include "ms3d_rotation.h"
#include "object_fixtures.h"
#include "program_test.h"
#include "run_program.h"
#include "temp_dir.h"
#include "xr_bone.h"
#include "xr_mesh.h"
#include "xr_object.h"
#include "xr_skl_motion.h"
#include "xr_surface.h"
#include "xr_vmap.h"

using namespace brakka;

namespace {

const char alias_file[] = "$logs$ = true| false| $fs_root$| logs\\\r\n";

constexpr u32 no_group = 0xFFFFFFFFu;

std::unique_ptr<xr_surface> surface(const char* name, const char* texture)
{
    auto s = std::make_unique<xr_surface>(true);
    s->name() = name;
    s->texture() = texture;
    return s;
}

// Two meshes and three surfaces. "fold": faces 0 and 1 (surface wood) in smoothing group 0 meet
// at the edge of points 1 and 2 and share their normals there; face 2 (surface metal) in group 1
// meets face 1 at the edge of points 1 and 3 and keeps normals of its own; at point 1 face 2 has
// texture coordinates of its own. Weight maps: point 1 is 0.75 root, 0.25 child; point 3 is
// child alone. "flat": one face on glass in no group. Bones root and child, motion "wave".
std::unique_ptr<xr_object> two_mesh_object()
{
    auto object = std::make_unique<xr_object>();
    object->flags() = object_flag_skeletal;
    object->surfaces().push_back(surface("wood", "wood\\planks"));
    object->surfaces().push_back(surface("metal", "metal\\sheet"));
    object->surfaces().push_back(surface("glass", "glass\\window"));

    auto fold = std::make_unique<xr_mesh>();
    fold->name() = "fold";
    fold->points() = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.5f}, {2, 0, 0.25f}};
    auto uv = std::make_unique<xr_uv_vmap>("Texture");
    for (u32 i = 0; i != 5; ++i)
        uv->add_uv(i, {0.125f * f32(i), 1 - 0.25f * f32(i)});
    auto face_uv = std::make_unique<xr_face_uv_vmap>("Texture");
    face_uv->add_uv(1, {0.875f, 0.75f}, 2);
    auto root_weights = std::make_unique<xr_weight_vmap>("root");
    auto child_weights = std::make_unique<xr_weight_vmap>("child");
    for (u32 i = 0; i != 5; ++i) {
        xr_vmref ref;
        ref.push_back(0, i);
        if (i == 1) {
            ref.push_back(2, root_weights->add_weight(1, 0.75f));
            ref.push_back(3, child_weights->add_weight(1, 0.25f));
        } else if (i == 3) {
            ref.push_back(3, child_weights->add_weight(3, 1.0f));
        }
        fold->vmrefs().push_back(ref);
    }
    xr_vmref split = fold->vmrefs()[1];
    split[0] = {1, 0};
    fold->vmrefs().push_back(split);
    fold->vmaps().push_back(std::move(uv));
    fold->vmaps().push_back(std::move(face_uv));
    fold->vmaps().push_back(std::move(root_weights));
    fold->vmaps().push_back(std::move(child_weights));
    fold->faces() = {{{0, 1, 2}, {0, 1, 2}}, {{1, 3, 2}, {1, 3, 2}}, {{1, 4, 3}, {5, 4, 3}}};
    fold->sgroups() = {0, 0, 1};
    auto wood = std::make_unique<xr_surfmap>();
    wood->surface = object->surfaces()[0].get();
    wood->faces = {0, 1};
    auto metal = std::make_unique<xr_surfmap>();
    metal->surface = object->surfaces()[1].get();
    metal->faces = {2};
    fold->surfmaps().push_back(std::move(wood));
    fold->surfmaps().push_back(std::move(metal));
    fold->calculate_bbox();

    auto flat = std::make_unique<xr_mesh>();
    flat->name() = "flat";
    flat->points() = {{5, 0, 0}, {6, 0, 0}, {5, 1, 1}};
    auto flat_uv = std::make_unique<xr_uv_vmap>("Texture");
    for (u32 i = 0; i != 3; ++i) {
        flat_uv->add_uv(i, {f32(i) / 2, 0.5f});
        xr_vmref ref;
        ref.push_back(0, i);
        flat->vmrefs().push_back(ref);
    }
    flat->vmaps().push_back(std::move(flat_uv));
    flat->faces() = {{{0, 1, 2}, {0, 1, 2}}};
    flat->sgroups() = {no_group};
    auto glass = std::make_unique<xr_surfmap>();
    glass->surface = object->surfaces()[2].get();
    glass->faces = {0};
    flat->surfmaps().push_back(std::move(glass));
    flat->calculate_bbox();
    object->meshes().push_back(std::move(fold));
    object->meshes().push_back(std::move(flat));

    auto root = std::make_unique<xr_bone>();
    root->name() = "root";
    root->vmap_name() = "root";
    root->bind_offset() = {0, 0.5f, 0};
    auto child = std::make_unique<xr_bone>();
    child->name() = "child";
    child->parent_name() = "root";
    child->vmap_name() = "child";
    child->bind_offset() = {0, 1, 0.5f};
    child->bind_rotate() = {0.25f, -0.5f, 0.125f};
    object->bones().push_back(std::move(root));
    object->bones().push_back(std::move(child));
    object->link_bones();

    auto wave = std::make_unique<xr_skl_motion>();
    wave->name() = "wave";
    wave->frame_end() = 10;
    for (const char* name : {"root", "child"}) {
        auto bone_motion = std::make_unique<xr_bone_motion>(name);
        bone_motion->envelope(xr_bone_motion::env_position_y).insert_key(0, name[0] == 'r' ? 0.5f : 1.0f);
        bone_motion->envelope(xr_bone_motion::env_rotation_x).insert_key(0, 0);
        bone_motion->envelope(xr_bone_motion::env_rotation_x).insert_key(f32(9) / 30, 0.5f);
        wave->bone_motions().push_back(std::move(bone_motion));
    }
    object->motions().push_back(std::move(wave));
    return object;
}

std::array<double, 3> host_point(const xr_vector3& p)
{
    return {p.x, p.y, -double(p.z)};
}

// The unit normal of the host triangle of an engine face (corners c, b, a, z mirrored).
std::array<double, 3> face_normal(const xr_mesh& mesh, size_t face)
{
    const xr_face& f = mesh.faces()[face];
    std::array<double, 3> p0 = host_point(mesh.points()[f.v[2]]), p1 = host_point(mesh.points()[f.v[1]]),
                          p2 = host_point(mesh.points()[f.v[0]]);
    std::array<double, 3> a = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    std::array<double, 3> b = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    std::array<double, 3> n = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    return {n[0] / l, n[1] / l, n[2] / l};
}

// A face as the editor sees it: per corner the point and its texture coordinates, starting at
// its least corner (the corners' cyclic order kept), with its surface's texture (an export
// names its surfaces anew).
using corner = std::array<float, 5>;
struct face_record {
    std::array<corner, 3> corners;
    std::string surface;
    auto operator<=>(const face_record&) const = default;
};

// Every face of the object, and per pair of faces with a common edge whether they share a
// smoothing group (in any of the object's meshes).
struct object_faces {
    std::vector<face_record> faces;
    std::set<std::tuple<face_record, face_record, bool>> edges;
};

object_faces faces_of(const xr_object& object)
{
    object_faces out;
    for (const auto& mesh : object.meshes()) {
        std::vector<face_record> records(mesh->faces().size());
        std::vector<bool> listed(mesh->faces().size(), false);
        for (const auto& map : mesh->surfmaps()) {
            for (u32 f : map->faces) {
                const xr_face& face = mesh->faces()[f];
                face_record r;
                for (int c = 0; c != 3; ++c) {
                    const xr_vector3& p = mesh->points()[face.v[c]];
                    xr_vector2 uv{0, 0};
                    for (const xr_vmref_entry& e : mesh->vmrefs()[face.ref[c]]) {
                        if (const auto* map_uv = dynamic_cast<const xr_uv_vmap*>(mesh->vmaps()[e.vmap].get())) {
                            uv = map_uv->uvs()[e.index];
                            break;
                        }
                    }
                    r.corners[size_t(c)] = {p.x, p.y, p.z, uv.x, uv.y};
                }
                std::rotate(r.corners.begin(), std::min_element(r.corners.begin(), r.corners.end()), r.corners.end());
                r.surface = map->surface->texture();
                records[f] = r;
                listed[f] = true;
                out.faces.push_back(r);
            }
        }
        for (size_t a = 0; a != mesh->faces().size(); ++a) {
            for (size_t b = a + 1; b != mesh->faces().size(); ++b) {
                int common = 0;
                for (u32 pa : mesh->faces()[a].v)
                    for (u32 pb : mesh->faces()[b].v)
                        common += mesh->points()[pa] == mesh->points()[pb];
                if (common < 2 || !listed[a] || !listed[b])
                    continue;
                const u32 ga = mesh->sgroups()[a], gb = mesh->sgroups()[b];
                const bool together = ga != no_group && ga == gb;
                out.edges.emplace(std::min(records[a], records[b]), std::max(records[a], records[b]), together);
            }
        }
    }
    std::sort(out.faces.begin(), out.faces.end());
    return out;
}

class object_in_full : public program_test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.write("xray_path.ltx", std::string(alias_file))); }
};

TEST_F(object_in_full, meshes_by_surface_normals_from_smoothing_groups_weights_bones_and_the_motion)
{
    std::unique_ptr<xr_object> object = two_mesh_object();
    ASSERT_TRUE(dir.write("two.object", object_file_bytes(*object)));
    run_result r = brakka({"import", "two.object", "--json", "-o", "two.glb"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json m = nlohmann::json::parse(r.out);

    ASSERT_EQ(m["materials"].size(), 3u);
    EXPECT_EQ(m["materials"][1]["name"], "metal");
    EXPECT_EQ(m["materials"][1]["diffuse_texture"], "metal\\sheet");
    ASSERT_EQ(m["meshes"].size(), 3u);
    const nlohmann::json& wood = m["meshes"][0];
    const nlohmann::json& metal = m["meshes"][1];
    const nlohmann::json& flat = m["meshes"][2];
    EXPECT_EQ(wood["name"], "fold_wood");
    EXPECT_EQ(metal["name"], "fold_metal");
    EXPECT_EQ(flat["name"], "flat_glass");
    EXPECT_EQ(wood["material"], 0);
    EXPECT_EQ(metal["material"], 1);
    EXPECT_EQ(flat["material"], 2);
    // One vertex per point and texture coordinates: points 0 to 3 for wood, 1 (with its own
    // coordinates), 4 and 3 for metal.
    EXPECT_EQ(wood["vertices"].size(), 4u);
    EXPECT_EQ(metal["vertices"].size(), 3u);
    ASSERT_EQ(wood["triangles"].size(), 2u);
    ASSERT_EQ(metal["triangles"].size(), 1u);

    // Corners in the host order: host corner 0 is the engine face's corner 2, at (x, y, -z).
    const xr_mesh& fold = *object->meshes()[0];
    using vec = std::array<float, 3>;
    auto position = [](const nlohmann::json& mesh, int vertex) {
        return mesh["vertices"][vertex]["position"].get<vec>();
    };
    const nlohmann::json& t1 = wood["triangles"][1];
    EXPECT_EQ(position(wood, t1["vertices"][0]), (vec{0, 1, 0}));
    EXPECT_EQ(position(wood, t1["vertices"][1]), (vec{1, 1, -0.5f}));
    EXPECT_EQ(position(wood, t1["vertices"][2]), (vec{1, 0, 0}));
    const nlohmann::json& t2 = metal["triangles"][0];
    using uv = std::array<float, 2>;
    EXPECT_EQ(t2["texcoords"][2].get<uv>(), (uv{0.875f, 0.75f}));
    EXPECT_EQ(metal["vertices"][int(t2["vertices"][2])]["texcoord"].get<uv>(), (uv{0.875f, 0.75f}));

    // The smoothing: faces 0 and 1 share their normals at points 1 and 2, the sum of their face
    // normals; face 2 has its own face normal at every corner.
    auto normal_at = [](const nlohmann::json& mesh, const nlohmann::json& t, int corner) {
        return mesh["normals"][int(t["normals"][corner])].get<std::array<float, 3>>();
    };
    const nlohmann::json& t0 = wood["triangles"][0];
    // Engine point 1 is host corner 1 of both wood faces, point 2 host corner 0 of face 0 and 0 of face 1.
    EXPECT_EQ(t0["normals"][1], t1["normals"][2]);
    EXPECT_EQ(t0["normals"][0], t1["normals"][0]);
    std::array<double, 3> n0 = face_normal(fold, 0), n1 = face_normal(fold, 1), n2 = face_normal(fold, 2);
    std::array<double, 3> sum = {n0[0] + n1[0], n0[1] + n1[1], n0[2] + n1[2]};
    double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    std::array<float, 3> joined = normal_at(wood, t0, 1);
    std::array<float, 3> own = normal_at(metal, t2, 2);
    for (int i = 0; i != 3; ++i) {
        EXPECT_NEAR(joined[size_t(i)], sum[size_t(i)] / length, 1e-6);
        EXPECT_NEAR(own[size_t(i)], n2[size_t(i)], 1e-6);
        EXPECT_NEAR(normal_at(wood, t0, 2)[size_t(i)], n0[size_t(i)], 1e-6);  // point 0: face 0 alone
    }
    EXPECT_NE(joined, own);
    EXPECT_EQ(t0["corner_normals"][1].get<vec>(), joined);
    EXPECT_EQ(flat["normals"].size(), 1u);

    // Weights as percentages, largest first; bones by the engine-to-host rule.
    ASSERT_EQ(m["bones"].size(), 2u);
    EXPECT_EQ(m["bones"][0]["name"], "root");
    EXPECT_EQ(m["bones"][1]["name"], "child");
    EXPECT_EQ(m["bones"][1]["parent"], "root");
    const bone_pose child = host_pose_from_engine(object->bones()[1]->bind_rotate(), object->bones()[1]->bind_offset());
    EXPECT_EQ(m["bones"][1]["position"].get<vec>(), (vec{child.position.x, child.position.y, child.position.z}));
    EXPECT_EQ(m["bones"][1]["rotation"].get<vec>(), (vec{child.rotation.x, child.rotation.y, child.rotation.z}));
    const nlohmann::json& point1 = wood["vertices"][int(t0["vertices"][1])];
    EXPECT_EQ(point1["bone"], 0);
    using ints = std::array<int, 3>;
    EXPECT_EQ(point1["bones"].get<ints>(), (ints{1, -1, -1}));
    EXPECT_EQ(point1["weights"].get<ints>(), (ints{75, 25, 0}));
    const nlohmann::json& point3 = wood["vertices"][int(t1["vertices"][1])];
    EXPECT_EQ(point3["bone"], 1);
    EXPECT_EQ(point3["bones"].get<ints>(), (ints{-1, -1, -1}));
    EXPECT_EQ(wood["vertices"][int(t0["vertices"][2])]["bone"], -1);

    // The motion is shown beside the model; the timeline is left alone.
    EXPECT_EQ(m["total_frames"], 0);
    ASSERT_EQ(m["motions"].size(), 1u);
    EXPECT_EQ(m["motions"][0]["name"], "wave");
    EXPECT_EQ(m["motions"][0]["frames"], 10);
    EXPECT_EQ(m["motions"][0]["bone_part"], "");
    validator_report report = validate_gltf(dir.file("two.glb"));
    if (report.ran)
        EXPECT_EQ(report.errors, 0) << report.text;
    else if (validator_required())
        ADD_FAILURE() << report.problem;
}

TEST_F(object_in_full, exporting_it_again_gives_back_faces_texture_coordinates_smoothing_and_bones)
{
    std::unique_ptr<xr_object> object = two_mesh_object();
    ASSERT_TRUE(dir.write("two.object", object_file_bytes(*object)));
    run_result imported = brakka({"import", "two.object", "-o", "two.glb"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    run_result exported = brakka({"export", "two.glb", "-o", "back.object"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    xr_object back;
    ASSERT_TRUE(back.load_object(dir.file("back.object").c_str()));

    const object_faces before = faces_of(*object), after = faces_of(back);
    EXPECT_EQ(after.faces, before.faces);
    EXPECT_EQ(after.edges, before.edges);
    // Faces 0 and 1 smoothed together, face 2 apart: both kinds of edge are there to compare.
    EXPECT_EQ(before.edges.size(), 2u);

    ASSERT_EQ(back.bones().size(), object->bones().size());
    for (size_t i = 0; i != back.bones().size(); ++i) {
        const xr_bone& a = *object->bones()[i];
        const xr_bone& b = *back.bones()[i];
        EXPECT_EQ(b.name(), a.name());
        EXPECT_EQ(b.parent_name(), a.parent_name());
        for (int k = 0; k != 3; ++k) {
            EXPECT_NEAR((&b.bind_offset().x)[k], (&a.bind_offset().x)[k], 1e-6) << a.name();
            EXPECT_NEAR((&b.bind_rotate().x)[k], (&a.bind_rotate().x)[k], 1e-6) << a.name();
        }
    }
}

TEST_F(object_in_full, through_the_host_the_object_brings_only_its_surfaces)
{
    ASSERT_TRUE(dir.write("two.object", object_file_bytes(*two_mesh_object())));
    run_result r = brakka({"import", "two.object", "--json", "--through-host"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json m = nlohmann::json::parse(r.out);
    EXPECT_EQ(m["materials"].size(), 3u);
    ASSERT_EQ(m["meshes"].size(), 3u);
    EXPECT_TRUE(m["meshes"][0]["vertices"].empty());
    EXPECT_TRUE(m["bones"].empty());
    EXPECT_FALSE(m.contains("motions"));
}

}  // namespace
