// A glTF document as another tool (Blender, say) would write it, made in code with tinygltf:
// two meshes, one skinned by a skin of three joints under an armature node and one placed by
// its node, a material with a base colour texture, and an animation of the joints.
//
// The pieces stay open (foreign_document::gltf) so that tests can damage one and write it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

// As the document library builds tinygltf: no image code.
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

namespace brakka::host::test {

// Builds a small glTF 2.0 model in memory and turns it into file bytes for tests.
// make_foreign_document() fills the model and returns it; a test may change parts of it before
// write() serialises it. add() puts the vertex, index and animation arrays into buffer 0 and hands
// back the accessor index that primitives and samplers store. The parts refer to one another by
// position in the model's lists, so the order in which they are appended is part of the data.
// Buffer 0 must exist before the first add().
struct foreign_document {
    tinygltf::Model gltf;

    // Appends data to buffer 0 as a new view and an accessor over it; returns the accessor.
    template <typename T>
    int add(const std::vector<T>& data, int component, int type, size_t components, bool bounds = false)
    {
        std::vector<unsigned char>& buffer = gltf.buffers[0].data;
        // Each view starts on a multiple of 4, which suits the float, 16-bit and 8-bit arrays
        // alike. The prop's three index bytes end at byte 435, so the first animation times start
        // at 436.
        while (buffer.size() % 4)
            buffer.push_back(0);
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = buffer.size();
        view.byteLength = data.size() * sizeof(T);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data());
        buffer.insert(buffer.end(), bytes, bytes + view.byteLength);
        gltf.bufferViews.push_back(view);
        tinygltf::Accessor a;
        a.bufferView = int(gltf.bufferViews.size() - 1);
        a.componentType = component;
        a.type = type;
        // data holds single numbers, not elements: the body's 18 position floats at 3 components
        // make a count of 6. T has to match component, and components has to match type; nothing
        // here checks either.
        a.count = data.size() / components;
        if (bounds) {
            // The limits start far outside the range of a float, so the first element replaces
            // both. i % components picks the axis: the body's positions give a minimum of {0, 0,
            // 0} and a maximum of {1, 2, 0.5}.
            a.minValues.assign(components, 1e300);
            a.maxValues.assign(components, -1e300);
            for (size_t i = 0; i != data.size(); ++i) {
                a.minValues[i % components] = std::min(a.minValues[i % components], double(data[i]));
                a.maxValues[i % components] = std::max(a.maxValues[i % components], double(data[i]));
            }
        }
        gltf.accessors.push_back(a);
        return int(gltf.accessors.size() - 1);
    }

    std::string write(bool binary = true) const
    {
        tinygltf::TinyGLTF writer;
        std::ostringstream out;
        // The third argument asks for indented JSON, which only the text form gets. The binary
        // form may hold zero bytes, so the result has to be handled by its size, not as a C
        // string.
        writer.WriteGltfSceneToStream(&gltf, out, !binary, binary);
        return out.str();
    }
};

// A quaternion in glTF's order x, y, z, w. The axis must have unit length, as (0.6, 0, 0.8) has,
// or the result is no pure rotation. An angle of 0.5 radians about z gives about {0, 0, 0.247,
// 0.969}.
inline std::vector<double> axis_rotation(double x, double y, double z, double angle)
{
    double s = std::sin(angle / 2);
    return {x * s, y * s, z * s, std::cos(angle / 2)};
}

