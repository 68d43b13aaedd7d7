// The conversions of the exporter: the host model as an editable object (.object) and the host
// animation as a skeletal motion (.skl).
//
// They invert the import rules: points (x, y, z) become (x, y, -z), triangle corners (a, b, c)
// become (c, b, a), integer weight percentages become fractions, and bone poses go from the
// host's angles to the engine's. Each operation returns 0 when the file was written, -1
// otherwise; the host model is never changed.
#pragma once

#include <string>
#include <vector>

#include "ms_model_lib.h"
#include "xr_matrix.h"
#include "xr_mesh_builder.h"
#include "xr_object.h"
#include "xr_quaternion.h"
#include "xr_vector3.h"

namespace brakka {

class model_exporter {
public:
    explicit model_exporter(msModel* model) : m_model(model) {}

    int export_object(const char* path);
    int export_skl(const char* path);

private:
    msModel* m_model;
};

// Makes the object's surfaces from the host materials named by the surface keys.
class ms3d_surface_factory : public xr_surface_factory {
public:
    explicit ms3d_surface_factory(msModel* model) : m_model(model) {}
    ~ms3d_surface_factory() override;
    std::unique_ptr<xr_surface> create_surface(xr_surface_key key) const override;

private:
    msModel* m_model;
};

// Gathers every host mesh into the one editable mesh of the object.
class ms3d_mesh_builder : public xr_mesh_builder {
public:
    ms3d_mesh_builder();
    ~ms3d_mesh_builder() override;

    // Gathers, welds, removes duplicate faces and merges back-to-back pairs. -1 when the model
    // has no meshes, vertices, vertex normals or triangles, or a triangle names a vertex or a
    // normal its mesh lacks.
    int build(msModel* model, bool with_bones);

private:
    int gather(msMesh* mesh, bool with_bones, u32& vertex_base, u32& normal_base);

    std::vector<xr_vector3> m_positions;
    std::vector<xr_vector2> m_uvs;
    std::vector<xr_mesh_influence> m_vertex_influences;
    std::vector<xr_vector3> m_vertex_normals;
    std::vector<u32> m_normal_list;
};

// The pose of one bone at every host frame: its sparse host keys interpolated (cubic Hermite
// positions, spherical rotations) and composed with its rest pose, in double precision.
class bone_key_sampler {
public:
    struct position_key {
        f32 frame;
        xr_vector3d position;
        xr_vector3d in_tangent;
        xr_vector3d out_tangent;
    };
    struct rotation_key {
        f32 frame;
        xr_quaterniond rotation;
    };

    void build(msBone* bone);
    // Engine position and engine rotation (pitch, heading, -bank order of the envelopes'
    // y, x, z: returned as x = p, y = h, z = -b) at the frame.
    void sample(s32 frame, xr_vector3& position, xr_vector3& rotation) const;

    const std::vector<position_key>& position_keys() const { return m_position_keys; }

private:
    xr_matrixd m_rest;
    std::vector<position_key> m_position_keys;
    std::vector<rotation_key> m_rotation_keys;
};

}  // namespace brakka
