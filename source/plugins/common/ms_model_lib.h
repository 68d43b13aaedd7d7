// The host model library: every call the plug-ins make on the host's model.
//
// Handles are opaque host pointers. Counts and indices are 32-bit ints; add operations return
// the new index; index getters return null out of range; setters store copies. Name getters
// copy at most the buffer size asked for (terminated when there is room). Comment getters
// with a null buffer return the length without terminator; otherwise they copy at most size
// characters and the caller terminates.
#pragma once

#include <cstdint>

#define MS_API __attribute__((visibility("default")))

typedef float msVec3[3];
typedef float msVec2[2];

struct msModel;
struct msMesh;
struct msVertex;
struct msVertexEx;
struct msTriangle;
struct msTriangleEx;
struct msMaterial;
struct msBone;

// A key frame as the host hands it out: the frame and three values (position or angles).
struct msPositionKey {
    float fTime;
    msVec3 Position;
};
struct msRotationKey {
    float fTime;
    msVec3 Rotation;
};

extern "C" {

// Model.
MS_API msModel* msModel_Create();
MS_API void msModel_Destroy(msModel* model);
MS_API int msModel_GetMeshCount(msModel* model);
MS_API int msModel_AddMesh(msModel* model);
MS_API msMesh* msModel_GetMeshAt(msModel* model, int index);
MS_API int msModel_FindMeshByName(msModel* model, const char* name);
MS_API int msModel_GetMaterialCount(msModel* model);
MS_API int msModel_AddMaterial(msModel* model);
MS_API msMaterial* msModel_GetMaterialAt(msModel* model, int index);
MS_API int msModel_FindMaterialByName(msModel* model, const char* name);
MS_API int msModel_GetBoneCount(msModel* model);
MS_API int msModel_AddBone(msModel* model);
MS_API msBone* msModel_GetBoneAt(msModel* model, int index);
MS_API int msModel_FindBoneByName(msModel* model, const char* name);
MS_API int msModel_SetTotalFrames(msModel* model, int total);
MS_API int msModel_GetTotalFrames(msModel* model);
MS_API void msModel_SetFrame(msModel* model, int frame);
MS_API int msModel_GetFrame(msModel* model);
MS_API void msModel_SetComment(msModel* model, const char* comment);
MS_API int msModel_GetComment(msModel* model, char* buffer, int size);

// Mesh.
MS_API void msMesh_SetName(msMesh* mesh, const char* name);
MS_API void msMesh_GetName(msMesh* mesh, char* name, int size);
MS_API void msMesh_SetMaterialIndex(msMesh* mesh, int material);
MS_API int msMesh_GetMaterialIndex(msMesh* mesh);
MS_API void msMesh_SetComment(msMesh* mesh, const char* comment);
MS_API int msMesh_GetComment(msMesh* mesh, char* buffer, int size);
MS_API int msMesh_GetVertexCount(msMesh* mesh);
MS_API int msMesh_AddVertex(msMesh* mesh);
MS_API msVertex* msMesh_GetVertexAt(msMesh* mesh, int index);
MS_API msVertexEx* msMesh_GetVertexExAt(msMesh* mesh, int index);
MS_API int msMesh_GetTriangleCount(msMesh* mesh);
MS_API int msMesh_AddTriangle(msMesh* mesh);
MS_API msTriangle* msMesh_GetTriangleAt(msMesh* mesh, int index);
MS_API msTriangleEx* msMesh_GetTriangleExAt(msMesh* mesh, int index);
MS_API int msMesh_GetVertexNormalCount(msMesh* mesh);
MS_API int msMesh_AddVertexNormal(msMesh* mesh);
MS_API void msMesh_SetVertexNormalAt(msMesh* mesh, int index, const msVec3 normal);
MS_API void msMesh_GetVertexNormalAt(msMesh* mesh, int index, msVec3 normal);

// Vertex.
MS_API void msVertex_SetVertex(msVertex* vertex, const msVec3 position);
MS_API void msVertex_GetVertex(msVertex* vertex, msVec3 position);
MS_API void msVertex_SetTexCoords(msVertex* vertex, const msVec2 uv);
MS_API void msVertex_GetTexCoords(msVertex* vertex, msVec2 uv);
MS_API void msVertex_SetBoneIndex(msVertex* vertex, int bone);
MS_API int msVertex_GetBoneIndex(msVertex* vertex);

// Extended vertex: three more bones and three weights (integer percentages), positions 0 to 2.
MS_API void msVertexEx_SetBoneIndices(msVertexEx* vertex, int position, int bone);
MS_API int msVertexEx_GetBoneIndices(msVertexEx* vertex, int position);
MS_API void msVertexEx_SetBoneWeights(msVertexEx* vertex, int position, int weight);
MS_API int msVertexEx_GetBoneWeights(msVertexEx* vertex, int position);

// Triangle.
MS_API void msTriangle_SetVertexIndices(msTriangle* triangle, const uint16_t indices[3]);
MS_API void msTriangle_GetVertexIndices(msTriangle* triangle, uint16_t indices[3]);
MS_API void msTriangle_SetNormalIndices(msTriangle* triangle, const uint16_t indices[3]);
MS_API void msTriangle_GetNormalIndices(msTriangle* triangle, uint16_t indices[3]);
MS_API void msTriangle_SetSmoothingGroup(msTriangle* triangle, int group);
MS_API int msTriangle_GetSmoothingGroup(msTriangle* triangle);

// Extended triangle: per-corner data, corners 0 to 2. Setting a corner normal also records it
// in the mesh's normal list and points the triangle's normal index of that corner at it.
MS_API void msTriangleEx_SetNormal(msTriangleEx* triangle, int corner, const msVec3 normal);
MS_API void msTriangleEx_GetNormal(msTriangleEx* triangle, int corner, msVec3 normal);
MS_API void msTriangleEx_SetTexCoord(msTriangleEx* triangle, int corner, const msVec2 uv);
MS_API void msTriangleEx_GetTexCoord(msTriangleEx* triangle, int corner, msVec2 uv);

// Material.
MS_API void msMaterial_SetName(msMaterial* material, const char* name);
MS_API void msMaterial_GetName(msMaterial* material, char* name, int size);
MS_API void msMaterial_SetDiffuseTexture(msMaterial* material, const char* texture);
MS_API void msMaterial_GetDiffuseTexture(msMaterial* material, char* texture, int size);
MS_API void msMaterial_SetComment(msMaterial* material, const char* comment);
MS_API int msMaterial_GetComment(msMaterial* material, char* buffer, int size);

// Bone. Position and rotation are the rest pose relative to the parent; angles in radians.
MS_API void msBone_SetName(msBone* bone, const char* name);
MS_API void msBone_GetName(msBone* bone, char* name, int size);
MS_API void msBone_SetParentName(msBone* bone, const char* name);
MS_API void msBone_GetParentName(msBone* bone, char* name, int size);
MS_API void msBone_SetPosition(msBone* bone, const msVec3 position);
MS_API void msBone_GetPosition(msBone* bone, msVec3 position);
MS_API void msBone_SetRotation(msBone* bone, const msVec3 rotation);
MS_API void msBone_GetRotation(msBone* bone, msVec3 rotation);
MS_API void msBone_SetComment(msBone* bone, const char* comment);
MS_API int msBone_GetComment(msBone* bone, char* buffer, int size);
MS_API int msBone_GetPositionKeyCount(msBone* bone);
MS_API msPositionKey* msBone_GetPositionKeyAt(msBone* bone, int index);
MS_API int msBone_AddPositionKey(msBone* bone, float frame, const msVec3 position);
MS_API int msBone_GetRotationKeyCount(msBone* bone);
MS_API msRotationKey* msBone_GetRotationKeyAt(msBone* bone, int index);
MS_API int msBone_AddRotationKey(msBone* bone, float frame, const msVec3 rotation);

}  // extern "C"
