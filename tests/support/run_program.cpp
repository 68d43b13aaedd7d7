/*
 * Joins individually quoted words into one POSIX shell command, runs it with std::system, then
 * reads both output streams back from temporary files in the working folder and deletes them.
 */
#include "run_program.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace brakka {

namespace {

std::string quoted(const std::string& s)
{
    // Inside single quotes only a quote is special to the shell, so each one closes the string,
    // adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

std::string read_text_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

run_result run_program(const std::string& program, const std::vector<std::string>& args, const std::string& folder)
{
    const std::string out = folder + "/.stdout";
    const std::string err = folder + "/.stderr";
    std::string command = "cd " + quoted(folder) + " && " + quoted(program);
    for (const std::string& a : args)
        command += ' ' + quoted(a);
    command += " >" + quoted(out) + " 2>" + quoted(err) + " </dev/null";
    int raw = std::system(command.c_str());
    run_result r;
    // raw is a wait status, so the exit code has to be unpacked from it.
    r.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
    r.out = read_text_file(out);
    r.err = read_text_file(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

}  // namespace brakka
