// The detail model (DM): a small static mesh scattered over the ground, with one texture, one
// shader, vertices of a position and one texture coordinate, and a triangle list.
//
// Contract.
// - File layout (not chunked, little-endian, from the start): shader name, texture name (both
//   zero-terminated), u32 flags, f32 min_scale, f32 max_scale, u32 vertex count V, u32 index
//   count I, V vertices of 20 bytes (position, u, v), I u16 indices.
// - The counts are distrusted: a file shorter than its counts say fails the load before
//   anything is allocated for them; I must be non-zero and a multiple of 3.
// - load(reader) raises on a format error and must run inside a load scope (xr_log.h).
//   load(path) and load_file(reader) do that themselves and only report success; after a failed
//   load the model is back to its defaults (no names, flags 0, scales 0.5 and 2.0, no buffers).
// - clear is xr_object's: it leaves the fields of this class as they are.
#pragma once

#include <memory>
#include <string>

#include "xr_geom_buf.h"
#include "xr_object.h"
#include "xr_types.h"

namespace brakka {

class xr_reader;

class xr_dm : public xr_object {
public:
    xr_dm();
    ~xr_dm() override;

    // A non-skeletal surface with the model's texture and shader; key flag bit 3 (two-sided)
    // gives surface flags 1.
    std::unique_ptr<xr_surface> create_surface(xr_surface_key key) const override;
    // One editable mesh "detailShape" through the mesh builder, the surfaces named.
    void to_editable() override;

    // Opens the file through the file system; false if it does not open or does not load.
    bool load(const char* path);
    // The layout above from r's position. Raises on format errors: call inside a load scope.
    void load(xr_reader& r);
    // A whole DM file in memory, inside its own load scope; false on a format error.
    bool load_file(xr_reader& r);

    const std::string& shader() const { return m_shader; }
    std::string& shader() { return m_shader; }
    const std::string& texture() const { return m_texture; }
    std::string& texture() { return m_texture; }
    u32 dm_flags() const { return m_dm_flags; }
    f32 min_scale() const { return m_min_scale; }
    f32 max_scale() const { return m_max_scale; }
    const xr_vbuf& vb() const { return m_vertices; }
    xr_vbuf& vb() { return m_vertices; }
    const xr_ibuf& ib() const { return m_indices; }
    xr_ibuf& ib() { return m_indices; }

    static constexpr f32 default_min_scale = 0.5f;
    static constexpr f32 default_max_scale = 2.0f;

private:
    // Back to the state of a new model (after a failed load).
    void reset_fields();

    std::string m_shader;
    std::string m_texture;
    u32 m_dm_flags = 0;
    f32 m_min_scale = default_min_scale;
    f32 m_max_scale = default_max_scale;
    xr_vbuf m_vertices;
    xr_ibuf m_indices;
};

}  // namespace brakka
