// Corner normals through the host calls, in every order a plug-in may make them: each call
// answers as a plain record would that keeps every corner's three floats beside its indices,
// whatever the host model keeps instead. The plain record below is that answer.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ms_model.h"
#include "ms_model_lib.h"

using namespace brakka::host;

namespace {

struct model_deleter {
    void operator()(msModel* m) const { msModel_Destroy(m); }
};
using model_ptr = std::unique_ptr<msModel, model_deleter>;

using bits3 = std::array<uint32_t, 3>;

bits3 bits_of(const vec3& v)
{
    return {std::bit_cast<uint32_t>(v[0]), std::bit_cast<uint32_t>(v[1]), std::bit_cast<uint32_t>(v[2])};
}

// What the calls answer: each corner keeps its own floats; a list that can still be named takes
// every corner's normal as a new entry, a full one points the corner at its first equal entry.
struct plain_mesh {
    struct corner_record {
        std::array<uint16_t, 3> normals{};
        std::array<vec3, 3> corners{};
    };
    std::vector<vec3> list;
    std::vector<corner_record> triangles;

    void set_normal(size_t t, size_t c, const vec3& n)
    {
        triangles[t].corners[c] = n;
        if (list.size() < 65536) {
            list.push_back(n);
            triangles[t].normals[c] = uint16_t(list.size() - 1);
            return;
        }
        for (size_t i = 0; i < 65536; ++i) {
            if (bits_of(list[i]) == bits_of(n)) {
                triangles[t].normals[c] = uint16_t(i);
                return;
            }
        }
    }
};

// The palette: a few bits that compare equal as floats but not as bits, and a NaN.
const vec3 palette[] = {
    {0, 0, 1}, {-0.0f, 0, 1}, {0, 1, 0}, {std::bit_cast<float>(0x7fc01234u), 0, 0}, {3, 0, 0}, {0, 0, 0},
};

struct run {
    model_ptr model{msModel_Create()};
    msMesh* mesh = nullptr;
    plain_mesh plain;

    run() { mesh = msModel_GetMeshAt(model.get(), msModel_AddMesh(model.get())); }
    msTriangle* tri(size_t t) { return msMesh_GetTriangleAt(mesh, int(t)); }
    msTriangleEx* ex(size_t t) { return msMesh_GetTriangleExAt(mesh, int(t)); }

    void add_triangle()
    {
        msMesh_AddTriangle(mesh);
        plain.triangles.emplace_back();
    }
    void set_normal(size_t t, size_t c, const vec3& n)
    {
        msTriangleEx_SetNormal(ex(t), int(c), n.data());
        plain.set_normal(t, c, n);
    }
    void set_entry(size_t i, const vec3& n)
    {
        msMesh_SetVertexNormalAt(mesh, int(i), n.data());
        if (i < plain.list.size())
            plain.list[i] = n;
    }
    void add_entry()
    {
        msMesh_AddVertexNormal(mesh);
        plain.list.push_back({0, 0, 0});
    }
    void set_indices(size_t t, const std::array<uint16_t, 3>& indices)
    {
        msTriangle_SetNormalIndices(tri(t), indices.data());
        plain.triangles[t].normals = indices;
    }
    // The model goes on as a copy of itself: the copy's corners must answer the same.
    void copy()
    {
        model_ptr copy(msModel_Create());
        *from_handle(copy.get()) = *from_handle(model.get());
        model = std::move(copy);
        mesh = msModel_GetMeshAt(model.get(), 0);
    }

