/*
 * Builds test data for the object code and renders objects as text. Some fixtures are filled in
 * memory through the object classes and saved with the library's own writer; others are laid down
 * chunk by chunk with chunk_builder, which gives control over chunk order and layout. The byte
 * helpers wrap the object's save methods, while dump_object writes out a loaded or built object
 * with the bits of its floats, so that two objects can be compared by comparing strings. The
 * fixtures are tightly cross-indexed: faces, reference lists, vertex maps, surfaces and bones
 * refer to each other by position or name, so changing one list usually means changing the numbers
 * in others.
 */
#include "object_fixtures.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "chunk_builder.h"
#include "xr_writer.h"

namespace brakka {

namespace {

// Builds one envelope key. Any shape other than stepped also gets tension, continuity, bias and
// four parameters; a stepped key leaves those members as xr_key's constructor made them.
xr_key make_key(f32 time, f32 value, u8 shape)
{
    xr_key key;
    key.time = time;
    key.value = value;
    key.shape = shape;
    // Taking the values from dequantize() means a trip through the u16 form can give back the same
    // floats. An arbitrary value such as 0.1 would come back slightly changed and make an exact
    // comparison fail.
    if (shape != shape_stepped) {
        // Values the u16 key form stores exactly: q * 0.0009765774 - 32 for whole q.
        key.tension = xr_key::dequantize(40000);
        // 32767 lands just below zero, about -0.0005, and the 0 used for bias gives -32, the
        // lowest value of the range. Together with 40000, about 7.06, the three members cover both
        // signs and one end.
        key.continuity = xr_key::dequantize(32767);
        key.bias = xr_key::dequantize(0);
        // The raw values are 30000, 31000, 32000 and 33000, or about -2.70 up to 0.23. All four
        // differ, so parameters swapped while saving or loading show up.
        for (int i = 0; i != 4; ++i)
            key.param[i] = xr_key::dequantize(u16(30000 + 1000 * i));
    }
    return key;
}

// Collects the text of a dump line by line. The static helpers turn floats and vectors into
// strings that callers pass to line() through %s, and take() hands over the result.
class dumper {
public:
    // The attribute lets the compiler check arguments against the format. Its positions are 2 and
    // 3, not 1 and 2, because the implicit this counts as the first argument.
    [[gnu::format(printf, 2, 3)]] void line(const char* format, ...)
    {
        // vsnprintf stops at the buffer's size, so one call adds at most 511 characters of text
        // plus the newline.
        char buffer[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);
        m_text += buffer;
        m_text += '\n';
    }
    // Prints a float as nine significant digits, enough to tell any two finite floats apart,
    // followed by its raw bits in hex. For example 1.0f becomes 1[3f800000]. The bits also
    // separate values that print alike, such as NaNs with different payloads.
    static std::string f(f32 v)
    {
        u32 bits;
        // Copying the bytes is the defined way to read a float's representation; a pointer cast
        // would break the aliasing rules.
        std::memcpy(&bits, &v, 4);
        char buffer[48];
        std::snprintf(buffer, sizeof(buffer), "%.9g[%08x]", double(v), bits);
        return buffer;
    }
    static std::string v2(const xr_vector2& v) { return f(v.x) + " " + f(v.y); }
    static std::string v3(const xr_vector3& v) { return f(v.x) + " " + f(v.y) + " " + f(v.z); }
    // Moves the text out instead of copying it, so it must be the last call on a dumper whose text
    // matters.
    std::string take() { return std::move(m_text); }

private:
    std::string m_text;
};

// Finds a surface by address, not by name, so two surfaces with equal names stay distinct. Returns
// -1 when the pointer is not in the object's list, which makes a dangling link visible in the dump
// without following the pointer here.
int index_of_surface(const xr_object& object, const xr_surface* surface)
{
    for (size_t i = 0; i != object.surfaces().size(); ++i) {
        if (object.surfaces()[i].get() == surface)
            return int(i);
    }
    return -1;
}

// Names the dynamic class of a vertex map, independently of the type number the map reports. The
// per-face class is tested before the plain uv class, so the answer stays right even where the
// former also converts to the latter. Keep the more specific class first when adding one.
const char* vmap_class(const xr_vmap& vmap)
{
    if (dynamic_cast<const xr_face_uv_vmap*>(&vmap))
        return "face_uv";
    if (dynamic_cast<const xr_uv_vmap*>(&vmap))
        return "uv";
    if (dynamic_cast<const xr_weight_vmap*>(&vmap))
        return "weight";
    return "?";
}

// Writes an envelope's two behaviours and key count, then one line per key in stored order.
// Tension, continuity, bias and parameters are printed for stepped keys too, so their unset values
// take part in a comparison.
void dump_envelope(dumper& d, const xr_envelope& envelope)
{
    d.line("      envelope pre %u post %u keys %zu", envelope.pre_behaviour(), envelope.post_behaviour(),
           envelope.keys().size());
    for (const xr_key& k : envelope.keys()) {
        d.line("        key t %s v %s shape %u tcb %s %s %s p %s %s %s %s", dumper::f(k.time).c_str(),
               dumper::f(k.value).c_str(), k.shape, dumper::f(k.tension).c_str(), dumper::f(k.continuity).c_str(),
               dumper::f(k.bias).c_str(), dumper::f(k.param[0]).c_str(), dumper::f(k.param[1]).c_str(),
               dumper::f(k.param[2]).c_str(), dumper::f(k.param[3]).c_str());
    }
}

}  // namespace

// Builds the object that fills most of the fields dump_object prints, mainly with distinct values
// that are not defaults, so that a field lost or swapped on the way through a file changes the
// dump. old_forms_object_file also takes its bones and motions from here, so renaming or
// reordering those changes that file as well.
std::unique_ptr<xr_object> make_rich_object()
{
    auto object = std::make_unique<xr_object>();
    object->flags() = object_flag_skeletal;
    // The embedded CR LF checks that a multi-line string survives. It also means this entry of the
    // dump spans two lines.
    object->user_data() = "user data\r\nsecond line";
    object->extra_text() = "lod\\reference";
    object->motion_refs() = "actors\\stalker_animation";
    object->placement() = {1.5f, -2.25f, 3.f, 0.125f, -0.5f, 6.f};
    object->revision().owner_name = "builder";
    object->revision().create_time = 0x5f000001;
    object->revision().modif_name = "editor";
    object->revision().modified_time = 0x5f000002;

    // The two surfaces are built from different constructor arguments and fill different fields:
    // the body leaves its shader names as constructed, while the glass sets them along with its
    // own vmap name and the two-sided flag.
    auto body = std::make_unique<xr_surface>(true);
    body->name() = "body_S";
    body->texture() = "act\\act_body";
    body->fvf() = 0x152;
    auto glass = std::make_unique<xr_surface>(false);
    glass->name() = "glass_S";
    glass->eshader() = "models\\window";
    glass->cshader() = "glass";
    glass->gamemtl() = "objects\\glass";
    glass->texture() = "glass\\glass_window";
    glass->vmap() = "uv2";
    glass->set_two_sided(true);
    // The raw pointers are taken before the moves below empty the unique_ptrs. Moving a unique_ptr
    // does not move the surface itself, so they stay valid for the surfmaps as long as the object
    // keeps its surfaces.
    xr_surface* body_ptr = body.get();
    xr_surface* glass_ptr = glass.get();
    object->surfaces().push_back(std::move(body));
    object->surfaces().push_back(std::move(glass));

    auto mesh = std::make_unique<xr_mesh>();
    mesh->name() = "mesh0000Shape";
    mesh->flags() = 5;
    mesh->options()[0] = 7;
    // The top bit is set so that an option word handled as a signed or narrower number would show.
    mesh->options()[1] = 0x80000001u;
    mesh->points() = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, -0.5f}};
    // Face corners: reference lists 0..3 for the points, list 4 for point 1 of face 1, whose
    // texture coordinates differ there.
    mesh->faces() = {{{0, 1, 2}, {0, 1, 2}}, {{1, 3, 2}, {4, 3, 2}}};
    // One smoothing value per face, in face order: the two extremes, no bits set and all bits set.
    mesh->sgroups() = {0, 0xffffffffu};
    auto uv = std::make_unique<xr_uv_vmap>("Texture");
    for (u32 i = 0; i != 4; ++i)
        uv->add_uv(i, {0.25f * f32(i), 1.f - 0.25f * f32(i)});
    auto face_uv = std::make_unique<xr_face_uv_vmap>("Texture");
    face_uv->add_uv(1, {0.75f, 0.5f}, 1);
    auto root_weights = std::make_unique<xr_weight_vmap>("root");
    auto child_weights = std::make_unique<xr_weight_vmap>("child");
    // Builds reference lists 0 to 3, one per point. The first number of each pair is a position in
    // vmaps(), so 0, 2 and 3 must match the order in which the maps are pushed below. The weights
    // of a point add up to 1: point 3 gets 0.625 from root and 0.375 from child.
    for (u32 i = 0; i != 4; ++i) {
        xr_vmref ref;
        ref.push_back(0, i);
        ref.push_back(2, root_weights->add_weight(i, 1.f - 0.125f * f32(i)));
        ref.push_back(3, child_weights->add_weight(i, 0.125f * f32(i)));
        mesh->vmrefs().push_back(ref);
    }
    // List 4, used by face 1 at point 1. It takes entry 0 of the per-face map in place of the
    // shared uv, so the corner has (0.75, 0.5) where face 0 sees (0.25, 0.75). The weights are
    // still those of point 1, hence index 1 in maps 2 and 3.
    xr_vmref split;
    split.push_back(1, 0);
    split.push_back(2, 1);
    split.push_back(3, 1);
    mesh->vmrefs().push_back(split);
    // This order gives the maps the numbers 0 to 3 that the reference lists above already use. The
    // moves also empty the local pointers, so no entries can be added through them afterwards.
    mesh->vmaps().push_back(std::move(uv));
    mesh->vmaps().push_back(std::move(face_uv));
    mesh->vmaps().push_back(std::move(root_weights));
    mesh->vmaps().push_back(std::move(child_weights));
    auto body_faces = std::make_unique<xr_surfmap>();
    body_faces->surface = body_ptr;
    body_faces->faces = {0};
    auto glass_faces = std::make_unique<xr_surfmap>();
    glass_faces->surface = glass_ptr;
    glass_faces->faces = {1};
    mesh->surfmaps().push_back(std::move(body_faces));
    mesh->surfmaps().push_back(std::move(glass_faces));
    // Has to follow the filling of points(), since the box is derived from them.
    mesh->calculate_bbox();
    object->meshes().push_back(std::move(mesh));

    auto root = std::make_unique<xr_bone>();
    root->name() = "root";
    root->vmap_name() = "root";
    root->bind_offset() = {0, 0.5f, 0};
    root->bind_rotate() = {0.25f, 0, -0.125f};
    root->bind_length() = 0.75f;
    root->gamemtl() = "bones\\hard";
    root->shape().word = 2;
    root->shape().box_halfsize = {0.5f, 0.25f, 0.125f};
    // Sets a byte or word of the shape outside the box, so that the part of the shape not used by
    // its type is also carried through a file.
    root->shape().rest[0] = 9;
    root->ik_flags() = 3;
    root->ik_data().type = 1;
    root->ik_data().limits[1].limit = {-0.5f, 0.5f};
    root->mass() = 12.5f;
    root->center_of_mass() = {0, 0.25f, 0};
    auto child = std::make_unique<xr_bone>();
    child->name() = "child";
    child->parent_name() = "root";
    child->vmap_name() = "child";
    child->bind_offset() = {0, 1, 0};
    child->break_force() = 100;
    child->break_torque() = 50;
    child->friction() = 0.5f;
    object->bones().push_back(std::move(root));
    object->bones().push_back(std::move(child));
    // The child names its parent only by string, so the linking waits until both bones are in the
    // object's list. The dump then shows the parent and children that result.
    object->link_bones();

    auto motion = std::make_unique<xr_skl_motion>();
    motion->name() = "idle";
    motion->frame_start() = 0;
    motion->frame_end() = 31;
    motion->fps() = 30;
    motion->bone_or_part() = 1;
    motion->speed() = 1.5f;
    motion->accrue() = 3;
    motion->falloff() = 4;
    motion->power() = 0.5f;
    motion->flags() = xr_skl_motion::flag_stop_at_end;
    // The motion holds one bone motion per bone, under the bones' own names and in their order.
    for (const char* name : {"root", "child"}) {
        auto bone_motion = std::make_unique<xr_bone_motion>(name);
        bone_motion->set_flags(1);
        for (size_t i = 0; i != xr_bone_motion::envelope_count; ++i) {
            xr_envelope& envelope = bone_motion->envelope(i);
            // The pre and post behaviours are always one step apart and wrap at 6: envelope 0 has
            // 0 and 1, envelope 5 would have 5 and 0. Swapping the two fields therefore changes
            // every envelope.
            envelope.set_pre_behaviour(u8(i % 6));
            envelope.set_post_behaviour(u8((i + 1) % 6));
            envelope.keys().push_back(make_key(0, f32(i), shape_stepped));
            envelope.keys().push_back(make_key(0.5f, f32(i) + 0.5f, shape_tcb));
            // The last key runs through the shape numbers with the envelope index, so stepped keys
            // and keys with parameters both occur at the end. For i = 0 the value is negative
            // zero, which the dump shows as different bits from the plain zero of the first key.
            envelope.keys().push_back(make_key(1, -f32(i), u8(i % 6)));
        }
        motion->bone_motions().push_back(std::move(bone_motion));
    }
    object->motions().push_back(std::move(motion));

    auto legs = std::make_unique<xr_partition>(0, "legs");
    legs->add_bone("root");
    // The bones are added in reverse order and root belongs to both partitions, so sorting or
    // removing duplicates would show in the dump.
    auto torso = std::make_unique<xr_partition>(1, "torso");
    torso->add_bone("child");
    torso->add_bone("root");
    object->partitions().push_back(std::move(legs));
    object->partitions().push_back(std::move(torso));
    return object;
}

