// Message boxes, file dialogs and the shell as the installed desktop answers them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "brakka_desktop.h"
#include "commdlg.h"
#include "shellapi.h"
#include "windows.h"

namespace {

using brakka::platform::desktop;
using brakka::platform::file_dialog_answer;
using brakka::platform::file_dialog_request;
using brakka::platform::set_desktop;

// Stands in for the user in these tests. Each test installs one of these, calls the Windows
// functions, then compares the recorded strings and requests with what should have reached the
// desktop. The answers are set beforehand through the public fields, so a test decides what the
// user "clicks" and nothing waits for input.
class recording_desktop : public desktop {
public:
    // Joins the arguments with bars so that one string comparison covers all three. Building a
    // std::string from a null pointer is undefined, so text and caption must arrive non-null; the
    // shell and message box test below checks what a null becomes on the way here.
    int message_box(const char* text, const char* caption, UINT type) override
    {
        boxes.push_back(std::string(text) + "|" + caption + "|" + std::to_string(type));
        return box_answer;
    }
    // The reply is copied out even when confirm is false, so the return value alone tells the
    // caller whether the answer counts.
    bool file_dialog(const file_dialog_request& r, file_dialog_answer& answer) override
    {
        requests.push_back(r);
        answer = reply;
        return confirm;
    }
    // Both pointers must be non-null here, as for message_box.
    void shell_execute(const char* operation, const char* file) override
    {
        shell_calls.push_back(std::string(operation) + "|" + file);
    }

