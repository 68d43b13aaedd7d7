// The importer plug-in: picks a game file and adds its contents to the host model.
#pragma once

#include "ms_plugin.h"

namespace brakka {

class pelko_import : public cMsPlugIn {
public:
    static constexpr int type = plugin_flag_per_corner_data | plugin_type_import;  // 129

    int get_type() override;
    const char* get_title() override;
    int execute(msModel* model) override;
};

}  // namespace brakka