// Writes an object file by hand in older chunk forms: the first vertex map and surface layouts,
// shader names in a chunk of their own, partitions that give bones by number, and a compressed
// mesh. The version chunks come last in both the mesh and the object, so a loader has to find
// chunks by id and cannot rely on their order.
std::vector<uint8_t> old_forms_object_file()
{
    std::unique_ptr<xr_object> rich = make_rich_object();

    chunk_builder mesh;
    // Two maps, each with its values first and then the point indices they belong to. The weight
    // map has only two entries, for points 0 and 2 with weights 1 and 0.5, so an entry's number
    // and its point's number differ here.
    mesh.chunk(mesh_chunk_vmaps_1, chunk_builder()
                                       .u32(2)
                                       .str("Texture")
                                       .u8(2)
                                       .u8(0)
                                       .u32(3)
                                       .vec2(0, 0)
                                       .vec2(1, 0)
                                       .vec2(0, 1)
                                       .u32(0)
                                       .u32(1)
                                       .u32(2)
                                       .str("root")
                                       .u8(1)
                                       .u8(1)
                                       .u32(2)
                                       .f32(1)
                                       .f32(0.5f)
                                       .u32(0)
                                       .u32(2));
    mesh.chunk(mesh_chunk_sfaces, chunk_builder().u16(2).str("arm_S").u32(1).u32(0).str("leg_S").u32(1).u32(1));
    chunk_builder refs;
    // Three lists, each a u8 entry count followed by pairs of map and entry. List 1 has a single
    // pair because point 1 has no weight. List 2 ends in 1, 1: entry 1 of the weight map, which is
    // point 2's weight of 0.5.
    refs.u32(3).u8(2).u32(0).u32(0).u32(1).u32(0).u8(1).u32(0).u32(1).u8(2).u32(0).u32(2).u32(1).u32(1);
    mesh.chunk(mesh_chunk_vmrefs, refs);
    // Two faces of three corners, each a point and its reference list. Both use the same three
    // points, the second in reverse order, so they face opposite ways and need no extra points.
    mesh.chunk(
        mesh_chunk_faces,
        chunk_builder().u32(2).u32(0).u32(0).u32(1).u32(1).u32(2).u32(2).u32(2).u32(2).u32(1).u32(1).u32(0).u32(0));
    mesh.chunk(mesh_chunk_points, chunk_builder().u32(3).vec3(0, 0, 0).vec3(1, 0, 0).vec3(0, 1, 0));
    mesh.chunk(mesh_chunk_flags, chunk_builder().u8(1));
    mesh.chunk(mesh_chunk_bbox, chunk_builder().vec3(0, 0, 0).vec3(1, 1, 0));
    mesh.chunk(mesh_chunk_mesh_name, chunk_builder().str("old"));
    mesh.chunk(mesh_chunk_version, chunk_builder().u16(mesh_version));

    xr_memory_writer bones;
    // Each bone is saved into a chunk of its own by its current save method, so only the chunks
    // around the bones and motions have the old layout.
    bones.write_chunks(rich->bones(), [](const std::unique_ptr<xr_bone>& bone, xr_writer& w) { bone->save(w); });
    xr_memory_writer motions;
    rich->save_motions(motions);

    chunk_builder b;
    b.open(object_chunk_main);
    b.chunk(object_chunk_revision, chunk_builder().str("old").u32(1).str("older").u32(2));
    // One partition holding two bones by number, 1 and then 0, which are child and root in the
    // list written below. A loader has to turn the numbers into names, and the bones chunk only
    // follows after this one.
    b.chunk(object_chunk_partitions_0, chunk_builder().u32(1).str("all").u32(2).u32(1).u32(0));
    b.chunk(object_chunk_bones, bones.data());
    b.chunk(object_chunk_motions, motions.data());
    b.chunk(object_chunk_meshes, chunk_builder().compressed_chunk(0, mesh));
    // Just two strings with no count before them; the number to read comes from the surfaces. They
    // stand in surface order, cs_arm for arm_S and cs_leg for leg_S, yet ahead of the chunk that
    // lists those surfaces.
    b.chunk(object_chunk_cshaders, chunk_builder().str("cs_arm").str("cs_leg"));
    b.chunk(object_chunk_surfaces_0, chunk_builder()
                                         .u32(2)
                                         .str("arm_S")
                                         .str("models\\model")
                                         .u8(1)
                                         .u32(0x112)
                                         .u32(1)
                                         .str("act\\arm")
                                         .str("Texture")
                                         .str("leg_S")
                                         .str("models\\model")
                                         .u8(0)
                                         .u32(0x112)
                                         .u32(0)
                                         .str("act\\leg")
                                         .str("Texture"));
    b.chunk(object_chunk_flags, chunk_builder().u32(object_flag_skeletal));
    b.chunk(object_chunk_version, chunk_builder().u16(object_version));
    b.close();
    return b.bytes();
}