inline foreign_document make_foreign_document()
{
    foreign_document d;
    tinygltf::Model& g = d.gltf;
    g.asset.version = "2.0";
    g.asset.generator = "another tool";
    // add() writes into this buffer without creating it, so it comes before any array.
    g.buffers.emplace_back();

    tinygltf::Image image;
    // The uri is percent-encoded: a reader has to turn %20 into a space to get the file name.
    image.uri = "textures/act%20skin.png";
    g.images.push_back(image);
    tinygltf::Texture texture;
    texture.source = 0;
    g.textures.push_back(texture);
    tinygltf::Material skin;
    skin.name = "skin";
    // Index 0 is the texture pushed above, which in turn names image 0. The second material names
    // no texture.
    skin.pbrMetallicRoughness.baseColorTexture.index = 0;
    g.materials.push_back(skin);
    tinygltf::Material metal;
    metal.name = "metal";
    g.materials.push_back(metal);

    // Nodes: 0 armature, 1-3 the joints hips > spine > head, 4 the skinned body, 5 the prop.
    tinygltf::Node armature;
    armature.name = "Armature";
    armature.translation = {0, 0.5, 0};
    armature.rotation = axis_rotation(0, 1, 0, 0.2);
    armature.children = {1};
    tinygltf::Node hips;
    hips.name = "hips";
    hips.translation = {0, 1, 0};
    hips.rotation = axis_rotation(0, 0, 1, 0.5);
    hips.children = {2};
    tinygltf::Node spine;
    spine.name = "spine";
    spine.translation = {0, 0.5, 0};
    spine.rotation = axis_rotation(0.6, 0, 0.8, -0.3);
    spine.children = {3};
    tinygltf::Node head;
    head.name = "head";
    head.translation = {0, 0.4, 0.1};
    tinygltf::Node body;
    body.name = "body";
    body.mesh = 0;
    body.skin = 0;
    tinygltf::Node prop;
    prop.name = "prop";
    prop.mesh = 1;
    prop.translation = {1, 0, 0};
    prop.rotation = axis_rotation(1, 0, 0, 1.0);
    prop.scale = {2, 2, 2};
    // Nodes are copied here, so their fields must be complete by now. The order fixes the numbers
    // used by children, the scene, the skin's joints and the animation channels.
    for (tinygltf::Node* n : {&armature, &hips, &spine, &head, &body, &prop})
        g.nodes.push_back(*n);
    tinygltf::Scene scene;
    // Roots only: the joints are reached through the armature's children.
    scene.nodes = {0, 4, 5};
    g.scenes.push_back(scene);
    g.defaultScene = 0;

    tinygltf::Skin s;
    s.name = "Armature";
    // Vertex joint numbers index this list, not the nodes: joint 0 is node 1, the hips. No inverse
    // bind matrices are given, which glTF reads as identities.
    s.joints = {1, 2, 3};
    g.skins.push_back(s);

    // The body: a strip of four triangles over six vertices, weighted in several ways.
    std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2, 0.5f, 1, 2, 0.5f};
    std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0.6f, 0.8f, 0, 0.6f, 0.8f};
    std::vector<float> uvs = {0, 1, 1, 1, 0, 0.5f, 1, 0.5f, 0, 0, 1, 0};
    // Four slots to a vertex, paired with the weights below. The third vertex has joints 1, 2, 0
    // at 0.6, 0.3, 0.1, so a joint number of 0 can be a real influence; only a zero weight marks
    // an unused slot. The fifth lists its smaller weight first.
    std::vector<uint8_t> joints = {0, 0, 0, 0, 0, 1, 0, 0, 1, 2, 0, 0, 0, 1, 2, 0, 2, 1, 0, 0, 2, 0, 0, 0};
    std::vector<float> weights = {1,      0,       0,       0, 0.5f,  0.5f,  0, 0, 0.6f, 0.3f, 0.1f, 0,
                                  0.335f, 0.3349f, 0.3301f, 0, 0.25f, 0.75f, 0, 0, 1,    0,    0,    0};
    std::vector<uint16_t> indices = {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4};
    tinygltf::Primitive p;
    p.mode = TINYGLTF_MODE_TRIANGLES;
    p.material = 0;
    p.attributes["POSITION"] = d.add(positions, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 3, true);
    p.attributes["NORMAL"] = d.add(normals, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 3);
    p.attributes["TEXCOORD_0"] = d.add(uvs, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, 2);
    p.attributes["JOINTS_0"] = d.add(joints, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC4, 4);
    p.attributes["WEIGHTS_0"] = d.add(weights, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, 4);
    p.indices = d.add(indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR, 1);
    tinygltf::Mesh mesh;
    mesh.name = "body";
    mesh.primitives.push_back(p);
    g.meshes.push_back(mesh);

    // The prop: one triangle with 8-bit indices.
    std::vector<float> prop_positions = {0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 0.25f};
    std::vector<float> prop_normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    std::vector<float> prop_uvs = {0, 0, 1, 0, 0, 1};
    std::vector<uint8_t> prop_indices = {0, 1, 2};
    tinygltf::Primitive q;
    q.mode = TINYGLTF_MODE_TRIANGLES;
    q.material = 1;
    q.attributes["POSITION"] = d.add(prop_positions, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 3, true);
    q.attributes["NORMAL"] = d.add(prop_normals, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 3);
    q.attributes["TEXCOORD_0"] = d.add(prop_uvs, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, 2);
    q.indices = d.add(prop_indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_SCALAR, 1);
    tinygltf::Mesh prop_mesh;
    prop_mesh.name = "prop";
    prop_mesh.primitives.push_back(q);
    g.meshes.push_back(prop_mesh);

    // The animation: the spine moves and the head nods (linear), the hips turn in steps.
    tinygltf::Animation a;
    a.name = "wave";
    // Adds one sampler and one channel that refers to it. components must be 3 or 4, and values
    // must hold that many floats for each time. The times get bounds because glTF requires them on
    // a sampler's input.
    auto channel = [&](int node, const char* path, std::vector<float> times, std::vector<float> values,
                       size_t components, const char* interpolation) {
        tinygltf::AnimationSampler sampler;
        sampler.input = d.add(times, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR, 1, true);
        sampler.output = d.add(values, TINYGLTF_COMPONENT_TYPE_FLOAT,
                               components == 3 ? TINYGLTF_TYPE_VEC3 : TINYGLTF_TYPE_VEC4, components);
        sampler.interpolation = interpolation;
        a.samplers.push_back(sampler);
        tinygltf::AnimationChannel c;
        c.sampler = int(a.samplers.size() - 1);
        c.target_node = node;
        c.target_path = path;
        a.channels.push_back(c);
    };
    // The first key repeats the spine's own translation, {0, 0.5, 0}, so the movement starts from
    // the rest pose.
    channel(2, "translation", {0, 0.5f, 1}, {0, 0.5f, 0, 0.1f, 0.6f, 0, 0, 0.5f, 0.2f}, 3, "LINEAR");
    std::vector<float> nod;
    for (double angle : {0.0, 0.7, -0.4}) {
        std::vector<double> r = axis_rotation(1, 0, 0, angle);
        nod.insert(nod.end(), r.begin(), r.end());
    }
    channel(3, "rotation", {0, 0.4f, 1}, nod, 4, "LINEAR");
    std::vector<float> turn;
    for (double angle : {0.5, 0.9}) {
        std::vector<double> r = axis_rotation(0, 0, 1, angle);
        turn.insert(turn.end(), r.begin(), r.end());
    }
    // With STEP the hips hold 0.5 radians, their rest rotation, until time 0.5 and then jump to
    // 0.9, with no blend between the two.
    channel(1, "rotation", {0, 0.5f}, turn, 4, "STEP");
    g.animations.push_back(a);
    return d;
}

}  // namespace brakka::host::test
