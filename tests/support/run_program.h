// Runs a program as a user would from a shell, in a given folder, with standard input from
// /dev/null (so never a terminal), and captures what it said.
#pragma once

#include <string>
#include <vector>

namespace brakka {

struct run_result {
    int status = -1;  // the exit status, -1 when the program did not exit normally
    std::string out;
    std::string err;
};

run_result run_program(const std::string& program, const std::vector<std::string>& args, const std::string& folder);

// The whole file as bytes in a string; empty when it cannot be read.
std::string read_text_file(const std::string& path);

}  // namespace brakka