    int box_answer = IDYES;
    bool confirm = true;
    file_dialog_answer reply;
    std::vector<std::string> boxes;
    std::vector<file_dialog_request> requests;
    std::vector<std::string> shell_calls;
};

// Installs a desktop for one test and puts the previous one back.
class installed {
public:
    // The pointer is borrowed, so the desktop has to outlive this guard. Declaring the guard after
    // the recording desktop ensures that, because locals are destroyed in reverse order.
    explicit installed(desktop* d) : m_previous(set_desktop(d)) {}
    ~installed() { set_desktop(m_previous); }
    // A copy would put the previous desktop back a second time, possibly after another one had
    // been installed.
    installed(const installed&) = delete;
    installed& operator=(const installed&) = delete;

private:
    desktop* m_previous;
};

// Pairs of display text and pattern, each ended by a null. The literal's own final null follows
// the last "\0" and forms the empty string that ends the list, so no extra terminator is written.
const char import_filters[] = "X-Ray objects (*.ogf;*.dm)\0*.ogf;*.dm\0"
                              "X-Ray skeletal motions (*.skl)\0*.skl\0";

// Clearing the structure first leaves the initial folder, the title buffer and the flags null or
// zero, so a test sets only what it is about. The size must cover the terminating null, and the
// buffer must outlive the returned structure, which only points to it.
OPENFILENAMEA dialog(char* file, DWORD size)
{
    OPENFILENAMEA ofn;
    std::memset(&ofn, 0, sizeof(ofn));
    ofn.lStructSize = sizeof(ofn);
    ofn.lpstrFilter = import_filters;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = size;
    return ofn;
}

TEST(file_dialogs, the_request_carries_filters_folder_name_and_flags)
{
    recording_desktop d;
    installed guard(&d);
    // Cancelling makes both calls return false while their requests are still recorded, which also
    // lets the end of the test check that the caller's fields survive.
    d.confirm = false;
    char file[260] = "start.ogf";
    OPENFILENAMEA ofn = dialog(file, sizeof(file));
    ofn.nFilterIndex = 2;
    ofn.lpstrInitialDir = "C:\\game\\meshes\\";
    ofn.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_FALSE(GetSaveFileNameA(&ofn));

    ASSERT_EQ(d.requests.size(), 2u);
    // Taken only after both calls, since a further push_back could move the vector's elements and
    // leave this reference dangling.
    const file_dialog_request& r = d.requests[0];
    EXPECT_FALSE(r.save);
    EXPECT_TRUE(d.requests[1].save);
    ASSERT_EQ(r.filters.size(), 2u);
    EXPECT_EQ(r.filters[0].text, "X-Ray objects (*.ogf;*.dm)");
    EXPECT_EQ(r.filters[0].pattern, "*.ogf;*.dm");
    EXPECT_EQ(r.filters[1].text, "X-Ray skeletal motions (*.skl)");
    EXPECT_EQ(r.filters[1].pattern, "*.skl");
    EXPECT_EQ(r.filter_index, 2u);
    EXPECT_EQ(r.initial_folder, "C:\\game\\meshes\\");
    EXPECT_EQ(r.initial_name, "start.ogf");
    EXPECT_EQ(r.flags, OFN_PATHMUSTEXIST | OFN_HIDEREADONLY);
    // Cancelling leaves the caller's buffer and fields as they were.
    EXPECT_STREQ(file, "start.ogf");
    EXPECT_EQ(ofn.nFilterIndex, 2u);
}

// Three malformed or sparse inputs in one recording: no list at all, a text without its pattern,
// and an index outside the list. Filter indices count from 1, so both 5 with one filter and 0 with
// two are expected to arrive as 1.
TEST(file_dialogs, unusual_filter_lists_and_indices)
{
    recording_desktop d;
    installed guard(&d);
    d.confirm = false;
    char file[16] = "";
    OPENFILENAMEA ofn = dialog(file, sizeof(file));

    ofn.lpstrFilter = nullptr;
    GetOpenFileNameA(&ofn);
    ofn.lpstrFilter = "Only a text\0";  // the list ends where the pattern should be
    ofn.nFilterIndex = 5;
    GetOpenFileNameA(&ofn);
    ofn.lpstrFilter = import_filters;
    ofn.nFilterIndex = 0;
    GetOpenFileNameA(&ofn);

    ASSERT_EQ(d.requests.size(), 3u);
    EXPECT_TRUE(d.requests[0].filters.empty());
    ASSERT_EQ(d.requests[1].filters.size(), 1u);
    EXPECT_EQ(d.requests[1].filters[0].text, "Only a text");
    EXPECT_EQ(d.requests[1].filters[0].pattern, "");
    EXPECT_EQ(d.requests[1].filter_index, 1u);
    EXPECT_EQ(d.requests[2].filter_index, 1u);
    // No test step set the initial folder, so its null pointer has to arrive as an empty string.
    EXPECT_EQ(d.requests[2].initial_folder, "");
}

TEST(file_dialogs, the_answer_fills_path_offsets_and_filter)
{
    struct row {
        const char* path;
        WORD name;
        WORD extension;
        const char* title;
    };
    // Offsets count characters from the start of the path. In "C:\meshes\actor.ogf" the last
    // separator is at 9 and the last dot at 15, giving 10 and 16. Both slash directions separate,
    // and only the last dot counts, so "archive.tar.gz" gives 17 for "gz". With no extension, or
    // nothing after the dot, the offset is the path's length and points at the terminating null: 5
    // for "plain", 10 for "C:\a\name.".
    const row rows[] = {
        {"C:\\meshes\\actor.ogf", 10, 16, "actor.ogf"},
        {"/home/user/Models/Actor.OGF", 18, 24, "Actor.OGF"},
        {"C:\\mixed/dir\\motion.skl", 13, 20, "motion.skl"},
        {"C:\\dir.v2\\noext", 10, 15, "noext"},  // a dot in a folder is no extension
        {"C:\\a\\archive.tar.gz", 5, 17, "archive.tar.gz"},
        {"C:\\a\\name.", 5, 10, "name."},
        {"plain", 0, 5, "plain"},
    };
    for (const row& r : rows) {
        recording_desktop d;
        installed guard(&d);
        d.reply.path = r.path;
        // Differs from the 1 that dialog() sets, so the check below proves that the chosen filter
        // is written back.
        d.reply.filter_index = 2;
        char file[260] = "";
        char title[64] = "";
        OPENFILENAMEA ofn = dialog(file, sizeof(file));
        ofn.lpstrFileTitle = title;
        ofn.nMaxFileTitle = sizeof(title);
        ASSERT_TRUE(GetSaveFileNameA(&ofn)) << r.path;
        EXPECT_STREQ(file, r.path);
        EXPECT_EQ(ofn.nFileOffset, r.name) << r.path;
        EXPECT_EQ(ofn.nFileExtension, r.extension) << r.path;
        EXPECT_EQ(ofn.nFilterIndex, 2u) << r.path;
        EXPECT_STREQ(title, r.title);
    }
}

// The size counts the terminating null, so a path of 10 characters needs 11. A size of 10 must
// fail without a partial copy, and raising it to 11 on the same structure must succeed.
TEST(file_dialogs, a_path_longer_than_the_buffer_fails_the_call)
{
    recording_desktop d;
    installed guard(&d);
    d.reply.path = "C:\\a\\b.ogf";  // 10 characters
    char file[11] = "keep";
    OPENFILENAMEA ofn = dialog(file, 10);
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_STREQ(file, "keep");
    ofn.nMaxFile = 11;
    EXPECT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_STREQ(file, "C:\\a\\b.ogf");
}

// MB_YESNO is 4 and MB_ICONWARNING is 48, which gives the 52 in the first record. The second call
// shows two rules: a null text becomes empty and a null caption becomes "Error". It also returns
// IDYES for a box with only an OK button, so the desktop's answer is passed on unchanged.
TEST(message_boxes_and_shell, go_to_the_installed_desktop)
{
    recording_desktop d;
    installed guard(&d);
    d.box_answer = IDYES;
    EXPECT_EQ(MessageBoxA(nullptr, "Overwrite?", "Confirm", MB_YESNO | MB_ICONWARNING), IDYES);
    EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OK), IDYES);
    EXPECT_EQ(d.boxes, (std::vector<std::string>{"Overwrite?|Confirm|52", "|Error|0"}));

    // ShellExecuteA returns a number dressed as a handle, where values above 32 mean success. A
    // null operation counts as "open", while a null file fails and is not passed to the desktop,
    // hence two records for three calls.
    EXPECT_GT(reinterpret_cast<intptr_t>(
                  ShellExecuteA(nullptr, "open", "C:\\logs\\pelkoInfo.log", nullptr, nullptr, SW_SHOWNORMAL)),
              32);
    EXPECT_GT(reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, nullptr, "report.log", nullptr, nullptr, SW_SHOW)), 32);
    EXPECT_LE(reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", nullptr, nullptr, nullptr, SW_SHOW)), 32);
    EXPECT_EQ(d.shell_calls, (std::vector<std::string>{"open|C:\\logs\\pelkoInfo.log", "open|report.log"}));
}

