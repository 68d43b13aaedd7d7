// The project's scripts as a fresh machine meets them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

using namespace brakka;

namespace {

const std::string source = BRAKKA_SOURCE_DIR;

// The package names of the lines "packages=(...)" and "packages+=(...)" of a shell script.
std::vector<std::string> package_names(const std::string& script)
{
    std::vector<std::string> names;
    for (const std::string opening : {"packages=(", "packages+=("}) {
        for (size_t at = script.find(opening); at != std::string::npos; at = script.find(opening, at + 1)) {
            const size_t begin = at + opening.size();
            const size_t end = script.find(')', begin);
            std::istringstream words(script.substr(begin, end == std::string::npos ? end : end - begin));
            for (std::string word; words >> word;)
                names.push_back(word);
        }
    }
    return names;
}

// Whether a dash-separated part of the name is a version number ("libclang-rt-14-dev").
bool names_a_version(const std::string& name)
{
    std::istringstream parts(name);
    for (std::string part; std::getline(parts, part, '-');) {
        if (!part.empty() && part.find_first_not_of("0123456789.") == std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

TEST(scripts, setup_names_packages_without_a_version)
{
    EXPECT_TRUE(names_a_version("libclang-rt-14-dev"));
    EXPECT_TRUE(names_a_version("llvm-14"));
    EXPECT_FALSE(names_a_version("nlohmann-json3-dev"));
    EXPECT_FALSE(names_a_version("g++"));

    const std::vector<std::string> names = package_names(read_text_file(source + "/scripts/setup.sh"));
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names)
        EXPECT_FALSE(names_a_version(name)) << name;
}