    void expect_same(size_t first, size_t last, const std::string& where)
    {
        ASSERT_EQ(msMesh_GetVertexNormalCount(mesh), int(plain.list.size())) << where;
        ASSERT_EQ(msMesh_GetTriangleCount(mesh), int(plain.triangles.size())) << where;
        for (size_t t = first; t < last && t < plain.triangles.size(); ++t) {
            uint16_t normals[3];
            msTriangle_GetNormalIndices(tri(t), normals);
            for (size_t c = 0; c < 3; ++c) {
                vec3 got;
                msTriangleEx_GetNormal(ex(t), int(c), got.data());
                ASSERT_EQ(bits_of(got), bits_of(plain.triangles[t].corners[c]))
                    << where << ": triangle " << t << " corner " << c;
                ASSERT_EQ(normals[c], plain.triangles[t].normals[c]) << where << ": triangle " << t;
            }
        }
        for (size_t i = first; i < last * 3 && i < plain.list.size(); ++i) {
            vec3 got;
            msMesh_GetVertexNormalAt(mesh, int(i), got.data());
            ASSERT_EQ(bits_of(got), bits_of(plain.list[i])) << where << ": entry " << i;
        }
    }
};

// Fills the list to what a u16 can name through corners, one distinct normal each.
void fill_list(run& r)
{
    const size_t triangles = 65536 / 3 + 1;
    for (size_t t = 0; t < triangles; ++t) {
        r.add_triangle();
        for (size_t c = 0; c < 3 && r.plain.list.size() < 65536; ++c)
            r.set_normal(t, c, vec3{float(r.plain.list.size()), 0, 0});
    }
}

TEST(corner_normals, named_call_orders_answer_as_a_plain_record)
{
    struct order {
        const char* what;
        bool full;
        void (*steps)(run&, size_t t);
    };
    const order orders[] = {
        {"a new triangle's corners are zero", false, [](run& r, size_t) { r.add_triangle(); }},
        {"set, then the entry changes", false,
         [](run& r, size_t t) {
             r.set_normal(t, 1, palette[0]);
             r.set_entry(r.plain.list.size() - 1, palette[2]);
         }},
        {"set, then the indices change", false,
         [](run& r, size_t t) {
             r.set_normal(t, 0, palette[0]);
             r.set_normal(t, 1, palette[1]);
             r.set_indices(t, {1, 0, 0});
         }},
        {"indices first, then set", false,
         [](run& r, size_t t) {
             r.add_entry();
             r.set_indices(t, {0, 0, 0});
             r.set_normal(t, 2, palette[3]);
         }},
        {"set twice, the first entry changes", false,
         [](run& r, size_t t) {
             r.set_normal(t, 0, palette[0]);
             size_t first = r.plain.list.size() - 1;
             r.set_normal(t, 0, palette[4]);
             r.set_entry(first, palette[2]);
         }},
        {"set, then copied, then the entry changes", false,
         [](run& r, size_t t) {
             r.set_normal(t, 0, palette[1]);
             r.copy();
             r.set_entry(r.plain.list.size() - 1, palette[0]);
         }},
        {"a full list: an unlisted normal keeps the old index", true,
         [](run& r, size_t t) { r.set_normal(t, 0, palette[2]); }},
        {"a full list: a listed normal, then its entry changes", true,
         [](run& r, size_t t) {
             r.set_normal(t, 1, palette[4]);
             r.set_entry(3, palette[2]);
         }},
        {"a full list: the entry changes to the corner's normal, then back", true,
         [](run& r, size_t t) {
             r.set_entry(7, palette[0]);
             r.set_normal(t, 2, palette[0]);
             r.set_entry(7, palette[4]);
             r.set_normal(t, 1, palette[4]);
         }},
        {"a full list: indices set to an entry, then the entry changes", true,
         [](run& r, size_t t) {
             r.set_normal(t, 0, palette[4]);
             r.set_indices(t, {9, 9, 9});
             r.set_entry(9, palette[1]);
             r.set_entry(3, palette[1]);
         }},
    };
    for (const order& o : orders) {
        run r;
        if (o.full)
            fill_list(r);
        const size_t t = r.plain.triangles.size();
        r.add_triangle();
        o.steps(r, t);
        r.expect_same(0, r.plain.triangles.size(), o.what);
        r.copy();
        r.expect_same(0, r.plain.triangles.size(), std::string(o.what) + ", copied");
    }
}

// Random call orders over a few triangles and palette normals, checked after every call; one
// kind of run starts from a full list, so that corners point at entries they did not add.
TEST(corner_normals, random_call_orders_answer_as_a_plain_record)
{
    for (unsigned seed = 1; seed <= 9; ++seed) {
        std::mt19937 random(seed);
        run r;
        const bool full = seed % 3 == 0;
        if (full)
            fill_list(r);
        const size_t first = r.plain.triangles.size();
        for (int i = 0; i < 4; ++i)
            r.add_triangle();
        auto pick = [&](size_t n) { return size_t(random() % n); };
        for (int step = 0; step < 300; ++step) {
            const size_t t = first + pick(r.plain.triangles.size() - first);
            const vec3& n = palette[pick(std::size(palette))];
            // Entries and indices near the start, where the first corners of a full list point.
            const size_t entry = pick(2) ? pick(12) : r.plain.list.size() - 1 - pick(4);
            switch (pick(full ? 10 : 12)) {
            case 0:
                r.set_entry(entry, n);
                break;
            case 1:
                r.set_indices(t, {uint16_t(pick(12)), uint16_t(entry), uint16_t(pick(3))});
                break;
            case 2:
                r.copy();
                break;
            case 3:
                r.add_triangle();
                break;
            case 10:
                r.add_entry();
                break;
            default:
                r.set_normal(t, pick(3), n);
            }
            r.expect_same(first, r.plain.triangles.size(),
                          "seed " + std::to_string(seed) + " step " + std::to_string(step));
            r.expect_same(0, 4, "seed " + std::to_string(seed) + " step " + std::to_string(step));
            if (testing::Test::HasFatalFailure())
                return;
        }
        r.expect_same(0, r.plain.triangles.size(), "seed " + std::to_string(seed) + " at the end");
    }
}

}  // namespace
