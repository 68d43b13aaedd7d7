// What the program adds to an import beyond the plug-ins (unless --through-host): an editable
// object read in full (object_import.h), and the motions of the model files shown beside the
// model (motion_view.h): a game model's embedded motions (the file loaded once more, with the
// library, after the importer plug-in has imported it), an editable object's motions, and those
// of --motions files. Each is sampled onto the host model's bones by the importer's animation
// rule (ms3d_motion_import.h); --motion NAME also puts that motion's keys on the host timeline.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "motion_view.h"
#include "ms_model.h"

namespace brakka {
class xr_object;
}

namespace brakka::host {

class model_motions {
public:
    // timeline: the motion to put on the host timeline, or empty for none. Without show, only
    // editable objects are read in full; no motion is looked at.
    explicit model_motions(std::string timeline, bool show = true);
    ~model_motions();

    // The motions shown so far: those the import started with, then the new ones in order.
    motion_list& motions() { return m_motions; }

    // Whether the program reads this file itself in full (an .object).
    static bool reads_in_full(const std::string& file);
    // Reads an editable object in full into m, with its motions. False with a reason in words,
    // or none when the library's own lines have said why; the model is then as it was.
    bool import_object(model& m, const std::string& file, std::string& reason);
    // After the importer plug-in imported file into m: a game model's motions. A file the
    // library cannot read, or a motion that names a bone the model lacks, only costs the
    // motions (a line on standard error says so).
    void add_game_model_motions(model& m, const std::string& file);
    // The motions of motion files (.omf, .skls, .skl), onto the skeleton of the last model file
    // imported. False with a reason in words when there is none or a file cannot be added.
    bool add_motion_files(model& m, const std::vector<std::string>& files, std::string& reason);
    // Whether the timeline's motion, when one was asked for, was found (reason lists the motions
    // there are otherwise). One that only the starting document showed goes on the timeline now.
    bool finish_timeline(model& m, std::string& reason);

private:
    // Shows the source's motions from index first on; put on the timeline the one it names.
    void show_motions(model& m, const xr_object& source, size_t first, bool fail_on_missing_bone, std::string& reason,
                      bool& failed);

    std::string m_timeline;
    bool m_show;
    bool m_timeline_done = false;
    motion_list m_motions;
    std::unique_ptr<xr_object> m_last;  // the last model file's library model
};

}  // namespace brakka::host
