// Corner and vertex texcoords through the host calls, in every order a plug-in may make them:
// each call answers as a plain record would that keeps every corner's two floats beside its
// vertex indices, whatever the host model keeps instead (a corner that took its vertex's
// texcoord keeps none of its own). The plain record below is that answer.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ms_model.h"
#include "ms_model_lib.h"

using namespace brakka::host;

namespace {

// Runs sequences of host calls on a real model and on a plain record at once, and compares the
// two. A run holds both sides: each of its changes to vertices or triangles is made to the host
// mesh and to the plain vectors, and expect_same() reads the host mesh back against them. The
// named orders start from the one-triangle mesh of imported(), run their steps and compare, then
// compare again after a copy. The random test draws its steps from a seeded generator. Throughout,
// a corner's texcoord changes only when that corner is set or its whole triangle is overwritten.
struct model_deleter {
    void operator()(msModel* m) const { msModel_Destroy(m); }
};
using model_ptr = std::unique_ptr<msModel, model_deleter>;

using bits2 = std::array<uint32_t, 2>;

// Comparing floats would fail on a NaN that came back intact and would pass a -0.0 that came back
// as 0. Comparing bits gets both right.
bits2 bits_of(const vec2& v)
{
    return {std::bit_cast<uint32_t>(v[0]), std::bit_cast<uint32_t>(v[1])};
}

// Both arrays start at zero, which is what a new triangle must answer.
struct plain_triangle {
    std::array<uint16_t, 3> vertices{};
    std::array<vec2, 3> corners{};
};

// Bits that compare equal as floats but not as bits, and a NaN.
const vec2 palette[] = {
    {0, 0}, {-0.0f, 0}, {0.25f, 0.75f}, {std::bit_cast<float>(0x7fc01234u), 1}, {1, 0}, {0.25f, 0.5f},
};

struct run {
    model_ptr model{msModel_Create()};
    // Points into model and is owned by it, so it has to be fetched again whenever model is
    // replaced.
    msMesh* mesh = nullptr;
    std::vector<vec2> vertices;
    std::vector<plain_triangle> triangles;

    run() { mesh = msModel_GetMeshAt(model.get(), msModel_AddMesh(model.get())); }
    // Reaches the mesh behind the handle, past the host calls. A change made this way must be
    // repeated on the plain vectors by the caller. The type is written out in full because the
    // member mesh hides its name here.
    brakka::host::mesh& record() { return *reinterpret_cast<brakka::host::mesh*>(mesh); }
    msTriangle* tri(size_t t) { return msMesh_GetTriangleAt(mesh, int(t)); }
    msTriangleEx* ex(size_t t) { return msMesh_GetTriangleExAt(mesh, int(t)); }

    void add_vertex(const vec2& uv)
    {
        msVertex_SetTexCoords(msMesh_GetVertexAt(mesh, msMesh_AddVertex(mesh)), uv.data());
        vertices.push_back(uv);
    }
    // The plain corners stay as they are: a corner that took this vertex's old texcoord must go on
    // answering it.
    void set_vertex(size_t v, const vec2& uv)
    {
        msVertex_SetTexCoords(msMesh_GetVertexAt(mesh, int(v)), uv.data());
        vertices[v] = uv;
    }
    void add_triangle()
    {
        msMesh_AddTriangle(mesh);
        triangles.emplace_back();
    }
    // Changes which vertices the corners name, not their texcoords. An index may lie past the last
    // vertex; only take_vertex() needs it in range.
    void set_indices(size_t t, const std::array<uint16_t, 3>& indices)
    {
        msTriangle_SetVertexIndices(tri(t), indices.data());
        triangles[t].vertices = indices;
    }
    void set_corner(size_t t, size_t c, const vec2& uv)
    {
        msTriangleEx_SetTexCoord(ex(t), int(c), uv.data());
        triangles[t].corners[c] = uv;
    }
    // A corner's texcoord the way an importer sets it: its vertex's.
    void take_vertex(size_t t, size_t c) { set_corner(t, c, vertices[triangles[t].vertices[c]]); }
    // Corner normals share the room that corners keep beside the record.
    void set_normal(size_t t, size_t c)
    {
        // The plain record keeps no normals and expect_same() reads none. What is tested is that
        // storing one leaves the texcoords alone.
        const msVec3 n = {float(t), float(c), 1};
        msTriangleEx_SetNormal(ex(t), int(c), n);
    }
    // The model goes on as a copy of itself: the copy's corners must answer the same.
    void copy()
    {
        model_ptr copy(msModel_Create());
        *from_handle(copy.get()) = *from_handle(model.get());
        // The assignment destroys the old model, so mesh dangles until the next line fetches it
        // from the copy.
        model = std::move(copy);
        mesh = msModel_GetMeshAt(model.get(), 0);
    }
    // A triangle copied over another of the same mesh, and one appended as a copy.
    void copy_triangle(size_t from, size_t to)
    {
        record().triangles[to] = record().triangles[from];
        triangles[to] = triangles[from];
    }
    void append_copy(size_t from)
    {
        const triangle copy = record().triangles[from];
        record().triangles.push_back(copy);
        // std::vector allows pushing one of its own elements, even when it has to reallocate.
        triangles.push_back(triangles[from]);
    }

