// The scene reader of glTF documents of other tools on any bytes, binary or text with data URIs,
// whatever their extras say. A read either fails with a document_error, or gives a model that a
// document keeps bit for bit and whose own written scene reads again. Any other exception
// escapes, and libFuzzer keeps the input.
#include <cstdint>
#include <string>
#include <string_view>

#include "foreign_document.h"
#include "fuzz.h"
#include "gltf_document.h"
#include "ms_model.h"

using namespace brakka::host;
using brakka::host::test::foreign_document;
using brakka::host::test::make_foreign_document;

namespace {

tinygltf::Value comment(const char* text)
{
    tinygltf::Value::Object extras;
    extras.emplace("comment", tinygltf::Value(std::string(text)));
    return tinygltf::Value(std::move(extras));
}

// The shapes Blender's exporter writes: each list in a view of its own, custom properties as
// extras on the material, mesh, node and scene, a mesh split into a primitive per material, an
// image kept in the buffer, a mesh with neither material nor normals, and quantized texture
// coordinates.
foreign_document blender_style_document()
{
    foreign_document d = make_foreign_document();
    tinygltf::Model& g = d.gltf;
    g.asset.generator = "Khronos glTF Blender I/O";
    g.images[0].uri.clear();
    g.images[0].name = "act\\act_body";
    g.images[0].mimeType = "image/png";
    g.images[0].bufferView = d.add(std::vector<uint8_t>{0x89, 'P', 'N', 'G'}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                   TINYGLTF_TYPE_SCALAR, 1);
    tinygltf::Value::Object material;
    material.emplace("diffuse_texture", tinygltf::Value(std::string("act\\act_body.dds")));
    material.emplace("comment", tinygltf::Value(std::string("texture = act\\act_body.dds\r\nshader = models\\model")));
    g.materials[0].extras = tinygltf::Value(std::move(material));
    g.meshes[0].extras = comment(" idle\r\n");
    g.nodes[1].extras = comment("bones");
    g.scenes[0].extras = comment("ogf v4");

    // The prop in two primitives, the second without material and normals.
    tinygltf::Primitive second = g.meshes[1].primitives[0];
    second.material = -1;
    second.attributes.erase("NORMAL");
    second.attributes["TEXCOORD_0"] = d.add(std::vector<uint16_t>{0, 0, 65535, 0, 0, 65535},
                                            TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC2, 2);
    g.accessors.back().normalized = true;
    g.meshes[1].primitives.push_back(second);
    g.extensionsUsed.push_back("KHR_mesh_quantization");
    return d;
}

// A model of the program: two materials, a mesh of each, two bones with keys and comments.
model own_model()
{
    model m = read_document_scene(make_foreign_document().write(true));
    m.comment = "ogf v4";
    m.materials[0].comment = "eshader = def\r\ncshader = default\r\ngamemtl = wood";
    m.bones[0].comment = "bone";
    m.meshes[0].comment = "refs";
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    model m;
    try {
        m = read_document_scene(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const document_error&) {
        return 0;
    }
    std::string once;
    try {
        once = write_document(m, document_format::glb);
    } catch (const document_error&) {
        // A model read from a scene holds nothing a document cannot.
        fail_if(true);
    }
    fail_if(!same_bits(read_document(once), m));
    // The scene the program writes of it is one the program reads.
    try {
        read_document_scene(once);
    } catch (const document_error&) {
        fail_if(true);
    }
    return 0;
}

void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds)
{
    for (bool binary : {true, false}) {
        for (const std::string& bytes :
             {make_foreign_document().write(binary), blender_style_document().write(binary),
              write_document(own_model(), binary ? document_format::glb : document_format::gltf)})
            seeds.emplace_back(bytes.begin(), bytes.end());
    }
}
