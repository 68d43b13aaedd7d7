// Vertex maps of an editable mesh: texture coordinates and bone weights, kept apart from the
// points. Each entry names a point; a face corner reaches its entries through a vertex-map
// reference list of the mesh.
//
// In a .object file a map is its name, three header bytes (dimension, discontinuous, type
// code) and its data; the mesh writes the name, the map writes the rest.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "xr_types.h"
#include "xr_vector2.h"

namespace brakka {

class xr_reader;
class xr_writer;

class xr_vmap {
public:
    enum : u8 {
        vmt_uv = 0,
        vmt_weight = 1,
    };

    virtual ~xr_vmap();

    // Reads the map's data at the reader's position: the count and the arrays. A count that
    // does not fit in what is left fails the check.
    virtual void load(xr_reader& r) = 0;
    // Writes the three header bytes and the data; the count written is the number of points.
    virtual void save(xr_writer& w) const = 0;
    // Reads the data of an older layout without the point-index arrays: the count and the
    // values only, entry i belonging to point i.
    virtual void load_by_point(xr_reader& r) = 0;
    // Room for n entries in every list of the map.
    virtual void reserve(size_t n);
    virtual u8 type() const = 0;

    // The class that a header read from a file stands for, with no entries; null when the
    // header fits no class. The bytes are taken as they are in the current form: dimension and
    // type code masked to their low two bits, discontinuous to its low bit.
    static std::unique_ptr<xr_vmap> create(const std::string& name, u8 dimension, u8 discontinuous, u8 type);

    std::string& name() { return m_name; }
    const std::string& name() const { return m_name; }
    std::vector<u32>& vertices() { return m_vertices; }
    const std::vector<u32>& vertices() const { return m_vertices; }
    size_t size() const { return m_vertices.size(); }

protected:
    explicit xr_vmap(const std::string& name);
    // Point indices 0 to n - 1, for the layout without the arrays.
    void number_points(size_t n);
    xr_vmap(const xr_vmap&) = delete;
    xr_vmap& operator=(const xr_vmap&) = delete;

    std::string m_name;
    std::vector<u32> m_vertices;
};

// Texture coordinates, one (u, v) per point.
class xr_uv_vmap : public xr_vmap {
public:
    explicit xr_uv_vmap(const std::string& name = "Texture");
    ~xr_uv_vmap() override;

    void load(xr_reader& r) override;
    void save(xr_writer& w) const override;
    void load_by_point(xr_reader& r) override;
    void reserve(size_t n) override;
    u8 type() const override { return vmt_uv; }

    // Appends one entry; returns its index.
    u32 add_uv(u32 point, const xr_vector2& uv);

    std::vector<xr_vector2>& uvs() { return m_uvs; }
    const std::vector<xr_vector2>& uvs() const { return m_uvs; }

protected:
    void load_uvs(xr_reader& r);
    void save_uvs(xr_writer& w) const;

    std::vector<xr_vector2> m_uvs;
};

// Texture coordinates that differ per face: each entry names the point and the face.
class xr_face_uv_vmap : public xr_uv_vmap {
public:
    explicit xr_face_uv_vmap(const std::string& name = "Texture");
    ~xr_face_uv_vmap() override;

    void load(xr_reader& r) override;
    void save(xr_writer& w) const override;
    // No layout without point indices names the faces: always a format error.
    void load_by_point(xr_reader& r) override;
    void reserve(size_t n) override;

    u32 add_uv(u32 point, const xr_vector2& uv, u32 face);

    std::vector<u32>& faces() { return m_faces; }
    const std::vector<u32>& faces() const { return m_faces; }

protected:
    std::vector<u32> m_faces;
};

// The weights of one bone; the map bears the bone's name.
class xr_weight_vmap : public xr_vmap {
public:
    explicit xr_weight_vmap(const std::string& name);
    ~xr_weight_vmap() override;

    void load(xr_reader& r) override;
    void save(xr_writer& w) const override;
    void load_by_point(xr_reader& r) override;
    void reserve(size_t n) override;
    u8 type() const override { return vmt_weight; }

    u32 add_weight(u32 point, f32 weight);

    std::vector<f32>& weights() { return m_weights; }
    const std::vector<f32>& weights() const { return m_weights; }

protected:
    std::vector<f32> m_weights;
};

using xr_vmap_vec = std::vector<std::unique_ptr<xr_vmap>>;

}  // namespace brakka
