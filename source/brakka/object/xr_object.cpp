/*
 * Holds the object's surfaces, meshes, bones, motions and partitions, and moves them between
 * memory and chunked files. Loading reads a whole object, or just its bones or motions; the
 * file-level loaders run the raw ones under a guard and call clear when one fails. Bones are
 * linked into a tree after each bone load, before partitions are read. For meshes being built,
 * find_surface makes one surface per key on first request and remembers it in a map of pointers
 * into the owning list. Naming comes after the surfaces exist, since it derives their names from
 * their textures.
 */
#include "xr_object.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "xr_ascii.h"
#include "xr_file_system.h"
#include "xr_log.h"
#include "xr_reader.h"
#include "xr_writer.h"

namespace brakka {

namespace {

// The u32 count is an argument, so it is consumed before read_sequence starts on the partitions.
// Whole objects and bones files share this layout.
void read_partitions(xr_reader& r, xr_partition_vec& partitions)
{
    r.read_sequence(
        r.r_u32(), partitions, [] { return std::make_unique<xr_partition>(); },
        [](xr_partition& partition, xr_reader& s) { partition.load(s); });
}

// Counterpart of read_partitions, which expects a u32 count first, so the two have to change
// together.
void write_partitions(xr_writer& w, const xr_partition_vec& partitions)
{
    w.write_sequence(partitions,
                     [](const std::unique_ptr<xr_partition>& partition, xr_writer& s) { partition->save(s); });
}

// Plain ranges instead of std::isalnum, whose answer depends on the locale: the same texture must
// give the same surface name on every machine.
bool is_ascii_alnum(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

xr_surface_factory::~xr_surface_factory() = default;

xr_object::xr_object() = default;

// The factory is called later, from find_surface, so it has to live for as long as new surfaces
// may be asked for.
xr_object::xr_object(const xr_surface_factory* factory) : m_surface_factory(factory) {}

xr_object::~xr_object() = default;

// Used when there is no factory. This base version makes nothing, and find_surface refuses a null,
// so an object that is asked for surfaces needs either a factory or an override of this method.
std::unique_ptr<xr_surface> xr_object::create_surface(xr_surface_key) const
{
    return nullptr;
}

void xr_object::clear()
{
    m_flags = 0;
    m_revision = xr_object_revision();
    // The map points into the surfaces list, so it goes with it.
    m_surface_map.clear();
    m_surfaces.clear();
    m_meshes.clear();
    m_bones.clear();
    m_motions.clear();
    m_partitions.clear();
}

void xr_object::to_editable() {}

// Builds each name from the texture's part behind the last backslash: letters and digits are kept
// in lower case, any other byte becomes an underscore, and _S ends it. For example, stone\Wall-02
// gives wall_02_S. The text is appended to what the name already holds, so surfaces should come
// here with empty names.
void xr_object::name_surfaces()
{
    for (const auto& surface : m_surfaces) {
        const std::string& texture = surface->texture();
        size_t slash = texture.rfind('\\');
        // Without a backslash the whole texture name is used. An empty texture, or one ending in a
        // backslash, leaves the loop nothing to do and the name becomes just _S.
        size_t start = slash == std::string::npos ? 0 : slash + 1;
        std::string& name = surface->name();
        for (size_t i = start; i != texture.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(texture[i]);
            name += is_ascii_alnum(c) ? ascii_lower(char(c)) : '_';
        }
        name += "_S";
    }
    // Textures of different folders can share their last part, so equal names are normal at this
    // point.
    make_surface_names_unique();
}

// Sorts the surfaces by name and numbers the repeats. Only the owning pointers change places, so
// the surface pointers in m_surface_map stay valid, but positions in m_surfaces do not.
void xr_object::make_surface_names_unique()
{
    // Stable, so that the outcome does not depend on the sort's implementation.
    std::stable_sort(m_surfaces.begin(), m_surfaces.end(),
                     [](const std::unique_ptr<xr_surface>& a, const std::unique_ptr<xr_surface>& b) {
                         return a->name() < b->name();
                     });

    // Meshes find their surfaces by name, so a numbered name must not be one that another
    // surface already has (a_S, a_S, a_S1 would otherwise end as a_S, a_S1, a_S1): numbers
    // whose name is taken are skipped.
    std::unordered_set<std::string> taken;
    for (const auto& surface : m_surfaces)
        taken.insert(surface->name());
    // One turn handles one run of equal names, which the sort has put side by side. The first
    // surface of a run keeps its name.
    for (size_t i = 0; i != m_surfaces.size();) {
        const std::string base = m_surfaces[i]->name();
        size_t j = i + 1;
        // The number goes on across the run instead of restarting at each surface. With a_S, a_S,
        // a_S1 the second surface tries a_S1, finds it taken and becomes a_S2; a third a_S would
        // go on with a_S3.
        unsigned number = 1;
        for (; j != m_surfaces.size() && m_surfaces[j]->name() == base; ++j) {
            std::string candidate;
            do {
                char digits[16];
                std::snprintf(digits, sizeof(digits), "%u", number++);
                candidate = base + digits;
            } while (taken.count(candidate) != 0);
            // New names count as taken too, because runs can collide: many copies of a_S can reach
            // a_S11, which is also the first candidate for a second a_S1.
            taken.insert(candidate);
            m_surfaces[j]->name() = std::move(candidate);
        }
        i = j;
    }
}

// Meshes are numbered in list order with at least four digits: the first is mesh0000Shape, and the
// one at index 12345 is mesh12345Shape. It names the surfaces too, so a caller needs no separate
// name_surfaces call.
void xr_object::name_meshes()
{
    name_surfaces();
    int index = 0;
    for (const auto& mesh : m_meshes) {
        char name[32];
        std::snprintf(name, sizeof(name), "mesh%4.4dShape", index++);
        mesh->name() = name;
    }
}

// Gives the same surface for equal keys, creating it on the first request. The object owns the
// result, and the pointer is good until the surface is removed, as clear does.
xr_surface* xr_object::find_surface(xr_surface_key key)
{
    auto it = m_surface_map.find(key);
    if (it != m_surface_map.end())
        return it->second;
    // A factory takes precedence over the virtual create_surface; the latter is not tried when the
    // factory returns null.
    std::unique_ptr<xr_surface> surface =
        m_surface_factory ? m_surface_factory->create_surface(key) : create_surface(key);
    check(surface != nullptr);
    // Taken before the move below, which leaves the local pointer empty.
    xr_surface* result = surface.get();
    m_surfaces.push_back(std::move(surface));
    m_surface_map.emplace(key, result);
    return result;
}

// Numbers the bones by position, connects them to their parents and verifies that every chain of
// parents ends. Run it again after the bone list changes, since ids are indices into that list.
void xr_object::link_bones()
{
    // Ids are u16.
    check(m_bones.size() <= 0x10000, "%zu bones, more than 65536", m_bones.size());
    // A pass of its own, so that relinking starts from clean bones; clearing inside the next loop
    // could wipe links that an earlier bone had just made.
    for (const auto& bone : m_bones) {
        bone->set_parent(nullptr);
        bone->children().clear();
    }
    for (size_t i = 0; i != m_bones.size(); ++i) {
        m_bones[i]->set_id(u16(i));
        m_bones[i]->link_parent(m_bones);
    }

    // A bone that is its own ancestor would send every walk up the tree round for ever.
    // 0: not seen, 1: on the walk in progress, 2: known to reach a root.
    std::vector<u8> state(m_bones.size(), 0);
    std::vector<u16> walk;
    // Each walk climbs until it passes a root or meets a bone already seen. If bone 2 hangs on 1
    // and 1 on 0, the walk from 0 settles 0, the walk from 1 stops at 0, and the walk from 2 stops
    // at 1. No bone is walked twice, so the cost grows with the number of bones, not with the
    // depth of the tree.
    for (size_t i = 0; i != m_bones.size(); ++i) {
        walk.clear();
        const xr_bone* bone = m_bones[i].get();
        while (bone && state[bone->id()] == 0) {
            state[bone->id()] = 1;
            walk.push_back(bone->id());
            bone = bone->parent();
        }
        // State 1 here means the walk has run into itself. With 1 and 2 as each other's parent,
        // the walk from 1 marks both and comes back to 1. The marks may turn to 2 only after this
        // test, or a loop would pass as settled.
        check(bone == nullptr || state[bone->id()] == 2, "bone \"%s\" is its own ancestor", m_bones[i]->name().c_str());
        for (u16 id : walk)
            state[id] = 2;
    }
}

// Starts at the first root in list order, with the identity standing in for its parent's
// transform. Needs the parent links of link_bones; without bones it does nothing.
void xr_object::calculate_bind_transforms()
{
    for (const auto& bone : m_bones) {
        if (bone->is_root()) {
            xr_matrix identity;
            identity.identity();
            bone->calculate_bind_transforms(identity);
            return;
        }
    }
}

void xr_object::load_object(xr_reader& r)
{
    // A few zero bytes behind the last chunk are padding.
    r.check_chunk_level(chunk_padded);
    // Chunks are asked for by id, not in file order: save_object writes the flags fourth, while
    // they are read second here.
    const unsigned required = chunk_plain | chunk_required;
    std::unique_ptr<xr_reader> s = r.open_chunk(object_chunk_version, required);
    u16 version = s->r_u16();
    check(version == object_version, "object version %u where %u is read", unsigned(version), unsigned(object_version));

    s = r.open_chunk(object_chunk_flags, required);
    m_flags = s->r_u32();

    if ((s = r.open_chunk(object_chunk_user_data, chunk_plain)))
        s->read_string(m_user_data);
    if ((s = r.open_chunk(object_chunk_extra_text, chunk_plain)))
        s->read_string(m_extra_text);

    auto make_surface = [] { return std::make_unique<xr_surface>(false); };
    // The three surface forms are tried from the one save_object writes down to the oldest, and
    // the first one present wins. They come before the meshes, whose load is given this object.
    if ((s = r.open_chunk(object_chunk_surfaces_2, chunk_plain))) {
        s->read_sequence(s->r_u32(), m_surfaces, make_surface,
                         [](xr_surface& surface, xr_reader& t) { surface.load(t); });
    } else if ((s = r.open_chunk(object_chunk_surfaces_1, chunk_plain))) {
        s->read_sequence(s->r_u32(), m_surfaces, make_surface,
                         [](xr_surface& surface, xr_reader& t) { surface.load_second_form(t); });
    } else if ((s = r.open_chunk(object_chunk_surfaces_0, chunk_plain))) {
        s->read_sequence(s->r_u32(), m_surfaces, make_surface,
                         [](xr_surface& surface, xr_reader& t) { surface.load_first_form(t); });
        // Goes with the oldest surface form only. It has no count of its own: one string per
        // surface, in the order just read, so the surfaces must be in place and not yet sorted.
        if ((s = r.open_chunk(object_chunk_cshaders, chunk_plain))) {
            for (const auto& surface : m_surfaces)
                s->read_string(surface->cshader());
        }
    } else {
        unexpected_path("no surfaces chunk (0x%04x, 0x%04x or 0x%04x)", unsigned(object_chunk_surfaces_2),
                        unsigned(object_chunk_surfaces_1), unsigned(object_chunk_surfaces_0));
    }

    if ((s = r.open_chunk(object_chunk_meshes, chunk_level))) {
        s->read_chunks(
            m_meshes, [] { return std::make_unique<xr_mesh>(); },
            [this](xr_mesh& mesh, xr_reader& t) { mesh.load(t, *this); });
    }

    if ((s = r.open_chunk(object_chunk_bones, chunk_level))) {
        s->read_chunks(
            m_bones, [] { return std::make_unique<xr_bone>(); }, [](xr_bone& bone, xr_reader& t) { bone.load(t); });
    } else if ((s = r.open_chunk(object_chunk_bones_0, chunk_plain))) {
        xr_bone::load_old_form(*s);
    }
    // Must precede the partitions, as their old form is resolved against the bone list.
    link_bones();

    if ((s = r.open_chunk(object_chunk_motions, chunk_plain))) {
        s->read_sequence(
            s->r_u32(), m_motions, [] { return std::make_unique<xr_skl_motion>(); },
            [](xr_skl_motion& motion, xr_reader& t) { motion.load(t); });
    }

    if ((s = r.open_chunk(object_chunk_motion_refs, chunk_plain)))
        s->read_string(m_motion_refs);

    if ((s = r.open_chunk(object_chunk_partitions_0, chunk_plain))) {
        const xr_bone_vec& bones = m_bones;
        s->read_sequence(
            s->r_u32(), m_partitions, [] { return std::make_unique<xr_partition>(); },
            [&bones](xr_partition& partition, xr_reader& t) { partition.load_old(t, bones); });
    } else if ((s = r.open_chunk(object_chunk_partitions, chunk_plain))) {
        read_partitions(*s, m_partitions);
    }

    // Optional, since save_object writes it for skeletal objects only; when absent, the placement
    // keeps its present values.
    if ((s = r.open_chunk(object_chunk_placement, chunk_plain))) {
        for (f32& value : m_placement)
            value = s->r_float();
    }

    if ((s = r.open_chunk(object_chunk_revision, chunk_plain))) {
        s->read_string(m_revision.owner_name);
        m_revision.create_time = s->r_u32();
        s->read_string(m_revision.modif_name);
        m_revision.modified_time = s->r_u32();
    }
}

bool xr_object::load_object_file(xr_reader& r)
{
    // A file without the object chunk is not an object: it leaves this one as it was.
    bool compressed;
    if (r.find_chunk(object_chunk_main, compressed) == 0) {
        // Broken framing ends the search, so a cut file looks like one without the chunk.
        if (r.is_chunk_level()) {
            log_message("bad file: at offset 0: chunk 0x%04x is missing, so it is no editable object",
                        unsigned(object_chunk_main));
        } else {
            log_message("bad file: at offset 0: chunk 0x%04x runs past the end of the file, which "
                        "is cut short or no editable object",
                        unsigned(object_chunk_main));
        }
        return false;
    }
    // A failure halfway leaves some lists filled and others not, so the object is cleared instead
    // of being kept half loaded.
    bool ok = xr_guarded_load([&] {
        std::unique_ptr<xr_reader> s = r.open_chunk(object_chunk_main);
        if (!s)
            return false;
        load_object(*s);
        return true;
    });
    if (!ok)
        clear();
    return ok;
}

// A file that cannot be opened gives false and leaves the object untouched, unlike a load that
// fails midway.
bool xr_object::load_object(const char* path)
{
    std::unique_ptr<xr_reader> r = xr_file_system::instance().open_reader(path);
    if (!r)
        return false;
    return load_object_file(*r);
}

// Writes the inner chunks only; the overloads that take a path wrap them in the main chunk that
// load_object_file looks for. Optional parts are left out when empty.
void xr_object::save_object(xr_writer& w) const
{
    w.write_chunk(object_chunk_version, &object_version, sizeof(object_version));

    w.open_chunk(object_chunk_user_data);
    w.w_string(m_user_data);
    w.close_chunk();

    w.open_chunk(object_chunk_extra_text);
    w.w_string(m_extra_text);
    w.close_chunk();

    w.write_chunk(object_chunk_flags, &m_flags, sizeof(m_flags));

    w.open_chunk(object_chunk_meshes);
    w.write_chunks(m_meshes, [](const std::unique_ptr<xr_mesh>& mesh, xr_writer& s) { mesh->save(s); });
    w.close_chunk();

    // Written even without surfaces, because load_object rejects an object that has no surfaces
    // chunk.
    w.open_chunk(object_chunk_surfaces_2);
    w.write_sequence(m_surfaces, [](const std::unique_ptr<xr_surface>& surface, xr_writer& s) { surface->save(s); });
    w.close_chunk();

    if (!m_bones.empty()) {
        w.open_chunk(object_chunk_bones);
        w.write_chunks(m_bones, [](const std::unique_ptr<xr_bone>& bone, xr_writer& s) { bone->save(s); });
        w.close_chunk();
    }

    if (!m_motions.empty()) {
        w.open_chunk(object_chunk_motions);
        w.write_sequence(m_motions,
                         [](const std::unique_ptr<xr_skl_motion>& motion, xr_writer& s) { motion->save(s); });
        w.close_chunk();
    }

    if (!m_motion_refs.empty()) {
        w.open_chunk(object_chunk_motion_refs);
        w.w_string(m_motion_refs);
        w.close_chunk();
    }

    if (!m_partitions.empty()) {
        w.open_chunk(object_chunk_partitions);
        write_partitions(w, m_partitions);
        w.close_chunk();
    }

    if (m_flags & object_flag_skeletal) {
        w.open_chunk(object_chunk_placement);
        for (f32 value : m_placement)
            w.w_float(value);
        w.close_chunk();
    }

    w.open_chunk(object_chunk_revision);
    w.w_string(m_revision.owner_name);
    w.w_u32(m_revision.create_time);
    w.w_string(m_revision.modif_name);
    w.w_u32(m_revision.modified_time);
    w.close_chunk();
}

bool xr_object::save_object(const char* path_alias, const char* name) const
{
    // Streamed to the file: a big object is never built in memory first.
    return xr_file_system::instance().write_file(path_alias, name, [this](xr_writer& w) {
        w.open_chunk(object_chunk_main);
        save_object(w);
        w.close_chunk();
    });
}

bool xr_object::save_object(const char* path) const
{
    return xr_file_system::instance().write_file(path, [this](xr_writer& w) {
        w.open_chunk(object_chunk_main);
        save_object(w);
        w.close_chunk();
    });
}

// A bones file has no main chunk around it: the bones and the partitions chunk lie at the top
// level. Bones use load_data here, a different form from the load of whole objects, and save_data
// is its partner.
void xr_object::load_bones(xr_reader& r)
{
    r.check_chunk_level();
    r.read_chunks(
        m_bones, [] { return std::make_unique<xr_bone>(); }, [](xr_bone& bone, xr_reader& s) { bone.load_data(s); });
    link_bones();
    // Always written, even without partitions (count 0): its absence means a cut file.
    std::unique_ptr<xr_reader> s = r.open_chunk(object_chunk_partitions, chunk_plain | chunk_required);
    read_partitions(*s, m_partitions);
}

bool xr_object::load_bones_file(xr_reader& r)
{
    bool ok = xr_guarded_load([&] {
        load_bones(r);
        return true;
    });
    // Clears the whole object, so surfaces, meshes and motions held before the call go as well.
    if (!ok)
        clear();
    return ok;
}

bool xr_object::load_bones(const char* path)
{
    std::unique_ptr<xr_reader> r = xr_file_system::instance().open_reader(path);
    if (!r)
        return false;
    return load_bones_file(*r);
}

void xr_object::save_bones(xr_writer& w) const
{
    w.write_chunks(m_bones, [](const std::unique_ptr<xr_bone>& bone, xr_writer& s) { bone->save_data(s); });
    // Unconditional, unlike in save_object, because load_bones requires this chunk.
    w.open_chunk(object_chunk_partitions);
    write_partitions(w, m_partitions);
    w.close_chunk();
}

bool xr_object::save_bones(const char* path) const
{
    // Built in memory first and written to the path in one step, where save_object streams.
    xr_memory_writer w;
    save_bones(w);
    return w.save_to(path);
}

// A motions file is a bare u32 count and the motions, with no chunk around them, the same content
// that the motions chunk of an object holds.
void xr_object::load_motions(xr_reader& r)
{
    r.read_sequence(
        r.r_u32(), m_motions, [] { return std::make_unique<xr_skl_motion>(); },
        [](xr_skl_motion& motion, xr_reader& s) { motion.load(s); });
}

bool xr_object::load_motions_file(xr_reader& r)
{
    bool ok = xr_guarded_load([&] {
        load_motions(r);
        return true;
    });
    // As with bones, a failed load drops everything the object held, not just the motions.
    if (!ok)
        clear();
    return ok;
}

bool xr_object::load_motions(const char* path)
{
    std::unique_ptr<xr_reader> r = xr_file_system::instance().open_reader(path);
    if (!r)
        return false;
    return load_motions_file(*r);
}

void xr_object::save_motions(xr_writer& w) const
{
    w.write_sequence(m_motions, [](const std::unique_ptr<xr_skl_motion>& motion, xr_writer& s) { motion->save(s); });
}

bool xr_object::save_motions(const char* path) const
{
    xr_memory_writer w;
    save_motions(w);
    return w.save_to(path);
}

}  // namespace brakka
