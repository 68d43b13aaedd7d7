// The exporter plug-in: writes the host model as an editable object or its animation as a
// skeletal motion, picked by the name the user types.
#pragma once

#include "ms_plugin.h"

namespace brakka {

class pelko_export : public cMsPlugIn {
public:
    static constexpr int type = plugin_type_export;  // 2

    int get_type() override;
    const char* get_title() override;
    int execute(msModel* model) override;
};

}  // namespace brakka
