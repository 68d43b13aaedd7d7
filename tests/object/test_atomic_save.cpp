// Whole-file saves are atomic: a failed save leaves the previous file byte for byte and no
// temporary file beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "brakka_desktop.h"
#include "temp_dir.h"
#include "xr_file_system.h"
#include "xr_object.h"
#include "xr_skl_motion.h"
#include "xr_writer.h"

namespace brakka {
namespace {

// Returns bare names in a sorted set, so a test can compare the whole folder with one literal: a
// leftover temporary file shows up as an extra name, a lost file as a missing one. Subfolders are
// listed but not entered.
std::set<std::string> entries(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Restores an unlimited disk however the test ends.
struct disk_space {
    // The limit belongs to the platform layer, not to this object, so it applies to whatever is
    // saved while the object lives. The tests keep it in an inner block to lift it before they
    // look at the folder.
    explicit disk_space(long long bytes) { platform::set_disk_space(bytes); }
    ~disk_space() { platform::set_disk_space(-1); }
};

// Byte i is (i * 7 + 1) modulo 256: 1, 8, 15 and so on, with i = 37 wrapping from 260 to 4.
// Neighbouring bytes differ, so a shifted or cut copy does not compare equal.
void fill(xr_memory_writer& w, size_t size)
{
    for (size_t i = 0; i != size; ++i)
        w.w_u8(u8(i * 7 + 1));
}

TEST(atomic_save, a_disk_that_fills_keeps_the_previous_file)
{
    const std::vector<uint8_t> old_bytes = {'o', 'l', 'd', '!', 0, 1, 2};
    xr_memory_writer w;
    fill(w, 4096);
    // The budgets run from no room at all to one byte short of the 4096 to be written, so the save
    // fails at its start, part way and at its very end.
    for (long long space : {0LL, 1LL, 7LL, 4095LL}) {
        SCOPED_TRACE(space);
        temp_dir dir;
        ASSERT_TRUE(dir.write("model.object", old_bytes));
        {
            disk_space full(space);
            EXPECT_FALSE(w.save_to(dir.file("model.object").c_str()));
        }
        EXPECT_EQ(dir.read("model.object"), old_bytes);
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"model.object"}));
    }
}

TEST(atomic_save, enough_space_replaces_the_file)
{
    temp_dir dir;
    ASSERT_TRUE(dir.write("model.object", std::string("old")));
    xr_memory_writer w;
    fill(w, 4096);
    {
        // The boundary to the failing 4095 above: room for exactly the data is enough.
        disk_space exact(4096);
        EXPECT_TRUE(w.save_to(dir.file("model.object").c_str()));
    }
    EXPECT_EQ(dir.read("model.object"), w.data());
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"model.object"}));
}

TEST(atomic_save, a_new_file_that_fails_leaves_nothing)
{
    temp_dir dir;
    xr_memory_writer w;
    fill(w, 100);
    {
        disk_space full(10);
        EXPECT_FALSE(w.save_to(dir.file("new.skl").c_str()));
    }
    EXPECT_TRUE(entries(dir.path()).empty());
}

// The temporary file is written, then the rename is refused: it goes away again.
TEST(atomic_save, a_target_that_cannot_be_replaced)
{
    temp_dir dir;
    // A folder with something in it stands at the target path, and a file cannot be renamed over a
    // folder.
    ASSERT_TRUE(dir.write("folder.object/inside", std::string("x")));
    xr_memory_writer w;
    fill(w, 10);
    EXPECT_FALSE(w.save_to(dir.file("folder.object").c_str()));
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"folder.object"}));
    EXPECT_EQ(entries(dir.file("folder.object")), (std::set<std::string>{"inside"}));
}

// Folder permissions do not bind the superuser: then the save runs in a child that has given
// up its privileges.
TEST(atomic_save, a_folder_that_cannot_be_written)
{
    temp_dir dir;
    ASSERT_TRUE(dir.write("locked/model.object", std::string("old")));
    // The child below may run as another user, who needs search permission here to reach the
    // locked folder at all.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.file("locked/model.object").c_str(), 0644), 0);
    // Creating or renaming an entry needs write permission on the folder, whatever the mode of the
    // file in it.
    ASSERT_EQ(chmod(dir.file("locked").c_str(), 0555), 0);
    xr_memory_writer w;
    fill(w, 10);
    const std::string target = dir.file("locked/model.object");
    bool saved;
    if (geteuid() == 0) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first: once the user id is given up, the process may no longer change
            // its group.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(3);
            // Exit code 1 means the save went through, 0 that it was refused and 3 that the
            // privileges stayed. _exit skips the exit handlers and stream buffers copied from the
            // test process.
            _exit(w.save_to(target.c_str()) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 3) << "could not give up the privileges";
        saved = WEXITSTATUS(status) == 1;
    } else {
        saved = w.save_to(target.c_str());
    }
    // Write permission comes back before the checks, so the folder can be emptied whatever they
    // find.
    chmod(dir.file("locked").c_str(), 0755);
    EXPECT_FALSE(saved);
    EXPECT_EQ(dir.read("locked/model.object"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(entries(dir.file("locked")), (std::set<std::string>{"model.object"}));
}

// A user's file that happens to bear the temporary name is never touched.
TEST(atomic_save, an_existing_file_with_the_temporary_name_stays)
{
    temp_dir dir;
    // The name this process would take first, and the name without a process id.
    const std::string own = "m.object.~" + std::to_string(getpid()) + "-0.tmp";
    ASSERT_TRUE(dir.write("m.object.~0.tmp", std::string("mine")));
    ASSERT_TRUE(dir.write(own, std::string("mine")));
    xr_memory_writer w;
    fill(w, 10);
    EXPECT_TRUE(w.save_to(dir.file("m.object").c_str()));
    EXPECT_EQ(dir.read("m.object.~0.tmp"), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    EXPECT_EQ(dir.read(own), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    EXPECT_EQ(dir.read("m.object"), w.data());
    // The exact set also shows that the temporary file the save did use is gone.
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"m.object", "m.object.~0.tmp", own}));
}

// Every saver goes through the one atomic write.
TEST(atomic_save, every_saver_keeps_the_previous_file)
{
    xr_object object;
    // One bone and one motion give the object's savers something to write.
    object.bones().push_back(std::make_unique<xr_bone>());
    object.bones().back()->name() = "root";
    object.motions().push_back(std::make_unique<xr_skl_motion>());
    xr_skl_motion motion;
    struct row {
        const char* name;
        std::function<bool(const char*)> save;
    };
    // The lambdas hold object and motion by reference, so both must outlive the table.
    const row rows[] = {
        {"x.object", [&](const char* p) { return object.save_object(p); }},
        {"x.bones", [&](const char* p) { return object.save_bones(p); }},
        {"x.motions", [&](const char* p) { return object.save_motions(p); }},
        {"x.skl", [&](const char* p) { return motion.save_skl(p); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir dir;
        ASSERT_TRUE(dir.write(r.name, std::string("previous")));
        {
            disk_space full(5);
            EXPECT_FALSE(r.save(dir.file(r.name).c_str()));
        }
        EXPECT_EQ(dir.read(r.name), (std::vector<uint8_t>{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{r.name}));
        // With the limit lifted the same saver succeeds, which ties the failure above to the disk
        // space and not to the object or the path.
        EXPECT_TRUE(r.save(dir.file(r.name).c_str()));
        EXPECT_NE(dir.read(r.name), (std::vector<uint8_t>{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    }
}

}  // namespace
}  // namespace brakka
