// The model information tool: shows the engine data that the importer left in the host
// model's comments as a text report, written to the library's log and opened for the user.
#pragma once

#include <string>

#include "ms_plugin.h"

namespace brakka {

class pelko_info : public cMsPlugIn {
public:
    static constexpr int type = plugin_type_tool | plugin_flag_per_corner_data;  // 131

    int get_type() override;
    const char* get_title() override;
    // 0 in every case: the empty scene and the empty report are told in a message box.
    int execute(msModel* model) override;

    // The report of the model's comments; empty when they hold nothing.
    static std::string make_report(msModel* model);
    // The texture path as the report shows it: the part after the first "textures\" without
    // its last four characters (the extension), or the whole path without that prefix.
    static std::string short_texture(const std::string& path);
};

}  // namespace brakka
