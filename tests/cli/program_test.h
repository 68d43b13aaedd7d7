// A test that runs the program as a user would, in a folder of its own that the program takes for
// the host's own folder (`--root`): what the program reads and writes stays in the test's folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

namespace brakka {

class program_test : public ::testing::Test {
protected:
    run_result brakka(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"--root", dir.path()});
        return run_program(std::string(BRAKKA_BIN_DIR) + "/brakka", args, dir.path());
    }

    temp_dir dir;
};

}  // namespace brakka
