/*
 * Gathers the comments stored on the model, its materials, its bones and its first mesh into one
 * text report. execute turns away a scene without meshes, has make_report build the text, prints
 * it to the log and then opens the log file with the program registered for it. A section gets its
 * heading only if it has something to show, so an empty string means that there was no comment to
 * report.
 */
#include "pelko_info.h"

#include <cstdio>
#include <string>

#include "ms3d_annotations.h"
#include "ms3d_host_names.h"
#include "plugin_entry.h"
#include "shellapi.h"
#include "windows.h"
#include "xr_file_system.h"
#include "xr_log.h"

BRAKKA_DEFINE_PLUGIN(brakka::pelko_info, "pelkoInfo")

namespace brakka {

namespace {

const char title[] = "X-Ray Model Information";

}  // namespace

int pelko_info::get_type()
{
    return type;
}

const char* pelko_info::get_title()
{
    return title;
}

std::string pelko_info::short_texture(const std::string& path)
{
    static const char prefix[] = "textures\\";
    const size_t at = path.find(prefix);
    if (at == std::string::npos)
        return path;
    // With the prefix's 9 characters skipped, "textures\act\face.dds" gives "act\face". A
    // remainder under 4 characters stays whole, since the subtraction below would wrap around.
    std::string rest = path.substr(at + sizeof(prefix) - 1);
    if (rest.size() >= 4)
        rest.resize(rest.size() - 4);
    return rest;
}

std::string pelko_info::make_report(msModel* model)
{
    std::string report;
    const std::string user_data = host_comment(model);
    if (!user_data.empty())
        report += "\r\n~~~ Userdata ~~~\r\n\r\n " + user_data;

    const int materials = msModel_GetMaterialCount(model);
    int commented = 0;
    // Counted in a pass of its own, each non-empty comment adding 1, because the heading must come
    // before the first entry and be left out when there is none.
    for (int i = 0; i < materials; ++i)
        commented += !host_comment(msModel_GetMaterialAt(model, i)).empty();
    if (commented != 0) {
        report += "\r\n\r\n~~~ Materials ~~~";
        for (int i = 0; i < materials; ++i) {
            msMaterial* material = msModel_GetMaterialAt(model, i);
            const std::string comment = host_comment(material);
            if (comment.empty())
                continue;
            report += "\r\n\r\n " + ms3d_read_name<ms3d_name_size>(msMaterial_GetName, material) + ":\r\ntexture = " +
                      short_texture(ms3d_read_name<ms3d_texture_size>(msMaterial_GetDiffuseTexture, material)) +
                      "\r\n" + comment;
        }
    }

    const int bones = msModel_GetBoneCount(model);
    commented = 0;
    for (int i = 0; i < bones; ++i)
        commented += !host_comment(msModel_GetBoneAt(model, i)).empty();
    if (commented != 0) {
        report += "\r\n\r\n~~~ Joints ~~~\r\n";
        for (int i = 0; i < bones; ++i) {
            msBone* bone = msModel_GetBoneAt(model, i);
            const std::string comment = host_comment(bone);
            if (comment.empty())
                continue;
            // Formatted whole, however long the name and the comment.
            char number[16];
            // Bones are numbered from 1 and padded to two digits: index 0 prints as 01, index 99
            // as 100. The longest int takes 11 characters and a null, so 16 are enough.
            std::snprintf(number, sizeof(number), "%02d", i + 1);
            report +=
                "\r\n " + std::string(number) + ": " + ms3d_read_name<128>(msBone_GetName, bone) + " > " + comment;
        }
    }

    // The animation list is read from the first mesh alone. execute has already made sure that a
    // mesh exists; another caller of this static method has to see to that itself.
    const std::string motions = host_comment(msModel_GetMeshAt(model, 0));
    if (!motions.empty())
        report += "\r\n\r\n~~~ Animations ~~~\r\n\r\n" + motions;
    return report;
}

int pelko_info::execute(msModel* model)
{
    // Only meshes count here, so a scene holding just bones or materials is reported as empty even
    // if they carry comments.
    if (msModel_GetMeshCount(model) <= 0) {
        MessageBoxA(nullptr, "The scene is empty!", title, MB_ICONWARNING | MB_OK);
        return 0;
    }
    const std::string report = make_report(model);
    if (report.empty()) {
        MessageBoxA(nullptr, "No information about this scene!", title, MB_ICONWARNING | MB_OK);
        return 0;
    }
    xr_log::instance().print_literal(report.c_str());
    std::string path;
    // The report is printed before this step, so if the alias does not resolve it has still gone
    // to the log and just no viewer opens. The extension is added after resolving, and the outcome
    // of the launch does not change the return value.
    if (xr_file_system::instance().resolve_path("$logs$", "pelkoInfo", path)) {
        path += ".log";
        ShellExecuteA(nullptr, nullptr, path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
    return 0;
}

}  // namespace brakka
