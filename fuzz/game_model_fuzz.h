// What the game model fuzzers share: after a successful load, every array the model exposes is
// read to its stated size, so that the sanitizers see any array shorter than its size says, and
// the properties every loaded model keeps are checked.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "fuzz.h"
#include "xr_ogf.h"
#include "xr_reader.h"

namespace brakka {

// Folds every value into a sum the compiler cannot drop.
inline volatile float g_fuzz_sink = 0;

inline void touch_vertices(const xr_vbuf& vb)
{
    float sum = 0;
    for (u32 i = 0; i != vb.size(); ++i) {
        if (vb.points())
            sum += vb.points()[i].x + vb.points()[i].y + vb.points()[i].z;
        if (vb.normals())
            sum += vb.normals()[i].x;
        if (vb.texcoords())
            sum += vb.texcoords()[i].y;
        if (vb.second_texcoords())
            sum += vb.second_texcoords()[i].x;
        if (vb.influences()) {
            const vertex_influence& vi = vb.influences()[i];
            fail_if(vi.count > vertex_influence::max_entries);
            for (u32 k = 0; k != vi.count; ++k)
                sum += vi.entries[k].weight + float(vi.entries[k].bone);
        }
    }
    // The signature names exactly the arrays present.
    fail_if(((vb.signature() & xr_vbuf::s_points) != 0) != (vb.points() != nullptr));
    fail_if(((vb.signature() & xr_vbuf::s_influences) != 0) != (vb.influences() != nullptr));
    g_fuzz_sink = g_fuzz_sink + sum;
}

inline void touch_indices(const xr_ibuf& ib)
{
    unsigned sum = 0;
    for (u32 i = 0; i != ib.size(); ++i)
        sum += ib[i];
    g_fuzz_sink = g_fuzz_sink + float(sum);
}

// Every buffer, bone, partition and motion key of the model, its children and its LODs.
inline void touch_model(const xr_ogf& model)
{
    touch_vertices(model.vb());
    touch_vertices(model.vertices());
    touch_indices(model.ib());
    touch_indices(model.indices());
    float sum = float(model.texture().size() + model.shader().size() + model.child_refs().size());
    for (const auto& bone : model.bones()) {
        fail_if(bone == nullptr);
        sum += float(bone->name().size() + bone->children().size()) + bone->mass();
        if (bone->parent())
            sum += float(bone->parent()->id());
    }
    for (const auto& partition : model.partitions())
        sum += float(partition->bones().size());
    for (const auto& motion : model.motions()) {
        fail_if(motion == nullptr);
        for (const auto& mark : motion->marks())
            sum += float(mark->intervals.size());
        for (const auto& track : motion->bone_motions()) {
            for (const auto& envelope : track->envelopes()) {
                for (const xr_key& key : envelope->keys())
                    sum += key.value + key.time;
                sum += envelope->evaluate(0.5f);
            }
        }
    }
    g_fuzz_sink = g_fuzz_sink + sum;
    for (const auto& child : model.children())
        touch_model(*child);
    for (const auto& lod : model.lods())
        touch_model(*lod);
}

// The fuzzer's bytes in a buffer of their own, so that a read past the end is seen, and a
// reader over them.
class fuzz_input {
public:
    fuzz_input(const uint8_t* data, size_t size) : m_copy(new uint8_t[size ? size : 1]), m_reader(m_copy.get(), size)
    {
        if (size)
            std::memcpy(m_copy.get(), data, size);
    }

    xr_reader& reader() { return m_reader; }

private:
    std::unique_ptr<uint8_t[]> m_copy;
    xr_reader m_reader;
};

// Calls visit on the model, then on its children and LODs, depth first.
template <typename F> void each_model(const xr_ogf& model, const F& visit)
{
    visit(model);
    for (const auto& child : model.children())
        each_model(*child, visit);
    for (const auto& lod : model.lods())
        each_model(*lod, visit);
}

// Loads the bytes, in a buffer of their own, through load_ogf and touches what loaded.
inline std::unique_ptr<xr_ogf> fuzz_load_ogf(const uint8_t* data, size_t size)
{
    fuzz_input input(data, size);
    std::unique_ptr<xr_ogf> model = load_ogf(input.reader(), "");
    if (model)
        touch_model(*model);
    return model;
}

}  // namespace brakka
