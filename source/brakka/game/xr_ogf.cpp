/*
 * Loads compiled models of format versions 3 and 4 and turns a loaded model into an editable mesh.
 * load_ogf_parts() picks the class from the first byte of the header chunk, runs its load() and
 * then the vertex batch, and answers null on failure. The type tables say what a model code means,
 * and the small readers consume fixed records in file order. to_editable() uses up the children:
 * it pushes their buffers into a mesh builder under keys holding child indices, which
 * create_surface() resolves through m_children, so the children must outlive the commit. Nested
 * loads share one plain global counter, which relies on loading from one thread.
 */
#include "xr_ogf.h"

#include "xr_bone.h"
#include "xr_file_system.h"
#include "xr_geom_builder.h"
#include "xr_log.h"
#include "xr_mesh_builder.h"
#include "xr_ogf_v3.h"
#include "xr_ogf_v4.h"
#include "xr_reader.h"
#include "xr_skl_motion.h"
#include "xr_surface.h"

namespace brakka {

namespace {

//                      code  supported hier   skel   anim   prog   sets   flags
constexpr xr_ogf_type_info ogf4_types[] = {
    {mt4_plain, true, false, false, false, false, true, 0},
    {mt4_hierarchy, true, true, false, false, false, true, 0},
    {mt4_progressive, true, false, false, false, true, true, 2},
    {mt4_animated_skeleton, true, true, true, true, false, true, 1},
    {mt4_progressive_2, true, false, false, false, true, true, 2},
    {mt4_plain_2, true, false, false, false, false, true, 0},
    {mt4_lod, true, true, false, false, false, true, 20},
    {mt4_static_tree, true, false, false, false, false, true, 0},
    {mt4_particle_effect, false, false, false, false, false, false, 0},
    {mt4_particle_group, false, false, false, false, false, false, 0},
    {mt4_rigid_skeleton, true, true, true, false, false, true, 1},
    {mt4_progressive_tree, true, false, false, false, true, true, 2},
    {mt4_motions_only, true, false, false, false, false, false, 0},
};

// In v3 only the animated skeleton is skeletal; the rigid skeleton (15) is not.
constexpr xr_ogf_type_info ogf3_types[] = {
    {mt3_plain, true, false, false, false, false, true, 0},
    {mt3_hierarchy, true, true, false, false, false, true, 0},
    {mt3_progressive, true, false, false, false, true, true, 2},
    {mt3_progressive_skinned, true, false, false, false, true, true, 2},
    {mt3_animated_skeleton, true, true, true, true, false, true, 1},
    {mt3_unsupported_6, false, false, false, false, false, false, 0},
    {mt3_skinned, true, false, false, false, false, true, 0},
    {mt3_required_geometry, true, false, false, false, false, true, 0},
    {mt3_base_only, true, false, false, false, false, true, 0},
    {mt3_base_lods, true, false, false, false, false, true, 2},
    {mt3_lod, true, true, false, false, false, true, 20},
    {mt3_tree, true, false, false, false, false, true, 0},
    {mt3_rigid_skeleton, true, true, false, false, false, true, 1},
};

// Linear search that takes the table's length from its type, so rows can be added without touching
// a count. A code with no row gives null, which callers must expect.
template <size_t n> const xr_ogf_type_info* find_type(const xr_ogf_type_info (&table)[n], u32 code)
{
    for (const xr_ogf_type_info& info : table) {
        if (info.code == code)
            return &info;
    }
    return nullptr;
}

// The surface key's four u16, from the low bits up: texture index, shader index, a third
// value, flags.
u16 key_texture_index(xr_surface_key key)
{
    // The cast keeps the low 16 bits: the key 0x0008ffff00020001 gives texture index 1, shader
    // index 2, third value 0xffff and flags 0x08.
    return u16(key);
}
u16 key_shader_index(xr_surface_key key)
{
    return u16(key >> 16);
}
u16 key_flags(xr_surface_key key)
{
    return u16(key >> 48);
}

// Tested against the key's top u16, so it is bit 51 of the whole key (48 + 3).
constexpr u16 key_flag_two_sided = 0x08;

}  // namespace

const xr_ogf_type_info* ogf4_type_info(u32 code)
{
    return find_type(ogf4_types, code);
}

const xr_ogf_type_info* ogf3_type_info(u32 code)
{
    return find_type(ogf3_types, code);
}

// Consumes 12 bytes. The values are taken as they stand; nothing here checks the range against a
// buffer.
void read_buffer_ref(xr_reader& r, ogf_buffer_ref& ref)
{
    ref.index = r.r_u32();
    ref.offset = r.r_u32();
    ref.size = r.r_u32();
}

void read_vector3(xr_reader& r, xr_vector3& v)
{
    v.x = r.r_float();
    v.y = r.r_float();
    v.z = r.r_float();
}

// Consumes a u32, then four floats (16 bytes) for each element of ik.limits, then two floats. The
// length of that array therefore fixes the record's size, and changing it would shift everything
// read afterwards.
void read_joint_ik_data(xr_reader& r, xr_joint_ik_data& ik)
{
    ik.type = r.r_u32();
    for (xr_joint_limit& limit : ik.limits) {
        limit.limit.x = r.r_float();
        limit.limit.y = r.r_float();
        limit.spring_factor = r.r_float();
        limit.damping_factor = r.r_float();
    }
    ik.spring_factor = r.r_float();
    ik.damping_factor = r.r_float();
}

// Consumes 40 bytes: rotation and offset (12 each), mass (4), centre of mass (12). The bind length
// is not in the record, so it gets a fixed 0.5.
void read_bind_pose_and_mass(xr_reader& r, xr_bone& bone)
{
    read_vector3(r, bone.bind_rotate());
    read_vector3(r, bone.bind_offset());
    bone.mass() = r.r_float();
    read_vector3(r, bone.center_of_mass());
    bone.bind_length() = 0.5f;
}

// Reads the part of a motion definition that follows its name or header: two u16, then four
// floats, 20 bytes in all. The id is returned rather than stored in the motion, so the caller has
// to use it.
u16 read_motion_def_body(xr_reader& r, xr_skl_motion& motion)
{
    // Going through s16 turns a stored 0xffff into -1.
    motion.bone_or_part() = s16(r.r_u16());
    const u16 id = r.r_u16();
    motion.speed() = r.r_float();
    motion.power() = r.r_float();
    motion.accrue() = r.r_float();
    motion.falloff() = r.r_float();
    return id;
}

namespace {
// The model loads in progress, one inside the other (the library loads on one thread).
unsigned g_model_nesting = 0;
}  // namespace

// Counts one more load in progress for as long as the guard lives. The check comes before the
// increment because a constructor that throws gets no destructor call: a refused load leaves the
// count as it was. Since the test is <=, a count equal to max_nesting still admits one more load.
xr_ogf::nesting_guard::nesting_guard()
{
    check(g_model_nesting <= max_nesting, "models nested more than %u deep", max_nesting);
    ++g_model_nesting;
}

xr_ogf::nesting_guard::~nesting_guard()
{
    --g_model_nesting;
}

xr_ogf::xr_ogf(u32 version) : m_version(version) {}

xr_ogf::~xr_ogf()
{
    m_children.clear();
    m_lods.clear();
    m_vertices.clear();
    m_indices.clear();
}

// Makes the surface a key stands for. In a hierarchical model the key's indices select the
// children that supply the texture and the shader, so this works only while m_children is filled;
// an index past the children fails the check. Otherwise the indices are ignored and the model's
// own names are used.
std::unique_ptr<xr_surface> xr_ogf::create_surface(xr_surface_key key) const
{
    auto surface = std::make_unique<xr_surface>(true);
    if (hierarchical()) {
        u16 texture_index = key_texture_index(key);
        u16 shader_index = key_shader_index(key);
        check(texture_index < m_children.size());
        check(shader_index < m_children.size());
        surface->texture() = m_children[texture_index]->texture();
        surface->eshader() = m_children[shader_index]->shader();
    } else {
        surface->texture() = texture();
        surface->eshader() = shader();
    }
    if (key_flags(key) & key_flag_two_sided)
        surface->flags() = 1;
    return surface;
}

// Empties the model for reuse or after a failed load. m_version is left alone, since it belongs to
// the object from construction on.
void xr_ogf::clear()
{
    xr_object::clear();
    m_loaded_chunks = 0;
    m_path.clear();
    m_bbox = xr_ogf_bbox();
    m_bsphere = xr_ogf_bsphere();
    m_texture.clear();
    m_shader.clear();
    m_children.clear();
    m_lods.clear();
    m_child_refs.clear();
    m_vertices.clear();
    m_indices.clear();
}

// Builds one mesh from the model's geometry, or from that of its direct children when it is
// hierarchical. Children and lods are gone afterwards, so a hierarchical model cannot be converted
// a second time without loading it again.
void xr_ogf::to_editable()
{
    auto builder = std::make_unique<xr_mesh_builder>();
    const u32 builder_bits = mesh_vb_points | mesh_vb_normals | mesh_vb_texcoords | mesh_vb_influences;
    if (hierarchical()) {
        u32 signature = 0, vertices = 0, indices = 0;
        for (const auto& child : m_children) {
            signature |= child->vb().signature();
            vertices += child->vb().size();
            indices += child->ib().size();
            // The children are dropped at the end, so the parent records in its own flags that one
            // was progressive; flags of 1 become 3.
            if (child->progressive())
                m_flags |= 2;
        }
        // The signature is the union over the children: if only one of them has influences, the
        // builder carries influences and push_geometry() supplies empty ones for the others. The
        // mask drops second texture coordinates and extra data, which the builder is not given.
        // Second coordinates survive only as a flag in the surface key.
        builder->prepare(signature & builder_bits, vertices, indices);
        for (size_t i = 0; i != m_children.size(); ++i) {
            const xr_ogf& child = *m_children[i];
            xr_mesh_builder::b_face face;
            // The child's position serves as both texture and shader index, so create_surface()
            // takes both names from the same child.
            face.surface = xr_mesh_builder::b_face::make_key(u16(i), u16(i), 0xffff, geometry_key_flags(child.vb()));
            push_geometry(*builder, child.vb(), child.ib(), face);
        }
        // The builder holds its own copy of the geometry now and the children go after the
        // commit (their textures and shaders name the surfaces until then): their buffers are
        // freed first, so that the welding reuses that memory instead of growing the process.
        for (const auto& child : m_children) {
            child->vertices().clear();
            child->indices().clear();
        }
    } else {
        // Without children there is one surface, and its key indices of 0 are never looked up.
        builder->prepare(vb().signature() & builder_bits, vb().size(), ib().size());
        xr_mesh_builder::b_face face;
        face.surface = xr_mesh_builder::b_face::make_key(0, 0, 0xffff, geometry_key_flags(vb()));
        push_geometry(*builder, vb(), ib(), face);
    }
    builder->remove_duplicate_vertices();
    builder->remove_duplicate_faces();
    builder->merge_two_sided_faces(1e-6f);
    // The builder is given away here and must not be used again; only the returned mesh is valid
    // from now on.
    xr_mesh* mesh = &xr_mesh_builder::commit(std::move(builder), *this);

    std::string name;
    if (!m_path.empty())
        xr_file_system::split_path(m_path.c_str(), nullptr, &name);
    // A model loaded without a path gets the mesh name "ogfShape".
    mesh->name() = (m_path.empty() ? std::string("ogf") : name) + "Shape";
    name_surfaces();
    m_children.clear();
    m_lods.clear();
}

// Returns false both when the file cannot be opened and when its load fails. The first case leaves
// the model untouched; the second clears it, so a half-read model is not left behind.
bool xr_ogf::load(const char* path_alias, const char* name)
{
    std::unique_ptr<xr_reader> r = xr_file_system::instance().open_reader(path_alias, name);
    if (!r)
        return false;
    bool ok = xr_guarded_load([&] {
        load(*r);
        return true;
    });
    if (!ok)
        clear();
    return ok;
}

// A type code without a table row answers false here and in the three queries below, so an unknown
// type is handled as a plain model with no children.
bool xr_ogf_versioned::hierarchical() const
{
    const xr_ogf_type_info* info = type_info();
    return info && info->hierarchical;
}

bool xr_ogf_versioned::skeletal() const
{
    const xr_ogf_type_info* info = type_info();
    return info && info->skeletal;
}

bool xr_ogf_versioned::animated() const
{
    const xr_ogf_type_info* info = type_info();
    return info && info->animated;
}

bool xr_ogf_versioned::progressive() const
{
    const xr_ogf_type_info* info = type_info();
    return info && info->progressive;
}

// A progressive model answers with its m_lod0_indices, so code going through ib(), such as
// to_editable(), sizes and builds from that buffer instead of m_indices.
const xr_ibuf& xr_ogf_versioned::ib() const
{
    return progressive() ? m_lod0_indices : m_indices;
}

// Does not return when the name is missing: it logs the name and throws, so callers need no null
// test. If two motions share a name, the first one is found.
xr_skl_motion& xr_ogf_versioned::motion_of_keys(const char* name) const
{
    for (const auto& motion : m_motions) {
        if (motion->name() == name)
            return *motion;
    }
    log_message("unknown motion %s", name);
    throw xr_error();
}

// Strings and times alternate in the record, so the order of these reads must stay as it is.
void xr_ogf_versioned::read_description_record(xr_reader& r)
{
    r.read_string(m_source_name);
    r.read_string(m_build_name);
    m_build_time = r.r_u32();
    r.read_string(m_revision.owner_name);
    m_revision.create_time = r.r_u32();
    r.read_string(m_revision.modif_name);
    m_revision.modified_time = r.r_u32();
}

const std::string& xr_ogf::texture() const
{
    return m_texture;
}

const std::string& xr_ogf::shader() const
{
    return m_shader;
}

const xr_vbuf& xr_ogf::vb() const
{
    return m_vertices;
}

const xr_ibuf& xr_ogf::ib() const
{
    return m_indices;
}

namespace {

// Shared by the load_ogf() overloads. The result is null after a failed check as well as for an
// unsupported version. The model lives outside the guarded lambda and the batch inside it, so
// after a failure the batch, which points into the model's buffers, is gone before the model is
// freed.
std::unique_ptr<xr_ogf> load_ogf_parts(xr_reader& r, const char* path, ogf_parts parts)
{
    std::unique_ptr<xr_ogf> model;
    bool ok = xr_guarded_load([&] {
        // The concrete load finds the header again; here only its first byte picks the class.
        u32 version = r.open_chunk(ogf_chunk_header, chunk_plain | chunk_required)->r_u8();
        if (version == 4) {
            model = std::make_unique<xr_ogf_v4>();
        } else if (version == 3) {
            model = std::make_unique<xr_ogf_v3>();
        } else {
            log_message("load_ogf: unknown version %u", version);
            return false;
        }
        // Path and skeleton choice are set before load() so that it runs with both in place.
        model->set_path(path ? path : "");
        model->set_skeleton_only(parts == ogf_parts::skeleton);
        // A large model's children decode their vertices side by side once all of it is read.
        xr_vertex_batch vertices(r);
        model->load(r);
        // Must stay inside the guard and before the return: until it has run, large vertex arrays
        // have their size but no decoded contents.
        vertices.run();
        return true;
    });
    if (!ok)
        model.reset();
    return model;
}

}  // namespace

std::unique_ptr<xr_ogf> load_ogf(xr_reader& r, const char* path)
{
    return load_ogf_parts(r, path, ogf_parts::whole);
}

std::unique_ptr<xr_ogf> load_ogf(const char* path)
{
    return load_ogf(path, ogf_parts::whole);
}

// Null also when the file cannot be opened. The reader stays alive until load_ogf_parts() returns,
// which keeps the bytes available to the vertex batch.
std::unique_ptr<xr_ogf> load_ogf(const char* path, ogf_parts parts)
{
    std::unique_ptr<xr_reader> r = xr_file_system::instance().open_reader(path);
    if (!r)
        return nullptr;
    return load_ogf_parts(*r, path, parts);
}

}  // namespace brakka