// Builds two small files by hand, each returned with a description of what is special about it.
// Unlike old_forms_object_file, they put the version chunks first and store the mesh uncompressed.
std::vector<named_file> editor_forms_object_files()
{
    // Writes the part both files share and leaves the main chunk open, so the caller adds its own
    // chunks and must then close it.
    auto object_start = [](chunk_builder& b, u32 flags) {
        b.open(object_chunk_main);
        b.chunk(object_chunk_version, chunk_builder().u16(object_version));
        b.chunk(object_chunk_flags, chunk_builder().u32(flags));
        b.chunk(object_chunk_surfaces_2, chunk_builder()
                                             .u32(1)
                                             .str("stone_S")
                                             .str("models\\model")
                                             .str("default")
                                             .str("default_object")
                                             .str("stone")
                                             .str("Texture")
                                             .u32(0)
                                             .u32(0x112)
                                             .u32(1));
    };

    chunk_builder mesh;
    mesh.chunk(mesh_chunk_version, chunk_builder().u16(mesh_version));
    mesh.chunk(mesh_chunk_mesh_name, chunk_builder().str("editor"));
    mesh.chunk(mesh_chunk_bbox, chunk_builder().vec3(0, 0, 0).vec3(1, 1, 0));
    mesh.chunk(mesh_chunk_flags, chunk_builder().u8(1));
    mesh.chunk(mesh_chunk_points, chunk_builder().u32(3).vec3(0, 0, 0).vec3(1, 0, 0).vec3(0, 1, 0));
    mesh.chunk(mesh_chunk_faces, chunk_builder().u32(1).u32(0).u32(0).u32(1).u32(1).u32(2).u32(2));
    chunk_builder refs;
    refs.u32(3);
    // Each of the three lists points to entry i of both maps. This is right because both maps here
    // have exactly one entry per point, in point order.
    for (u32 i = 0; i != 3; ++i)
        refs.u8(2).u32(0).u32(i).u32(1).u32(i);
    mesh.chunk(mesh_chunk_vmrefs, refs);
    mesh.chunk(mesh_chunk_sfaces, chunk_builder().u16(1).str("stone_S").u32(1).u32(0));
    // Entry i belongs to point i: no point-index arrays.
    mesh.chunk(mesh_chunk_vmaps_1, chunk_builder()
                                       .u32(2)
                                       .str("Texture")
                                       .u8(2)
                                       .u8(0)
                                       .u32(3)
                                       .vec2(0, 0)
                                       .vec2(1, 0)
                                       .vec2(0, 1)
                                       .str("root")
                                       .u8(1)
                                       .u8(1)
                                       .u32(3)
                                       .f32(1)
                                       .f32(1)
                                       .f32(0.5f));

    chunk_builder with_bones;
    object_start(with_bones, object_flag_skeletal);
    with_bones.open(object_chunk_meshes).chunk(0, mesh).close();
    with_bones.open(object_chunk_bones);
    // Pairs of bone name and parent name; the empty parent marks the root. The name is written a
    // second time as the third string of the definition chunk.
    const char* names[][2] = {{"root", ""}, {"spine", "root"}};
    for (u32 i = 0; i != 2; ++i) {
        with_bones.open(i);
        with_bones.chunk(bone_chunk_version, chunk_builder().u16(bone_version));
        with_bones.chunk(bone_chunk_def, chunk_builder().str(names[i][0]).str(names[i][1]).str(names[i][0]));
        with_bones.chunk(bone_chunk_bind_pose, chunk_builder().vec3(0, f32(i), 0).vec3(0.25f, 0, 0).f32(0.5f));
        with_bones.chunk(bone_chunk_material, chunk_builder().str("default_object"));
        with_bones.chunk(bone_chunk_shape, chunk_builder().fill(xr_bone_shape::file_size, 0));
        // A u32 of zero and 56 zero bytes, 60 bytes in all: every field of the joint data is
        // present but zero.
        with_bones.chunk(bone_chunk_ik_joint, chunk_builder().u32(0).fill(4 * 14, 0));
        with_bones.close();
    }
    // The first close ends the bones chunk and the second the main chunk opened by object_start.
    with_bones.close();
    with_bones.close();

    chunk_builder old_bones;
    object_start(old_bones, 0);
    // The whole chunk is the count, with nothing after it, so a reader must accept an empty list
    // here.
    old_bones.chunk(object_chunk_bones_0, chunk_builder().u32(0));
    old_bones.close();

    return {{"bones named once, maps without point indices", with_bones.bytes()},
            {"an old bones chunk with a count of 0", old_bones.bytes()}};
}

