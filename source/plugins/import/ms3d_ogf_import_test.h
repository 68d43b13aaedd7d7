// The conversions of the importer: what each source format adds to the host model.
//
// Engine and host differ in handedness: points (x, y, z) become (x, y, -z) and triangle
// corners (a, b, c) become (c, b, a). Every operation adds to the model as it finds it and
// returns 0, or -1 on failure (what was added before the failure stays).
#pragma once

#include <string>

#include "ms_model_lib.h"

namespace brakka {

class xr_object;
class xr_surface;
class xr_skl_motion;

class model_importer {
public:
    explicit model_importer(msModel* model) : m_model(model) {}

    // The surfaces of an editable object as materials, and one empty mesh per surface group.
    int import_object(const xr_object& object);
    int import_surface(const xr_surface& surface);
    // Key frames on the host bones of the same names; nothing is added when a bone is missing.
    int import_skl(const xr_skl_motion& motion);

    // Motions longer than this are refused: a broken frame range must not run for hours.
    static constexpr int max_motion_frames = 1000000;

private:
    msModel* m_model;
};

}  // namespace brakka
