// Motion files (OMF) on any bytes: a load either fails and leaves the model empty, or gives
// bones, partitions and motions whose every key can be read.
#include "fuzz.h"
#include "game_model_fuzz.h"
#include "ogf_fixtures.h"
#include "xr_ogf_v4.h"

using namespace brakka;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_input input(data, size);
    xr_ogf_v4 model;
    if (!model.load_omf(input.reader())) {
        fail_if(!model.bones().empty() || !model.motions().empty() || !model.partitions().empty());
        return 0;
    }
    fail_if(model.model_type() != mt4_motions_only);
    touch_model(model);
    // A motion that the keys list has one track per bone.
    for (const auto& motion : model.motions())
        fail_if(!motion->bone_motions().empty() && motion->bone_motions().size() != model.bones().size());
    return 0;
}

void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds)
{
    seeds.push_back(sample_omf());
    ogf_motion_set set = sample_motion_set();
    set.version = 3;
    chunk_builder b;
    b.compressed_chunk(ogf4_chunk_smparams, ogf4_motion_params_payload(set));
    b.chunk(ogf4_chunk_motions, ogf4_motion_keys_payload(set));
    seeds.push_back(b.bytes());
}