// Returns one sound object file and six that each contain a single index out of range. Every file
// starts from a fresh object, so the spoiled references do not add up, and a failure can be traced
// to the one named in the file's description.
std::vector<named_file> mesh_reference_object_files()
{
    // Built sound, spoiled in memory and saved: the saver writes what it is given.
    auto make = [] {
        auto object = std::make_unique<xr_object>();
        auto stone = std::make_unique<xr_surface>(false);
        stone->name() = "stone_S";
        xr_surface* surface = stone.get();
        object->surfaces().push_back(std::move(stone));
        auto mesh = std::make_unique<xr_mesh>();
        mesh->points() = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
        mesh->faces() = {{{0, 1, 2}, {0, 1, 2}}, {{1, 3, 2}, {1, 3, 2}}, {{0, 2, 3}, {0, 2, 3}}};
        auto uv = std::make_unique<xr_uv_vmap>("Texture");
        auto face_uv = std::make_unique<xr_face_uv_vmap>("Texture");
        for (u32 i = 0; i != 4; ++i) {
            xr_vmref ref;
            ref.push_back(0, uv->add_uv(i, {0.25f * f32(i), 0.5f}));
            mesh->vmrefs().push_back(ref);
        }
        // Gives the per-face map two entries, for point 1 on face 0 and point 2 on face 2. No
        // reference list uses them, so spoiling this map touches nothing else.
        face_uv->add_uv(1, {1, 1}, 0);
        face_uv->add_uv(2, {0, 1}, 2);
        mesh->vmaps().push_back(std::move(uv));
        mesh->vmaps().push_back(std::move(face_uv));
        auto faces = std::make_unique<xr_surfmap>();
        faces->surface = surface;
        faces->faces = {0, 1, 2};
        mesh->surfmaps().push_back(std::move(faces));
        mesh->calculate_bbox();
        object->meshes().push_back(std::move(mesh));
        return object;
    };
    // Pairs a description with the change it describes. The lambdas capture nothing, which is what
    // lets them convert to a plain function pointer.
    struct spoil {
        const char* name;
        void (*apply)(xr_mesh&);
    };
    // The first entry changes nothing and serves as the control: it has to load where the others
    // test a bad index. The last one uses 4 with four points, the first value past the valid range
    // 0 to 3, which catches a check that is off by one. The cast in the per-face entry relies on
    // that map being pushed second.
    const spoil spoils[] = {
        {"sound references", [](xr_mesh&) {}},
        {"a surface names face 10 of 3", [](xr_mesh& m) { m.surfmaps()[0]->faces[1] = 10; }},
        {"a reference list names entry 99 of a 4-entry map", [](xr_mesh& m) { m.vmrefs()[2][0].index = 99; }},
        {"a reference list names map 5 of 2", [](xr_mesh& m) { m.vmrefs()[3][0].vmap = 5; }},
        {"a vertex map names point 9 of 4", [](xr_mesh& m) { m.vmaps()[0]->vertices()[3] = 9; }},
        {"a per-face map names face 7 of 3",
         [](xr_mesh& m) { static_cast<xr_face_uv_vmap&>(*m.vmaps()[1]).faces()[1] = 7; }},
        {"a face corner names point 4 of 4", [](xr_mesh& m) { m.faces()[2].v[1] = 4; }},
    };
    std::vector<named_file> files;
    for (const spoil& s : spoils) {
        std::unique_ptr<xr_object> object = make();
        s.apply(*object->meshes()[0]);
        files.push_back({s.name, object_file_bytes(*object)});
    }
    return files;
}

