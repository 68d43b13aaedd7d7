// Detail models on any bytes: a load either fails and leaves the model as new, or gives a model
// whose every vertex and index can be read to its stated size.
#include "fuzz.h"
#include "game_model_fuzz.h"
#include "ogf3_fixtures.h"
#include "ogf_fixtures.h"
#include "xr_dm.h"

using namespace brakka;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_input input(data, size);
    xr_dm dm;
    if (!dm.load_file(input.reader())) {
        fail_if(!dm.vb().empty() || !dm.ib().empty() || !dm.shader().empty() || !dm.texture().empty());
        return 0;
    }
    touch_vertices(dm.vb());
    touch_indices(dm.ib());
    // A detail model is positions and one texture coordinate set, and whole triangles.
    fail_if(dm.vb().size() != 0 && dm.vb().signature() != (xr_vbuf::s_points | xr_vbuf::s_texcoords));
    fail_if(dm.ib().size() == 0 || dm.ib().size() % 3 != 0);
    return 0;
}

void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds)
{
    seeds.push_back(sample_dm());
    seeds.push_back(dm_file("", "", 0, 0.5f, 2.0f, grid_vertices(3, 0), grid_indices(3)));
}