TEST(default_desktop, never_blocks)
{
    recording_desktop d;
    // Done by hand instead of with the guard, because the values returned by set_desktop are
    // themselves under test. The recorder is out of use again before the calls that follow, and
    // its empty lists at the end prove that none of them reached it.
    desktop* original = set_desktop(&d);
    EXPECT_EQ(set_desktop(nullptr), &d);  // null puts the default desktop back
    EXPECT_EQ(&brakka::platform::current_desktop(), original);

    // The default desktop picks the answer that changes nothing: No where the box offers it, even
    // beside Cancel, and OK where that is the only button. File dialogs count as cancelled, while
    // opening a file still reports success.
    EXPECT_EQ(MessageBoxA(nullptr, "Overwrite?", "Confirm", MB_YESNO | MB_ICONWARNING), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "Convert?", "Question", MB_YESNOCANCEL), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "The scene is empty!", "X-Ray Model Information", MB_OK | MB_ICONWARNING), IDOK);

    char file[260] = "";
    OPENFILENAMEA ofn = dialog(file, sizeof(file));
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_FALSE(GetSaveFileNameA(&ofn));
    EXPECT_STREQ(file, "");
    EXPECT_GT(reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", "x.log", nullptr, nullptr, SW_SHOW)), 32);
    EXPECT_TRUE(d.boxes.empty());
    EXPECT_TRUE(d.requests.empty());
    EXPECT_TRUE(d.shell_calls.empty());
}

}  // namespace