// Saves an object as a complete file by wrapping save_object's output in the main chunk, which
// that method is not relied on to open. The chunk is closed before the data is taken so that it is
// complete.
std::vector<uint8_t> object_file_bytes(const xr_object& object)
{
    xr_memory_writer w;
    w.open_chunk(object_chunk_main);
    object.save_object(w);
    w.close_chunk();
    return w.data();
}

// Returns what save_bones writes, with no chunk around it, unlike object_file_bytes.
std::vector<uint8_t> bone_list_bytes(const xr_object& object)
{
    xr_memory_writer w;
    object.save_bones(w);
    return w.data();
}

std::vector<uint8_t> motion_list_bytes(const xr_object& object)
{
    xr_memory_writer w;
    object.save_motions(w);
    return w.data();
}

// Describes an object as text, section by section, with a count before most lists and items in
// stored order. Order therefore matters in a comparison, and floats match only if their bits do.
std::string dump_object(const xr_object& object)
{
    dumper d;
    d.line("flags %08x", object.flags());
    d.line("user_data '%s'", object.user_data().c_str());
    d.line("extra_text '%s'", object.extra_text().c_str());
    d.line("motion_refs '%s'", object.motion_refs().c_str());
    std::string placement;
    for (f32 v : object.placement())
        placement += " " + dumper::f(v);
    d.line("placement%s", placement.c_str());
    const xr_object_revision& rev = object.revision();
    d.line("revision '%s' %u '%s' %u", rev.owner_name.c_str(), rev.create_time, rev.modif_name.c_str(),
           rev.modified_time);

    d.line("surfaces %zu", object.surfaces().size());
    for (const auto& s : object.surfaces()) {
        d.line("  surface '%s' e '%s' c '%s' m '%s' t '%s' vmap '%s' flags %08x fvf %08x", s->name().c_str(),
               s->eshader().c_str(), s->cshader().c_str(), s->gamemtl().c_str(), s->texture().c_str(),
               s->vmap().c_str(), s->flags(), s->fvf());
    }

    d.line("meshes %zu", object.meshes().size());
    for (const auto& m : object.meshes()) {
        d.line("  mesh '%s' flags %u options %08x %08x", m->name().c_str(), m->flags(), m->options()[0],
               m->options()[1]);
        d.line("    bbox %s / %s", dumper::v3(m->bbox().min).c_str(), dumper::v3(m->bbox().max).c_str());
        d.line("    points %zu", m->points().size());
        for (const xr_vector3& p : m->points())
            d.line("      %s", dumper::v3(p).c_str());
        d.line("    faces %zu", m->faces().size());
        for (const xr_face& f : m->faces())
            d.line("      %u/%u %u/%u %u/%u", f.v[0], f.ref[0], f.v[1], f.ref[1], f.v[2], f.ref[2]);
        std::string sgroups;
        for (u32 g : m->sgroups())
            sgroups += " " + std::to_string(g);
        d.line("    sgroups %zu:%s", m->sgroups().size(), sgroups.c_str());
        d.line("    vmrefs %zu", m->vmrefs().size());
        for (const xr_vmref& ref : m->vmrefs()) {
            std::string pairs;
            for (const xr_vmref_entry& e : ref)
                pairs += " " + std::to_string(e.vmap) + ":" + std::to_string(e.index);
            d.line("      %u:%s", ref.count, pairs.c_str());
        }
        d.line("    surfmaps %zu", m->surfmaps().size());
        for (const auto& sm : m->surfmaps()) {
            std::string faces;
            for (u32 f : sm->faces)
                faces += " " + std::to_string(f);
            // Shows the surface's position as well as its name, so a link to the wrong one of two
            // equally named surfaces is seen. A null surface prints an empty name.
            d.line("      surface %d '%s' faces%s", index_of_surface(object, sm->surface),
                   sm->surface ? sm->surface->name().c_str() : "", faces.c_str());
        }
        d.line("    vmaps %zu", m->vmaps().size());
        for (const auto& vm : m->vmaps()) {
            d.line("      vmap %s '%s' type %u size %zu", vmap_class(*vm), vm->name().c_str(), vm->type(), vm->size());
            // The vertex list sets the number of lines. The other arrays of a map are checked for
            // length and print a dash where they are shorter, so an incomplete map can still be
            // dumped.
            for (size_t i = 0; i != vm->vertices().size(); ++i) {
                std::string entry = "        point " + std::to_string(vm->vertices()[i]);
                // These are separate tests, not an else chain, so a map that converts to more than
                // one of the classes prints each part it has.
                if (auto* uvm = dynamic_cast<const xr_uv_vmap*>(vm.get()))
                    entry += " uv " + (i < uvm->uvs().size() ? dumper::v2(uvm->uvs()[i]) : "-");
                if (auto* fvm = dynamic_cast<const xr_face_uv_vmap*>(vm.get()))
                    entry += " face " + (i < fvm->faces().size() ? std::to_string(fvm->faces()[i]) : "-");
                if (auto* wvm = dynamic_cast<const xr_weight_vmap*>(vm.get()))
                    entry += " w " + (i < wvm->weights().size() ? dumper::f(wvm->weights()[i]) : "-");
                d.line("%s", entry.c_str());
            }
        }
    }

    d.line("bones %zu", object.bones().size());
    for (const auto& b : object.bones()) {
        std::string children;
        for (const xr_bone* c : b->children())
            children += " " + std::to_string(c->id());
        // A bone without a parent shows -1, so a parent name that was not resolved can be told
        // from a working link.
        d.line("  bone %u '%s' parent '%s' (%d) vmap '%s' children%s", b->id(), b->name().c_str(),
               b->parent_name().c_str(), b->parent() ? int(b->parent()->id()) : -1, b->vmap_name().c_str(),
               children.c_str());
        d.line("    offset %s rotate %s length %s", dumper::v3(b->bind_offset()).c_str(),
               dumper::v3(b->bind_rotate()).c_str(), dumper::f(b->bind_length()).c_str());
        d.line("    gamemtl '%s' ik_flags %08x", b->gamemtl().c_str(), b->ik_flags());
        // The shape is compared in its saved form, one pair of hex digits per byte, which covers
        // its fields without listing them one by one. Four characters hold the two digits and the
        // terminator.
        u8 shape[xr_bone_shape::file_size];
        b->shape().save(shape);
        std::string hex;
        for (u8 byte : shape) {
            char digits[4];
            std::snprintf(digits, sizeof(digits), "%02x", byte);
            hex += digits;
        }
        d.line("    shape %s", hex.c_str());
        const xr_joint_ik_data& ik = b->ik_data();
        std::string limits;
        for (const xr_joint_limit& l : ik.limits)
            limits +=
                " [" + dumper::v2(l.limit) + " " + dumper::f(l.spring_factor) + " " + dumper::f(l.damping_factor) + "]";
        d.line("    ik %u%s %s %s", ik.type, limits.c_str(), dumper::f(ik.spring_factor).c_str(),
               dumper::f(ik.damping_factor).c_str());
        d.line("    break %s %s friction %s mass %s com %s", dumper::f(b->break_force()).c_str(),
               dumper::f(b->break_torque()).c_str(), dumper::f(b->friction()).c_str(), dumper::f(b->mass()).c_str(),
               dumper::v3(b->center_of_mass()).c_str());
    }

    d.line("motions %zu", object.motions().size());
    for (const auto& m : object.motions()) {
        d.line("  motion '%s' frames %d %d fps %s part %d", m->name().c_str(), m->frame_start(), m->frame_end(),
               dumper::f(m->fps()).c_str(), m->bone_or_part());
        d.line("    speed %s accrue %s falloff %s power %s flags %08x", dumper::f(m->speed()).c_str(),
               dumper::f(m->accrue()).c_str(), dumper::f(m->falloff()).c_str(), dumper::f(m->power()).c_str(),
               m->flags());
        for (const auto& bm : m->bone_motions()) {
            d.line("    bone motion '%s' flags %u", bm->name().c_str(), bm->flags());
            for (size_t i = 0; i != xr_bone_motion::envelope_count; ++i)
                dump_envelope(d, bm->envelope(i));
        }
    }

    d.line("partitions %zu", object.partitions().size());
    for (const auto& p : object.partitions()) {
        std::string bones;
        for (const std::string& name : p->bones())
            bones += " '" + name + "'";
        d.line("  partition '%s' bones%s", p->name().c_str(), bones.c_str());
    }
    return d.take();
}

