// The information tool's report, its notices and the log file it opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brakka_desktop.h"
#include "ms_model.h"
#include "pelko_info.h"
#include "stderr_capture.h"

using namespace brakka;

namespace {

// The handle is made from the address of data, so a host_model has to stay alive and in place for
// as long as its handle is in use.
struct host_model {
    host::model data;
    msModel* handle() { return host::to_handle(&data); }
};

// Remembers every message box and shell call.
class recording_desktop : public platform::desktop {
public:
    // Installing the double returns the desktop that was active, and the destructor puts that one
    // back. Nested instances must therefore end in reverse order of creation, and code under test
    // must run while the object is in scope.
    recording_desktop() { m_previous = platform::set_desktop(this); }
    ~recording_desktop() override { platform::set_desktop(m_previous); }
    int message_box(const char* text, const char* caption, UINT type) override
    {
        // Caption and text are joined into one string, so a test compares both at once. The entry
        // in types at the same index holds that box's flags.
        boxes.push_back(std::string(caption) + ": " + text);
        types.push_back(type);
        return IDOK;
    }
    bool file_dialog(const platform::file_dialog_request&, platform::file_dialog_answer&) override { return false; }
    void shell_execute(const char* operation, const char* file) override
    {
        shells.push_back(std::string(operation) + " " + file);
    }
    std::vector<std::string> boxes;
    std::vector<UINT> types;
    std::vector<std::string> shells;

private:
    platform::desktop* m_previous;
};

TEST(info_report, sections_in_order_with_their_exact_texts)
{
    host_model m;
    m.data.comment = "[ogf]\r\nweight = 100 %";
    host::material& a = m.data.materials.emplace_back();
    a.name = "material00";
    a.diffuse_texture = "c:\\stalker\\gamedata\\textures\\wood\\plank.dds";
    a.comment = "texture = wood\\plank.dds\r\nshader = models\\model";
    m.data.materials.emplace_back().name = "silent";  // no comment: not listed
    host::material& c = m.data.materials.emplace_back();
    c.name = "default";
    c.diffuse_texture = "plain.tga";
    c.comment = "x";
    // Joints are numbered by their place in the bone list, not by their place in the report. The
    // spine has no comment and is left out, yet the head after it still shows as 03.
    for (const char* name : {"root", "spine", "head"})
        m.data.bones.emplace_back().name = name;
    m.data.bones[0].comment = "bones_flesh";
    m.data.bones[2].comment = "100%";
    m.data.meshes.emplace_back().comment = " idle\r\n walk\r\n";
    m.data.meshes.emplace_back().comment = "ignored: not the first mesh";
    // The material texture goes through the path shortening while the comment is copied as it
    // stands, which is why plank appears first without and then with its extension. The space
    // before idle comes from the mesh comment itself, whereas the one before [ogf] is added by the
    // report.
    EXPECT_EQ(pelko_info::make_report(m.handle()),
              "\r\n~~~ Userdata ~~~\r\n\r\n [ogf]\r\nweight = 100 %"
              "\r\n\r\n~~~ Materials ~~~"
              "\r\n\r\n material00:\r\ntexture = wood\\plank\r\ntexture = wood\\plank.dds\r\nshader = models\\model"
              "\r\n\r\n default:\r\ntexture = plain.tga\r\nx"
              "\r\n\r\n~~~ Joints ~~~\r\n"
              "\r\n 01: root > bones_flesh"
              "\r\n 03: head > 100%"
              "\r\n\r\n~~~ Animations ~~~\r\n\r\n idle\r\n walk\r\n");
}

TEST(info_report, each_section_alone)
{
    host_model only_mesh;
    only_mesh.data.meshes.emplace_back().comment = "a,b";
    EXPECT_EQ(pelko_info::make_report(only_mesh.handle()), "\r\n\r\n~~~ Animations ~~~\r\n\r\na,b");

    // A mesh, a texture path and a bone name are not information by themselves: without a comment
    // on any of them the report is empty, the case in which the tool shows its second notice.
    host_model nothing;
    nothing.data.meshes.emplace_back();
    nothing.data.materials.emplace_back().diffuse_texture = "textures\\a.dds";
    nothing.data.bones.emplace_back().name = "root";
    EXPECT_EQ(pelko_info::make_report(nothing.handle()), "");

    // A joint line far longer than the host's 128-character buffers is kept whole.
    host_model long_line;
    long_line.data.meshes.emplace_back();
    host::bone& b = long_line.data.bones.emplace_back();
    b.name = "bone";
    b.comment = std::string(300, 'c');
    EXPECT_EQ(pelko_info::make_report(long_line.handle()), "\r\n\r\n~~~ Joints ~~~\r\n\r\n 01: bone > " + b.comment);
}

TEST(info_report, texture_paths_are_shortened)
{
    struct row {
        const char* path;
        const char* shown;
    };
    const row rows[] = {
        {"d:\\games\\stalker\\gamedata\\textures\\wood\\plank.dds", "wood\\plank"},
        {"textures\\wood\\plank.dds", "wood\\plank"},
        {"wood\\plank.dds", "wood\\plank.dds"},
        {"Textures\\wood\\plank.dds", "Textures\\wood\\plank.dds"},  // the prefix is case-sensitive
        {"a\\textures\\b\\textures\\c.dds", "b\\textures\\c"},
        {"textures\\abc", "abc"},  // shorter than four: whole
        {"textures\\abcd", ""},
        {"", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(pelko_info::short_texture(r.path), r.shown);
    }
}

TEST(info_report, notices_and_the_log)
{
    recording_desktop desktop;
    pelko_info tool;
    EXPECT_EQ(tool.get_type(), 131);
    EXPECT_STREQ(tool.get_title(), "X-Ray Model Information");

    // The two notices tell apart a model with no mesh and a model whose mesh carries no text. Both
    // runs still return 0, so the return value does not show that nothing was reported.
    host_model empty;
    EXPECT_EQ(tool.execute(empty.handle()), 0);
    host_model silent;
    silent.data.meshes.emplace_back();
    EXPECT_EQ(tool.execute(silent.handle()), 0);
    EXPECT_EQ(desktop.boxes, (std::vector<std::string>{"X-Ray Model Information: The scene is empty!",
                                                       "X-Ray Model Information: No information about this scene!"}));
    for (UINT type : desktop.types)
        EXPECT_EQ(type, UINT(MB_ICONWARNING | MB_OK));

    // The report goes to the log as it stands, percent signs and all.
    host_model m;
    // If the report were passed on as a format string, %s and %d would read arguments that do not
    // exist. Finding them unchanged in the captured text shows that it is written as plain data.
    m.data.comment = "100% %s %d";
    m.data.meshes.emplace_back();
    stderr_capture capture;
    EXPECT_EQ(tool.execute(m.handle()), 0);
    EXPECT_NE(capture.text().find("\r\n~~~ Userdata ~~~\r\n\r\n 100% %s %d\n"), std::string::npos);
    // The count is still two from the earlier notices: a model with something to report adds no
    // message box.
    EXPECT_EQ(desktop.boxes.size(), 2u);
}

}  // namespace