    void expect_same(const std::string& where)
    {
        // The counts come first because the loops below index the host mesh by the plain sizes. A
        // failed ASSERT returns from this function only, so a caller that must stop has to ask for
        // the failure itself.
        ASSERT_EQ(msMesh_GetVertexCount(mesh), int(vertices.size())) << where;
        ASSERT_EQ(msMesh_GetTriangleCount(mesh), int(triangles.size())) << where;
        for (size_t v = 0; v < vertices.size(); ++v) {
            vec2 got;
            msVertex_GetTexCoords(msMesh_GetVertexAt(mesh, int(v)), got.data());
            ASSERT_EQ(bits_of(got), bits_of(vertices[v])) << where << ": vertex " << v;
        }
        for (size_t t = 0; t < triangles.size(); ++t) {
            uint16_t indices[3];
            msTriangle_GetVertexIndices(tri(t), indices);
            for (size_t c = 0; c < 3; ++c) {
                vec2 got;
                msTriangleEx_GetTexCoord(ex(t), int(c), got.data());
                ASSERT_EQ(bits_of(got), bits_of(triangles[t].corners[c]))
                    << where << ": triangle " << t << " corner " << c;
                ASSERT_EQ(indices[c], triangles[t].vertices[c]) << where << ": triangle " << t;
            }
        }
    }
};

// Three vertices of distinct texcoords and one triangle over them, as an importer leaves them.
void imported(run& r)
{
    // Vertex 0 gets {0.25, 0.75}, vertex 1 the NaN with 1, and vertex 2 {1, 0}.
    for (size_t v = 0; v < 3; ++v)
        r.add_vertex(palette[2 + v]);
    r.add_triangle();
    // The indices go in before the corners, since take_vertex() looks up the vertex through them.
    r.set_indices(0, {0, 1, 2});
    for (size_t c = 0; c < 3; ++c)
        r.take_vertex(0, c);
}

TEST(corner_texcoords, named_call_orders_answer_as_a_plain_record)
{
    struct order {
        const char* what;
        void (*steps)(run&);
    };
    const order orders[] = {
        {"a new triangle's corners are zero",
         [](run& r) {
             // The new triangle names vertex 0 three times, yet its corners must answer zero and
             // not that vertex's {0.25, 0.75}.
             r.add_triangle();
             r.add_vertex(palette[4]);
         }},
        {"taken, then the vertex changes", [](run& r) { r.set_vertex(1, palette[0]); }},
        {"taken, the vertex changes, another corner takes the new one, the vertex changes again",
         [](run& r) {
             r.set_vertex(1, palette[4]);
             r.add_triangle();
             // Corner 0 of each triangle aside, two corners name vertex 1 but took different
             // values from it: the NaN in triangle 0 and {1, 0} in triangle 1. Both must outlast
             // the next change. Corner 2 was never set and must stay {0, 0} when vertex 0 becomes
             // {-0.0, 0}.
             r.set_indices(1, {1, 1, 0});
             r.take_vertex(1, 0);
             r.set_corner(1, 1, palette[3]);
             r.set_vertex(1, palette[5]);
             r.set_vertex(0, palette[1]);
         }},
        {"taken, then the vertex changes to bits that compare equal",
         [](run& r) {
             r.set_vertex(0, palette[1]);
             r.add_triangle();
             r.set_indices(1, {0, 0, 0});
             // {0, 0} equals the vertex's {-0.0, 0} as floats but not as bits, so this corner must
             // not answer with the vertex's sign.
             r.set_corner(1, 0, palette[0]);
             r.set_corner(1, 1, palette[1]);
             r.set_vertex(0, palette[0]);
         }},
        {"taken, then the corner names another vertex",
         [](run& r) {
             // Corner 0 now names vertex 2 but still answers the {0.25, 0.75} it took from vertex
             // 0.
             r.set_indices(0, {2, 0, 1});
             r.set_vertex(2, palette[0]);
         }},
        {"the indices set again to the same vertices keep the corners taken",
         [](run& r) {
             r.set_indices(0, {0, 1, 2});
             r.set_vertex(0, palette[4]);
         }},
        {"a corner set to a texcoord of no vertex, then to its vertex's",
         [](run& r) {
             r.set_corner(0, 0, palette[3]);
             r.set_normal(0, 0);
             r.set_corner(0, 1, palette[0]);
             r.take_vertex(0, 0);
             r.set_vertex(0, palette[1]);
         }},
        {"corners set before their indices, then the indices",
         [](run& r) {
             r.add_triangle();
             // The indices are still zero here, so the value set happens to match the vertex the
             // corner names at this moment.
             r.set_corner(1, 0, palette[2]);
             r.set_indices(1, {0, 1, 2});
             r.set_vertex(0, palette[5]);
         }},
        {"a corner naming a vertex that is not there yet",
         [](run& r) {
             r.add_triangle();
             // Only vertices 0 to 2 exist. Vertex 3 arrives last, with the very texcoord of corner
             // 1, and must alter none of the three corners.
             r.set_indices(1, {3, 3, 3});
             r.set_corner(1, 0, palette[0]);
             r.set_corner(1, 1, palette[4]);
             r.add_vertex(palette[4]);
         }},
        {"taken, copied, then the copy's vertex changes",
         [](run& r) {
             r.copy();
             r.set_vertex(2, palette[1]);
         }},
        {"taken, the vertex changes, then copied",
         [](run& r) {
             // When the copy is made, corner 2 already differs from its vertex, so the copy has to
             // carry the corner's own value.
             r.set_vertex(2, palette[1]);
             r.copy();
             r.set_vertex(2, palette[2]);
         }},
        {"a triangle copied over another and appended, then the vertices change",
         [](run& r) {
             r.add_triangle();
             r.set_indices(1, {2, 2, 2});
             r.set_corner(1, 0, palette[3]);
             // Triangle 1 loses its own texcoord, and all three triangles now answer as triangle
             // 0. They must keep doing so when vertex 0 changes and triangle 2 is pointed at
             // vertex 1.
             r.copy_triangle(0, 1);
             r.append_copy(0);
             r.set_vertex(0, palette[1]);
             r.set_indices(2, {1, 1, 1});
             r.set_vertex(1, palette[3]);
         }},
        {"corner normals set around taken texcoords",
         [](run& r) {
             r.set_normal(0, 1);
             r.set_corner(0, 1, palette[5]);
             r.set_normal(0, 2);
             r.set_vertex(2, palette[0]);
         }},
    };
    for (const order& o : orders) {
        run r;
        imported(r);
        o.steps(r);
        r.expect_same(o.what);
        r.copy();
        r.expect_same(std::string(o.what) + ", copied");
    }
}

// Code that removes a mesh's vertices keeps its corners first: they answer what they took.
TEST(corner_texcoords, a_removed_vertex_leaves_its_corners_what_they_took)
{
    run r;
    imported(r);
    // This has to run before the resize: afterwards corners 1 and 2 name vertices that are gone,
    // and their texcoords could no longer be read from there.
    r.record().keep_texcoords();
    r.record().vertices.resize(1);
    r.vertices.resize(1);
    r.expect_same("vertices removed");
    r.set_vertex(0, palette[0]);
    r.expect_same("the vertex left changed");
}

// Random call orders over a few vertices, triangles and palette texcoords, checked after every call.
TEST(corner_texcoords, random_call_orders_answer_as_a_plain_record)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        run r;
        imported(r);
        // The standard fixes the numbers mt19937 yields for a seed, and a plain remainder keeps
        // the picks the same everywhere, so the seed and step in a failure message are enough to
        // replay it.
        auto pick = [&](size_t n) { return size_t(random() % n); };
        for (int step = 0; step < 300; ++step) {
            const size_t t = pick(r.triangles.size());
            const vec2& uv = palette[pick(std::size(palette))];
            const uint16_t v = uint16_t(pick(r.vertices.size()));
            switch (pick(14)) {
            case 0:
            case 1:
                r.set_vertex(v, uv);
                break;
            case 2:
                // The third index may be one past the last vertex. A later add_vertex() can then
                // create the vertex that a corner already names.
                r.set_indices(t, {v, uint16_t(pick(r.vertices.size())), uint16_t(pick(r.vertices.size() + 1))});
                break;
            case 3:
                r.copy();
                break;
            case 4:
                r.add_triangle();
                break;
            case 5:
                r.add_vertex(uv);
                break;
            case 6:
                r.copy_triangle(t, pick(r.triangles.size()));
                break;
            case 7:
                r.append_copy(t);
                break;
            case 8:
                r.set_normal(t, pick(3));
                break;
            case 9:
                r.set_corner(t, pick(3), uv);
                break;
            // Picks 10 to 13 land here, so taking the vertex's texcoord is the commonest step.
            default:
                // take_vertex() reads the plain vertices by index, so a triangle that names a
                // vertex not yet added sits this step out.
                if (r.triangles[t].vertices[0] < r.vertices.size() && r.triangles[t].vertices[1] < r.vertices.size() &&
                    r.triangles[t].vertices[2] < r.vertices.size())
                    r.take_vertex(t, pick(3));
            }
            r.expect_same("seed " + std::to_string(seed) + " step " + std::to_string(step));
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

}  // namespace