// Returns 47 bone names in a fixed order, read across each row and then down, so a name's position
// can serve as its bone number: root_stalker is 0, bip01_head 15 and bip01_tail 46. Inserting a
// name shifts all those after it.
std::vector<std::string> standard_character_bone_names()
{
    return {"root_stalker",     "bip01",
            "bip01_pelvis",     "bip01_l_thigh",
            "bip01_l_calf",     "bip01_l_foot",
            "bip01_l_toe0",     "bip01_r_thigh",
            "bip01_r_calf",     "bip01_r_foot",
            "bip01_r_toe0",     "bip01_spine",
            "bip01_spine1",     "bip01_spine2",
            "bip01_neck",       "bip01_head",
            "eye_left",         "eye_right",
            "eyelid_1",         "jaw_1",
            "bip01_l_clavicle", "bip01_l_upperarm",
            "bip01_l_forearm",  "bip01_l_hand",
            "bip01_l_finger0",  "bip01_l_finger01",
            "bip01_l_finger02", "bip01_l_finger1",
            "bip01_l_finger11", "bip01_l_finger12",
            "bip01_l_finger2",  "bip01_l_finger21",
            "bip01_l_finger22", "bip01_r_clavicle",
            "bip01_r_upperarm", "bip01_r_forearm",
            "bip01_r_hand",     "bip01_r_finger0",
            "bip01_r_finger01", "bip01_r_finger02",
            "bip01_r_finger1",  "bip01_r_finger11",
            "bip01_r_finger12", "bip01_r_finger2",
            "bip01_r_finger21", "bip01_r_finger22",
            "bip01_tail"};
}

}  // namespace brakka
