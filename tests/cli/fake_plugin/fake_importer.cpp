// A test importer that leaves a trace of every host call it makes in the host model:
// - the model comment: the host program's path as GetModuleFileNameA reports it;
// - one mesh per execute, named after the chosen file, with one vertex per byte of the file
//   (at most 90) and one triangle per three vertices;
// - the mesh comment: the answer to its question, "yes" or "no".
// A file whose content starts with "notice" first gets an OK-only message box; a file whose
// name contains "fail" makes execute fail after the mesh was added.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "commdlg.h"
#include "ms_plugin.h"
#include "windows.h"

namespace {

class fake_importer : public cMsPlugIn {
public:
    int get_type() override { return plugin_type_import | plugin_flag_per_corner_data; }
    // "Test importer (ТЕСТ)" in Windows-1251.
    const char* get_title() override { return "Test importer (\xD2\xC5\xD1\xD2)"; }

    int execute(msModel* model) override
    {
        if (!model)
            return -1;
        char module[MAX_PATH] = {};
        DWORD n = GetModuleFileNameA(nullptr, module, sizeof(module));
        if (n > 0 && n < sizeof(module))
            msModel_SetComment(model, module);

        char file[MAX_PATH] = {};
        OPENFILENAMEA ofn;
        std::memset(&ofn, 0, sizeof(ofn));
        ofn.lStructSize = sizeof(ofn);
        ofn.lpstrFilter = "Text (*.txt)\0*.txt\0";
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = file;
        ofn.nMaxFile = sizeof(file);
        ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
        if (!GetOpenFileNameA(&ofn))
            return -1;

        std::ifstream in(file, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (content.rfind("notice", 0) == 0)
            MessageBoxA(nullptr, "notice", "Test importer", MB_OK | MB_ICONINFORMATION);
        // "Конвертировать?" in Windows-1251.
        int answer = MessageBoxA(nullptr, "\xCA\xEE\xED\xE2\xE5\xF0\xF2\xE8\xF0\xEE\xE2\xE0\xF2\xFC?", "Test importer",
                                 MB_YESNO | MB_ICONQUESTION);

        const char* name = file + ofn.nFileOffset;
        int index = msModel_AddMesh(model);
        msMesh* mesh = msModel_GetMeshAt(model, index);
        msMesh_SetName(mesh, name);
        msMesh_SetComment(mesh, answer == IDYES ? "yes" : "no");
        size_t vertices = content.size() < 90 ? content.size() : 90;
        for (size_t i = 0; i < vertices; ++i) {
            msVertex* v = msMesh_GetVertexAt(mesh, msMesh_AddVertex(mesh));
            msVec3 position = {float(i), float(content[i]), -0.0f};
            msVertex_SetVertex(v, position);
        }
        for (size_t i = 0; i + 2 < vertices; i += 3) {
            msTriangle* t = msMesh_GetTriangleAt(mesh, msMesh_AddTriangle(mesh));
            uint16_t corners[3] = {uint16_t(i), uint16_t(i + 1), uint16_t(i + 2)};
            msTriangle_SetVertexIndices(t, corners);
        }
        return std::strstr(name, "fail") ? -1 : 0;
    }
};

}  // namespace

BRAKKA_PLUGIN_EXPORT cMsPlugIn* CreatePlugIn()
{
    return new fake_importer;
}
BRAKKA_PLUGIN_EXPORT void DestroyPlugIn(cMsPlugIn* plugin)
{
    delete plugin;
}
