// The installed program: `cmake --install` into a prefix gives a program that runs from any
// folder, finds its libraries and plug-ins beside itself and keeps its logs there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

using namespace brakka;

namespace {

const std::string cmake = BRAKKA_CMAKE_COMMAND;
const std::string build = BRAKKA_BUILD_DIR;
const std::string samples = std::string(BRAKKA_SOURCE_DIR) + "/samples";

bool is_file(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

TEST(install, the_installed_program_runs_from_anywhere_with_its_plugins)
{
    temp_dir prefix;
    temp_dir work;
    run_result installed = run_program(cmake, {"--install", build, "--prefix", prefix.path()}, work.path());
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

    const std::string folder = prefix.file(BRAKKA_INSTALL_DIR);
    for (const char* name :
         {"brakka", "msModelLib.so", "libbrakka_platform.so", "pelkoImport_conv.so", "xray_path.ltx"})
        EXPECT_TRUE(is_file(folder + "/" + name)) << name;
    // Every installed binary finds its libraries beside itself, never in the build folder.
    for (const char* name : {"brakka", "msModelLib.so", "libbrakka_platform.so", "pelkoImport_conv.so"}) {
        run_result dynamic = run_program("readelf", {"-d", folder + "/" + name}, work.path());
        ASSERT_EQ(dynamic.status, 0) << dynamic.err;
        EXPECT_EQ(dynamic.out.find(build), std::string::npos) << name << "\n" << dynamic.out;
    }
    run_result paths = run_program("readelf", {"-d", folder + "/brakka"}, work.path());
    EXPECT_NE(paths.out.find("[$ORIGIN]"), std::string::npos) << paths.out;

    // Run through the link in bin/, from an unrelated folder, as a user with it on the PATH.
    const std::string program = prefix.file("bin/brakka");
    run_result listed = run_program(program, {"plugins"}, work.path());
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("pelkoImport_conv.so\t129\tS.T.A.L.K.E.R. NPC (ShoC <-> CS,CoP)\n"), std::string::npos)
        << listed.out;

    run_result imported =
        run_program(program, {"-v", "import", samples + "/box.object", "-o", "box.glb", "--through-host"}, work.path());
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_TRUE(work.exists("box.glb"));
    run_result shown = run_program(program, {"show", "box.glb"}, work.path());
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, imported.out);
    // The plug-ins took the installed folder for the program's own: its alias file, its logs.
    EXPECT_NE(imported.err.find("log started (console and pelkoImport.log)"), std::string::npos) << imported.err;
    EXPECT_TRUE(is_file(folder + "/logs/pelkoImport.log"));
}

// A library in the folder the user runs from is never loaded in place of one the program needs:
// the built program and libraries look beside themselves and in the system's folders only.
TEST(install, a_library_in_the_current_folder_is_not_loaded)
{
    temp_dir work;
    for (const char* name : {"libbrakka_platform.so", "msModelLib.so", "libpng16.so.16", "libsquish.so.0"})
        work.write(name, "not a library");
    const std::string folder = build + "/bin";
    for (const char* name : {"brakka", "msModelLib.so", "libbrakka_platform.so", "pelkoImport_conv.so"}) {
        run_result dynamic = run_program("readelf", {"-d", folder + "/" + name}, work.path());
        ASSERT_EQ(dynamic.status, 0) << dynamic.err;
        EXPECT_NE(dynamic.out.find("[$ORIGIN]"), std::string::npos) << name << "\n" << dynamic.out;
    }
    run_result listed = run_program(folder + "/brakka", {"plugins"}, work.path());
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("pelkoImport_conv.so"), std::string::npos) << listed.out;
}
