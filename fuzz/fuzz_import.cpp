// The importer's conversions on any bytes: a game model or detail model that loads is turned
// into a host model (the character question answered Yes or No by the input's length), and
// whatever the conversion gives, every host triangle names vertices of its own mesh and every
// vertex bone names a host bone.
#include <cstring>
#include <memory>

#include "brakka_desktop.h"
#include "fuzz.h"
#include "game_model_fuzz.h"
#include "ms3d_ogf_import.h"
#include "ms_model.h"
#include "ogf3_fixtures.h"
#include "ogf_fixtures.h"
#include "synthetic_models.h"
#include "xr_dm.h"

using namespace brakka;

namespace {

class answering_desktop : public platform::default_desktop {
public:
    bool m_yes = false;
    int message_box(const char*, const char*, UINT) override { return m_yes ? IDYES : IDNO; }
};

void check_host_model(const host::model& m)
{
    const int bones = int(m.bones.size());
    for (const host::mesh& mesh : m.meshes) {
        for (const host::triangle& t : mesh.triangles)
            for (uint16_t v : t.vertices)
                fail_if(v >= mesh.vertices.size());
        for (const host::vertex& v : mesh.vertices) {
            fail_if(v.bone >= bones);
            for (int b : v.bones)
                fail_if(b >= bones);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static answering_desktop desktop;
    platform::set_desktop(&desktop);
    desktop.m_yes = (size & 1) != 0;

    host::model m;
    model_importer importer(host::to_handle(&m));
    if (std::unique_ptr<xr_ogf> model = fuzz_load_ogf(data, size)) {
        const int result = importer.import_ogf(*model);
        fail_if(result != 0 && result != -1);
    } else {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
        if (size)
            std::memcpy(copy.get(), data, size);
        xr_reader r(copy.get(), size);
        xr_dm dm;
        if (dm.load_file(r)) {
            const int result = importer.import_dm(dm);
            fail_if(result != 0 && result != -1);
        }
    }
    check_host_model(m);
    return 0;
}

void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds)
{
    seeds.push_back(sample_ogf4_static());
    seeds.push_back(sample_ogf4_skinned());
    seeds.push_back(sample_ogf4_progressive());
    seeds.push_back(sample_ogf3_static());
    seeds.push_back(sample_dm());
    // Characters of both layouts, small: the conversions run on them.
    for (unsigned bones : {45u, 47u}) {
        synthetic_model_size size;
        size.children = 1;
        size.grid = 2;
        size.bones = bones;
        seeds.push_back(synthetic_skinned_ogf(size));
    }
}
