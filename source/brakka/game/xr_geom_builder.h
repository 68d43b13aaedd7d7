// The game models' geometry buffers as input of the mesh builder.
#pragma once

#include "xr_mesh_builder.h"

namespace brakka {

class xr_vbuf;
class xr_ibuf;

// Appends the triangles of one vertex and index buffer through the builder's push. Arrays the
// builder's signature asks for and the buffer lacks are made: normals from the triangles (by
// the builder), texture coordinates as zeros, influences empty. An index past the buffer's
// vertices is a failed check (the buffers come from files).
void push_geometry(xr_mesh_builder& builder, const xr_vbuf& vb, const xr_ibuf& ib,
                   const xr_mesh_builder::b_face& face_template);

// The surface-key flags of a buffer: the builders' default, plus the second-texture-set mark.
u16 geometry_key_flags(const xr_vbuf& vb);

}  // namespace brakka
