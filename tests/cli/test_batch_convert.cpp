// `brakka convert` over folders, run as a user runs it: a tree of game models, detail models,
// objects and motions made in code, some broken, converted by worker processes and compared
// with what single conversions write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chunk_builder.h"
#include "object_fixtures.h"
#include "ogf_fixtures.h"
#include "program_test.h"
#include "run_program.h"
#include "temp_dir.h"
#include "xr_geom_buf.h"
#include "xr_object.h"
#include "xr_ogf.h"
#include "xr_ogf_v4.h"

extern char** environ;

using namespace brakka;
namespace fs = std::filesystem;

namespace {

const std::string program = std::string(BRAKKA_BIN_DIR) + "/brakka";
const std::string samples = std::string(BRAKKA_SOURCE_DIR) + "/samples";

// The batch's workers become a stand-in that hangs, crashes or notes its process id as the
// actions say ("hang:TEXT;abort:TEXT;pid:FILE") and hands every other file to the program.
void use_stand_in_worker(const std::string& actions)
{
    setenv("BRAKKA_BATCH_WORKER_PROGRAM", BRAKKA_STAND_IN_WORKER, 1);
    setenv("BRAKKA_STAND_IN_PROGRAM", program.c_str(), 1);
    setenv("BRAKKA_STAND_IN_ACTIONS", actions.c_str(), 1);
}

void use_real_worker()
{
    unsetenv("BRAKKA_BATCH_WORKER_PROGRAM");
    unsetenv("BRAKKA_STAND_IN_PROGRAM");
    unsetenv("BRAKKA_STAND_IN_ACTIONS");
}

// A static game model: a grid of n x n squares moved by `shift`, so that every file differs.
std::vector<uint8_t> static_ogf(unsigned n, float shift, const std::string& texture)
{
    std::vector<ogf_vertex> vertices = grid_vertices(n, 0);
    for (ogf_vertex& v : vertices)
        v.pos[1] += shift;
    chunk_builder file;
    file.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain));
    file.chunk(ogf4_chunk_texture, ogf_texture_payload(texture, "models\\model"));
    file.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(vf_static, vertices));
    file.chunk(ogf4_chunk_indices, ogf4_indices_payload(grid_indices(n)));
    return file.bytes();
}

// A detail model: shader, texture, limits, then vertices (position, uv) and indices.
std::vector<uint8_t> detail_model(unsigned n, float shift)
{
    std::vector<ogf_vertex> vertices = grid_vertices(n, 0);
    std::vector<uint16_t> indices = grid_indices(n);
    chunk_builder b;
    b.str("details\\blend").str("detail\\grass").u32(0).f32(0.5f).f32(2.0f);
    b.u32(uint32_t(vertices.size())).u32(uint32_t(indices.size()));
    for (ogf_vertex& v : vertices) {
        v.pos[0] += shift;
        put_dm_vertex(b, v);
    }
    for (uint16_t i : indices)
        b.u16(i);
    return b.bytes();
}

std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t keep)
{
    bytes.resize(std::min(keep, bytes.size()));
    return bytes;
}

// What a file of the tree should become.
struct expected {
    std::string status;  // converted or failed
    std::string reason;  // of a failure
};

// The tree: nested folders, every extension in mixed cases, broken files, and files that no
// importer reads.
struct model_tree {
    std::map<std::string, expected> files;  // relative path -> outcome as an .object batch
    std::vector<std::string> samples_to_compare;

    void add(const temp_dir& dir, const std::string& relative, const std::vector<uint8_t>& bytes, expected e)
    {
        ASSERT_TRUE(dir.write("in/" + relative, bytes));
        files[relative] = e;
    }
};

const expected converted{"converted", ""};
const expected import_failed{"failed", "import failed"};

// What a single convert makes of a file: a batch must do the same.
expected single_outcome(const temp_dir& dir, const std::string& name, const std::vector<uint8_t>& bytes)
{
    EXPECT_TRUE(dir.write("probe/" + name, bytes));
    run_result r =
        run_program(program, {"--root", dir.path(), "convert", "probe/" + name, "-o", "probe/out.object"}, dir.path());
    fs::remove_all(dir.file("probe"));
    if (r.status == 0)
        return converted;
    const bool unread = r.err.find(": import failed") != std::string::npos ||
                        r.err.find(": not written, since the model did not load") != std::string::npos;
    return {"failed", unread ? "import failed" : "export failed"};
}

void make_tree(const temp_dir& dir, model_tree& tree, unsigned per_kind)
{
    const std::vector<uint8_t> skinned = sample_ogf4_skinned();
    const std::vector<uint8_t> object = object_file_bytes(*make_rich_object());
    // Game models become objects. The importer brings an object's surfaces only, so the
    // exporter has no geometry to write from it; what a detail model gives is the exporter's
    // business too: each kind comes out of the batch as it comes out of a single convert.
    const expected ogf_outcome = single_outcome(dir, "a.ogf", static_ogf(2, 0, "prop\\probe"));
    const expected skinned_outcome = single_outcome(dir, "a.ogf", skinned);
    const expected dm_outcome = single_outcome(dir, "a.dm", detail_model(2, 0));
    const expected object_outcome = single_outcome(dir, "a.object", object);
    EXPECT_EQ(ogf_outcome.status, "converted");
    EXPECT_EQ(skinned_outcome.status, "converted");
    for (unsigned i = 0; i != per_kind; ++i) {
        std::string folder = "level" + std::to_string(i % 3) + "/set" + std::to_string(i % 7) + "/";
        const char* ogf_extension = i % 5 == 0 ? ".OGF" : ".ogf";
        const char* dm_extension = i % 4 == 0 ? ".Dm" : ".dm";
        const char* object_extension = i % 6 == 0 ? ".OBJECT" : ".object";
        std::string n = std::to_string(i);
        if (i % 10 == 3)
            tree.add(dir, folder + "actor" + n + ogf_extension, skinned, skinned_outcome);
        else
            tree.add(dir, folder + "static" + n + ogf_extension, static_ogf(1 + i % 4, float(i), "prop\\prop_" + n),
                     ogf_outcome);
        tree.add(dir, folder + "grass" + n + dm_extension, detail_model(1 + i % 3, float(i)), dm_outcome);
        tree.add(dir, "objects/" + folder + "thing" + n + object_extension, object, object_outcome);
    }
    // Broken files of every kind: cut at a few lengths, or nothing like a model.
    const std::vector<uint8_t> good_ogf = static_ogf(2, 0.5f, "prop\\broken");
    for (size_t keep : {0, 7, 40, 120}) {
        std::string n = std::to_string(keep);
        tree.add(dir, "broken/cut" + n + ".ogf", cut(good_ogf, keep), import_failed);
        tree.add(dir, "broken/cut_dm" + n + ".dm", cut(detail_model(2, 0), keep), import_failed);
        tree.add(dir, "broken/cut_object" + n + ".object", cut(object, keep), import_failed);
    }
    tree.add(dir, "broken/garbage.ogf", std::vector<uint8_t>(300, 0xA5), import_failed);
    // A motion alone has no skeleton to go onto.
    std::vector<uint8_t> motion;
    ASSERT_TRUE(fs::exists(samples + "/walk.skl"));
    {
        std::string text = read_text_file(samples + "/walk.skl");
        motion.assign(text.begin(), text.end());
    }
    tree.add(dir, "motions/walk.skl", motion, import_failed);
    tree.add(dir, "motions/Walk2.SKL", motion, import_failed);
    // Not for the importer.
    ASSERT_TRUE(dir.write("in/level0/readme.txt", std::string("not a model")));
    ASSERT_TRUE(dir.write("in/level0/static0.ogf.bak", good_ogf));

    tree.samples_to_compare = {"level0/set0/static0.OGF",
                               "level0/set0/grass0.Dm",
                               "level1/set1/static1.ogf",
                               "level2/set2/grass2.dm",
                               "level0/set3/actor3.ogf",
                               "level1/set5/static40.OGF",
                               "objects/level0/set0/thing0.OBJECT",
                               "objects/level1/set1/thing1.object"};
    // And a game model of every size, every 23rd file.
    for (unsigned i = 5; i < per_kind; i += 23) {
        std::string folder = "level" + std::to_string(i % 3) + "/set" + std::to_string(i % 7) + "/";
        std::string name = (i % 10 == 3 ? "actor" : "static") + std::to_string(i) + (i % 5 == 0 ? ".OGF" : ".ogf");
        tree.samples_to_compare.push_back(folder + name);
    }
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string target_of(std::string relative, const char* extension)
{
    return fs::path(relative).replace_extension(extension).string();
}

// Every regular file below a folder, by relative path.
std::set<std::string> files_below(const std::string& folder)
{
    std::set<std::string> found;
    if (!fs::exists(folder))
        return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            found.insert(fs::relative(entry.path(), folder).generic_string());
    return found;
}

class batch_convert : public program_test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.write("xray_path.ltx", std::string("$logs$ = true| false| $fs_root$| logs\\\r\n")));
    }
    nlohmann::json report(const std::string& name) { return nlohmann::json::parse(read_text_file(dir.file(name))); }
};

TEST_F(batch_convert, a_tree_converts_as_single_runs_do_and_failures_touch_nothing_else)
{
    model_tree tree;
    make_tree(dir, tree, 200);
    // A worker that hangs, and one that crashes, through a stand-in worker.
    tree.add(dir, "level0/hang_me.ogf", static_ogf(1, 0, "prop\\hang"), {"failed", "timed out after 3.5 s"});
    tree.add(dir, "level1/abort_me.ogf", static_ogf(1, 1, "prop\\abort"), {"failed", "crashed (SIGABRT)"});
    // A target of a broken input that an earlier run wrote: kept as it was.
    ASSERT_TRUE(dir.write("out/broken/cut40.object", std::string("earlier")));
    fs::last_write_time(dir.file("out/broken/cut40.object"), fs::file_time_type::clock::now() - std::chrono::hours(1));

    // The timeout leaves a sanitized worker on a loaded machine time enough for a small model.
    use_stand_in_worker("hang:hang_me;abort:abort_me");
    run_result r = brakka({"convert", "in", "-o", "out", "--jobs", "4", "--timeout", "3.5", "--report", "report.json"});
    use_real_worker();
    EXPECT_EQ(r.status, 1) << r.err;

    // The report: one record per input the importer reads, each as expected.
    nlohmann::json rep = report("report.json");
    ASSERT_EQ(rep["files"].size(), tree.files.size());
    std::set<std::string> reported;
    size_t want_converted = 0, want_failed = 0;
    for (const auto& record : rep["files"]) {
        std::string path = record["path"];
        ASSERT_TRUE(path.starts_with("in/")) << path;
        std::string relative = path.substr(3);
        reported.insert(relative);
        ASSERT_TRUE(tree.files.count(relative)) << relative;
        const expected& e = tree.files[relative];
        EXPECT_EQ(record["status"], e.status) << relative << "\n" << record.dump(2);
        EXPECT_EQ(record["output"], "out/" + target_of(relative, ".object")) << relative;
        // A sanitizer report in a worker would pass for the file's own failure.
        EXPECT_EQ(record.dump().find("Sanitizer"), std::string::npos) << record.dump(2);
        EXPECT_EQ(record.dump().find("runtime error"), std::string::npos) << record.dump(2);
        if (e.status == "failed") {
            EXPECT_EQ(record["reason"], e.reason) << relative;
            ASSERT_TRUE(record["messages"].is_array());
            // The message lines name the target, never the name the worker wrote.
            for (const auto& line : record["messages"])
                EXPECT_EQ(line.get<std::string>().find("~batch"), std::string::npos) << line;
        }
    }
    for (const auto& [relative, e] : tree.files)
        (e.status == "converted" ? want_converted : want_failed) += 1;
    EXPECT_EQ(rep["converted"], want_converted);
    EXPECT_EQ(rep["failed"], want_failed);
    EXPECT_EQ(rep["skipped"], 0);
    // A broken file's message lines carry the loader's reason.
    for (const auto& record : rep["files"])
        if (record["path"] == "in/broken/garbage.ogf") {
            EXPECT_NE(record["messages"].dump().find("chunk 0x0001 is missing"), std::string::npos) << record.dump(2);
        }

    // The output tree holds the converted targets, the earlier file, and nothing else.
    std::set<std::string> want_outputs = {"broken/cut40.object"};
    for (const auto& [relative, e] : tree.files)
        if (e.status == "converted")
            want_outputs.insert(target_of(relative, ".object"));
    EXPECT_EQ(files_below(dir.file("out")), want_outputs);
    EXPECT_EQ(read_text_file(dir.file("out/broken/cut40.object")), "earlier");

    // The summary counts the failures by reason.
    EXPECT_NE(r.err.find(std::to_string(want_converted) + " converted, 0 skipped"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 timed out after 3.5 s"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 crashed (SIGABRT)"), std::string::npos) << r.err;
    // Not a terminal: one line per finished file.
    EXPECT_NE(r.err.find("] converted in/level0/set0/static0.OGF -> "), std::string::npos) << r.err;

    // Byte for byte what a single convert writes, and loading; or the same failure, in the same
    // words but for the target's name.
    std::map<std::string, nlohmann::json> records;
    for (const auto& record : rep["files"])
        records[record["path"].get<std::string>().substr(3)] = record;
    for (const std::string& relative : tree.samples_to_compare) {
        SCOPED_TRACE(relative);
        ASSERT_EQ(tree.files.count(relative), 1u);
        std::string target = target_of(relative, ".object");
        if (tree.files[relative].status == "converted") {
            ASSERT_EQ(brakka({"convert", "in/" + relative, "-o", "single.object"}).status, 0);
            EXPECT_EQ(dir.read("out/" + target), dir.read("single.object"));
            fs::remove(dir.file("single.object"));
            xr_object object;
            EXPECT_TRUE(object.load_object(dir.file("out/" + target).c_str()));
        } else {
            run_result single = brakka({"convert", dir.file("in/" + relative), "-o", dir.file("out/" + target)});
            EXPECT_EQ(single.status, 1);
            EXPECT_FALSE(dir.exists("out/" + target));
            std::vector<std::string> lines;
            for (size_t at = 0, end; (end = single.err.find('\n', at)) != std::string::npos; at = end + 1)
                lines.push_back(single.err.substr(at, end - at));
            EXPECT_EQ(records[relative]["messages"], nlohmann::json(lines));
        }
    }

    // A second run converts nothing; the failures fail again. Leaving them out, nothing fails.
    use_stand_in_worker("hang:hang_me;abort:abort_me");
    r = brakka({"convert", "in", "-o", "out", "--jobs", "4", "--timeout", "3.5", "--report", "again.json"});
    use_real_worker();
    EXPECT_EQ(r.status, 1) << r.err;
    rep = report("again.json");
    EXPECT_EQ(rep["converted"], 0);
    EXPECT_EQ(rep["failed"], want_failed);
    EXPECT_EQ(rep["skipped"], want_converted);
    r = brakka({"convert", "in", "-o", "out", "--include", "*.ogf", "--exclude", "broken/*", "--report", "ogf.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    rep = report("ogf.json");
    EXPECT_EQ(rep["converted"], 2);  // the hung and the crashed file, now without the hook
    EXPECT_EQ(rep["failed"], 0);

    // An input changed since: only it is converted again; --force converts what is included.
    fs::last_write_time(dir.file("in/level2/set2/static2.ogf"),
                        fs::file_time_type::clock::now() + std::chrono::hours(1));
    r = brakka({"convert", "in", "-o", "out", "--include", "level2/*.ogf", "--report", "changed.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    rep = report("changed.json");
    EXPECT_EQ(rep["converted"], 1);
    for (const auto& record : rep["files"])
        EXPECT_EQ(record["status"], record["path"] == "in/level2/set2/static2.ogf" ? "converted" : "skipped")
            << record["path"];
    r = brakka({"convert", "in", "-o", "out", "--force", "--include", "LEVEL1/SET1/*.ogf", "--report", "forced.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    rep = report("forced.json");
    size_t in_set = 0;
    for (const auto& [relative, e] : tree.files)
        in_set += relative.starts_with("level1/set1/") && lower(fs::path(relative).extension().string()) == ".ogf";
    EXPECT_EQ(rep["converted"], in_set);
    EXPECT_EQ(rep["files"].size(), in_set);
}

TEST_F(batch_convert, documents_are_what_import_writes)
{
    ASSERT_TRUE(dir.write("in/a/one.ogf", static_ogf(2, 0, "prop\\one")));
    ASSERT_TRUE(dir.write("in/a/b/two.DM", detail_model(2, 1)));
    ASSERT_TRUE(dir.write("in/three.object", object_file_bytes(*make_rich_object())));
    ASSERT_TRUE(dir.write("loose.ogf", sample_ogf4_skinned()));
    // Inputs of several folders and files; the lone motion fails as it fails alone.
    std::string text = read_text_file(samples + "/walk.skl");
    ASSERT_TRUE(dir.write("walk.skl", text));
    run_result r = brakka(
        {"convert", "in", "loose.ogf", "walk.skl", "-o", "docs/", "--to", "glb", "--no", "--report", "report.json"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(files_below(dir.file("docs")),
              (std::set<std::string>{"a/one.glb", "a/b/two.glb", "three.glb", "loose.glb"}));
    nlohmann::json rep = report("report.json");
    EXPECT_EQ(rep["converted"], 4);
    EXPECT_EQ(rep["failed"], 1);
    for (const auto& [input, output] :
         std::vector<std::pair<std::string, std::string>>{{"in/a/one.ogf", "a/one.glb"},
                                                          {"in/a/b/two.DM", "a/b/two.glb"},
                                                          {"in/three.object", "three.glb"},
                                                          {"loose.ogf", "loose.glb"}}) {
        SCOPED_TRACE(input);
        run_result single = brakka({"import", input, "-o", "single.glb", "--no"});
        ASSERT_EQ(single.status, 0) << single.err;
        EXPECT_EQ(dir.read("docs/" + output), dir.read("single.glb"));
    }
}

// One worker converts a run of files, a start per run rather than per file; a worker that
// crashes or hangs in the middle of its run is reported against the file it was on, and a fresh
// worker goes on with the rest.
TEST_F(batch_convert, workers_convert_runs_and_a_crash_or_hang_costs_only_its_file)
{
    const unsigned count = 12;
    for (unsigned i = 0; i != count; ++i)
        ASSERT_TRUE(dir.write("in/m" + std::to_string(10 + i) + ".ogf",
                              static_ogf(1 + i % 3, float(i), "prop\\r" + std::to_string(i))));
    // In the order of the files: a crash after four files, a hang after four more, a broken file.
    ASSERT_TRUE(dir.write("in/m13_abort_me.ogf", static_ogf(1, 0, "prop\\abort")));
    ASSERT_TRUE(dir.write("in/m17_hang_me.ogf", static_ogf(1, 0, "prop\\hang")));
    ASSERT_TRUE(dir.write("in/m19_broken.ogf", std::vector<uint8_t>(50, 0x11)));
    const std::string pids = dir.file("pids.txt");
    use_stand_in_worker("pid:" + pids + ";hang:hang_me;abort:abort_me");
    run_result r = brakka({"convert", "in", "-o", "out", "--jobs", "1", "--timeout", "3", "--report", "report.json"});
    use_real_worker();
    EXPECT_EQ(r.status, 1) << r.err;

    nlohmann::json rep = report("report.json");
    EXPECT_EQ(rep["converted"], count);
    EXPECT_EQ(rep["failed"], 3);
    std::map<std::string, std::string> reasons;
    for (const auto& record : rep["files"])
        if (record["status"] == "failed")
            reasons[record["path"]] = record["reason"];
    EXPECT_EQ(reasons, (std::map<std::string, std::string>{{"in/m13_abort_me.ogf", "crashed (SIGABRT)"},
                                                           {"in/m17_hang_me.ogf", "timed out after 3 s"},
                                                           {"in/m19_broken.ogf", "import failed"}}));
    // The hung file's words are its own, not those of the files its worker converted before.
    for (const auto& record : rep["files"]) {
        if (record["path"] != "in/m17_hang_me.ogf")
            continue;
        for (unsigned i = 0; i != count; ++i)
            EXPECT_EQ(record["messages"].dump().find("m" + std::to_string(10 + i) + ".ogf"), std::string::npos)
                << record;
    }

    // Every file of the batch was started in a worker (a file that failed in a run once more,
    // alone); the workers: the first run (cut by the crash), the crash alone, the run after it
    // (cut by the hang), the run after the hang, and the broken file alone.
    std::ifstream in(pids);
    std::vector<std::string> started;
    for (std::string line; std::getline(in, line);)
        started.push_back(line);
    EXPECT_EQ(started.size(), count + 3 + 2);
    EXPECT_EQ(std::set<std::string>(started.begin(), started.end()).size(), 5u);
    for (unsigned i : {0u, 5u, 11u}) {
        std::string name = "m" + std::to_string(10 + i);
        ASSERT_EQ(brakka({"convert", "in/" + name + ".ogf", "-o", "single.object"}).status, 0);
        EXPECT_EQ(dir.read("out/" + name + ".object"), dir.read("single.object")) << name;
        fs::remove(dir.file("single.object"));
    }
}

// Converted files are put in place in groups, while their worker goes on: a worker killed in
// the middle of a save, right after the files of its run that it reported converted, costs only
// the file it was on (absent, no part of it anywhere), and every file before it is whole.
TEST_F(batch_convert, a_worker_killed_while_writing_costs_only_its_file)
{
    const unsigned count = 8;
    for (unsigned i = 0; i != count; ++i)
        ASSERT_TRUE(dir.write("in/m" + std::to_string(10 + i) + ".ogf",
                              static_ogf(1 + i % 3, float(i), "prop\\k" + std::to_string(i))));
    // After five files of the run (m10 ... m14).
    ASSERT_TRUE(dir.write("in/m14_killed_writing.ogf", static_ogf(2, 0, "prop\\killed")));
    use_stand_in_worker("killed_writing:killed_writing");
    run_result r = brakka({"convert", "in", "-o", "out", "--jobs", "1", "--report", "report.json"});
    use_real_worker();
    EXPECT_EQ(r.status, 1) << r.err;

    nlohmann::json rep = report("report.json");
    EXPECT_EQ(rep["converted"], count);
    EXPECT_EQ(rep["failed"], 1);
    std::set<std::string> expected_targets;
    for (const auto& record : rep["files"]) {
        if (record["path"] == "in/m14_killed_writing.ogf")
            EXPECT_EQ(record["reason"], "killed by SIGKILL") << record;
        else
            EXPECT_EQ(record["status"], "converted") << record;
    }
    for (unsigned i = 0; i != count; ++i)
        expected_targets.insert("m" + std::to_string(10 + i) + ".object");
    EXPECT_EQ(files_below(dir.file("out")), expected_targets);
    for (unsigned i = 0; i != count; ++i) {
        std::string name = "m" + std::to_string(10 + i);
        ASSERT_EQ(brakka({"convert", "in/" + name + ".ogf", "-o", "single.object"}).status, 0);
        EXPECT_EQ(dir.read("out/" + name + ".object"), dir.read("single.object")) << name;
        fs::remove(dir.file("single.object"));
    }
}

// The workers take the path the batch was given: a detail model converts on the library's
// model, and through the host it fails as it fails alone there (the host model has no normals
// for it), each target as its single conversion writes it.
TEST_F(batch_convert, the_workers_take_the_library_path_unless_the_host_is_asked_for)
{
    ASSERT_TRUE(dir.write("in/grass.dm", detail_model(2, 0)));
    ASSERT_TRUE(dir.write("in/box.ogf", static_ogf(1, 0, "prop\\box")));
    run_result r = brakka({"convert", "in", "-o", "lib", "--report", "lib.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(report("lib.json")["converted"], 2);
    r = brakka({"convert", "in", "-o", "host", "--through-host", "--report", "host.json"});
    EXPECT_EQ(r.status, 1) << r.err;
    nlohmann::json rep = report("host.json");
    EXPECT_EQ(rep["converted"], 1);
    EXPECT_EQ(rep["failed"], 1);
    EXPECT_EQ(files_below(dir.file("host")), (std::set<std::string>{"box.object"}));
    for (const bool host : {false, true}) {
        for (const char* name : {"grass", "box"}) {
            const std::string input = std::string("in/") + name + (name[0] == 'g' ? ".dm" : ".ogf");
            const std::string target = std::string(host ? "host/" : "lib/") + name + ".object";
            SCOPED_TRACE(target);
            std::vector<std::string> args = {"convert", input, "-o", "single.object", "--yes"};
            if (host)
                args.push_back("--through-host");
            run_result single = brakka(args);
            EXPECT_EQ(single.status == 0, dir.exists(target)) << single.err;
            if (single.status == 0) {
                EXPECT_EQ(dir.read(target), dir.read("single.object"));
            }
        }
    }
}

TEST_F(batch_convert, targets_and_options_that_cannot_work_are_refused)
{
    ASSERT_TRUE(dir.write("in/twin.ogf", static_ogf(1, 0, "prop\\a")));
    ASSERT_TRUE(dir.write("in/twin.OGF", static_ogf(1, 1, "prop\\b")));
    // Two inputs with one target: the first in order keeps it.
    run_result r = brakka({"convert", "in", "missing_folder", "-o", "out", "--report", "report.json"});
    EXPECT_EQ(r.status, 1) << r.err;
    nlohmann::json rep = report("report.json");
    ASSERT_EQ(rep["files"].size(), 3u);
    EXPECT_EQ(rep["files"][0]["path"], "in/twin.OGF");
    EXPECT_EQ(rep["files"][0]["status"], "converted");
    EXPECT_EQ(rep["files"][1]["path"], "in/twin.ogf");
    EXPECT_EQ(rep["files"][1]["reason"], "same target as another input");
    EXPECT_EQ(rep["files"][2]["reason"], "no such file or folder");
    EXPECT_EQ(files_below(dir.file("out")), (std::set<std::string>{"twin.object"}));

    // An output folder inside the input folder is not read again as input.
    for (const char* name : {"first.json", "second.json"}) {
        r = brakka({"convert", "in", "-o", "in/converted", "--report", name});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(report(name)["files"].size(), 2u) << r.err;
    }
    EXPECT_EQ(report("second.json")["skipped"], 1);

    // The batch's options on a single conversion; --format on a batch.
    r = brakka({"convert", "in/twin.ogf", "-o", "twin.object", "--jobs", "2"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--jobs: only for a folder conversion"), std::string::npos) << r.err;
    r = brakka({"convert", "in", "-o", "out", "--format", "skl"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--to object|glb"), std::string::npos) << r.err;
    // An output folder that cannot be made.
    ASSERT_TRUE(dir.write("file", std::string("x")));
    r = brakka({"convert", "in", "-o", "file/out"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot make the output folder"), std::string::npos) << r.err;
}

// Inputs whose names differ only in case get targets of their own, and two workers writing at
// once never take each other's names in the platform layer's case-insensitive lookup.
TEST_F(batch_convert, names_that_differ_only_in_case_all_come_out_under_parallel_workers)
{
    ASSERT_TRUE(dir.write("in/ACTOR.OGF", static_ogf(2, 0, "prop\\upper")));
    ASSERT_TRUE(dir.write("in/actor.ogf", static_ogf(3, 1, "prop\\lower")));
    std::map<std::string, std::vector<uint8_t>> singles;
    for (const char* name : {"ACTOR.OGF", "actor.ogf"}) {
        run_result single = brakka({"convert", std::string("in/") + name, "-o", "single.object", "--yes"});
        ASSERT_EQ(single.status, 0) << single.err;
        singles[target_of(name, ".object")] = dir.read("single.object");
    }
    ASSERT_NE(singles["ACTOR.object"], singles["actor.object"]);
    // The race lost a target in most runs: a dozen catches it.
    for (int run = 0; run != 12; ++run) {
        SCOPED_TRACE(run);
        fs::remove_all(dir.file("out"));
        run_result r = brakka({"convert", "in", "-o", "out", "--jobs", "2"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(files_below(dir.file("out")), (std::set<std::string>{"ACTOR.object", "actor.object"}));
        for (const auto& [name, bytes] : singles)
            EXPECT_EQ(dir.read("out/" + name), bytes) << name;
    }
}

// A process id that names no process: Linux hands out none above 2^22, so unlike the id of a
// child that has ended it cannot be taken by a new process while the test runs.
constexpr const char* no_process = "8388608";

// What killed runs staged is never input to a later run, and a run clears it from the folders it
// writes; what a live run stages stays.
TEST_F(batch_convert, a_killed_runs_staging_is_not_input_and_is_cleared)
{
    const std::string dead = no_process;
    const std::string live = std::to_string(getpid());
    const std::vector<uint8_t> model = static_ogf(1, 0, "prop\\a");
    ASSERT_TRUE(dir.write("in/sub/a.ogf", model));
    const std::vector<std::string> litter = {
        "out/.brakka-staging-" + dead + "/0.object", "out/sub/.brakka-staging-" + dead + "/3.object",
        "out/sub/a.~batch" + dead + ".object", "out/sub/a.object.~" + dead + "-0.tmp",
        "out/sub/b.glb.~" + dead + "-1.tmp"};
    const std::vector<std::string> kept = {"out/sub/.brakka-staging-" + live + "/1.object",
                                           "out/sub/a.~batch" + live + ".object", "out/sub/c.object.~0.tmp",
                                           "out/sub/mine.~batchx.object"};
    for (const std::string& name : litter)
        ASSERT_TRUE(dir.write(name, model));
    for (const std::string& name : kept)
        ASSERT_TRUE(dir.write(name, model));

    // A batch over the output folder itself reads none of the staged names (the old names
    // beside the targets it does read, and fails on them: they hold a game model).
    run_result r = brakka({"convert", "out", "-o", "again", "--report", "again.json"});
    const nlohmann::json again = report("again.json");
    EXPECT_EQ(again["files"].size(), 3u) << r.err;
    for (const auto& record : again["files"]) {
        const std::string path = record["path"];
        EXPECT_EQ(path.find(".brakka-staging-"), std::string::npos) << path;
    }

    r = brakka({"convert", "in", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& name : litter)
        EXPECT_FALSE(fs::exists(dir.file(name))) << name;
    EXPECT_FALSE(fs::exists(dir.file("out/.brakka-staging-" + dead)));
    for (const std::string& name : kept)
        EXPECT_TRUE(fs::exists(dir.file(name))) << name;
    // Nothing of this run's staging is left, and the target is whole.
    for (const std::string& name : files_below(dir.file("out")))
        EXPECT_TRUE(name == "sub/a.object" || std::find(kept.begin(), kept.end(), "out/" + name) != kept.end()) << name;
    xr_object object;
    EXPECT_TRUE(object.load_object(dir.file("out/sub/a.object").c_str()));
}

// Starts the program with standard error on a pipe; returns its process id.
pid_t start_program(const std::vector<std::string>& args, int& err_fd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    err_fd = fds[0];
    return pid;
}

TEST_F(batch_convert, an_interrupted_batch_leaves_only_whole_targets_and_resumes)
{
    const unsigned count = 160;
    for (unsigned i = 0; i != count; ++i)
        ASSERT_TRUE(dir.write("in/part" + std::to_string(i / 40) + "/m" + std::to_string(1000 + i) + ".ogf",
                              static_ogf(1 + i % 5, float(i), "prop\\p" + std::to_string(i))));
    // A worker that is running (hanging) when the interruption comes.
    ASSERT_TRUE(dir.write("in/part0/a_hang_me.ogf", static_ogf(1, 0, "prop\\hang")));
    std::vector<std::string> args = {"--root", dir.path(),      "convert", dir.file("in"),
                                     "-o",     dir.file("out"), "--jobs",  "3"};

    use_stand_in_worker("hang:hang_me");
    int err_fd = -1;
    pid_t pid = start_program(args, err_fd);
    use_real_worker();
    ASSERT_GT(pid, 0);
    // Interrupt once a third of the files are done.
    std::string err;
    size_t done = 0;
    char buffer[4096];
    while (done < count / 3) {
        ssize_t got = read(err_fd, buffer, sizeof(buffer));
        if (got <= 0)
            break;
        err.append(buffer, size_t(got));
        done = 0;
        for (size_t at = err.find("] converted "); at != std::string::npos; at = err.find("] converted ", at + 1))
            ++done;
    }
    ASSERT_EQ(kill(pid, SIGINT), 0);
    for (ssize_t got; (got = read(err_fd, buffer, sizeof(buffer))) > 0;)
        err.append(buffer, size_t(got));
    close(err_fd);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_NE(err.find("not started (interrupted; run again to go on)"), std::string::npos) << err;
    EXPECT_NE(err.find("interrupted"), std::string::npos) << err;

    // Only whole targets, each of which loads; no stray file.
    std::set<std::string> first = files_below(dir.file("out"));
    EXPECT_GE(first.size(), count / 3);
    EXPECT_LT(first.size(), count);
    for (const std::string& name : first) {
        ASSERT_EQ(fs::path(name).extension(), ".object") << name;
        ASSERT_EQ(name.find('~'), std::string::npos) << name;
        xr_object object;
        EXPECT_TRUE(object.load_object(dir.file("out/" + name).c_str())) << name;
    }

    // The rerun converts the rest, and only the rest.
    run_result r = brakka({"convert", "in", "-o", "out", "--jobs", "3", "--report", "report.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    nlohmann::json rep = report("report.json");
    EXPECT_EQ(rep["skipped"], first.size());
    EXPECT_EQ(rep["converted"], count + 1 - first.size());
    EXPECT_EQ(files_below(dir.file("out")).size(), count + 1);
    run_result single = brakka({"convert", "in/part3/m1159.ogf", "-o", "single.object"});
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(dir.read("out/part3/m1159.object"), dir.read("single.object"));
}

}  // namespace

namespace {

// On a terminal the progress is one line, redrawn, with the rate and the time left; failures
// still get their own lines.
TEST_F(batch_convert, a_terminal_sees_one_progress_line)
{
    for (unsigned i = 0; i != 30; ++i)
        ASSERT_TRUE(dir.write("in/m" + std::to_string(i) + ".ogf", static_ogf(2, float(i), "prop\\p")));
    ASSERT_TRUE(dir.write("in/broken.ogf", std::vector<uint8_t>(100, 0x5A)));
    std::vector<std::string> args = {program, "--root",        dir.path(), "convert", dir.file("in"),
                                     "-o",    dir.file("out"), "--jobs",   "2"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    std::string seen;
    char buffer[4096];
    for (ssize_t got; (got = read(terminal, buffer, sizeof(buffer))) > 0;)
        seen.append(buffer, size_t(got));
    close(terminal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << seen;
    EXPECT_NE(seen.find("\r\033[Kbrakka: 31/31 files, 1 failed"), std::string::npos) << seen;
    EXPECT_NE(seen.find(" files/s, "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" left"), std::string::npos) << seen;
    EXPECT_NE(seen.find("failed " + dir.file("in/broken.ogf") + ": import failed"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("] converted "), std::string::npos) << seen;
    EXPECT_NE(seen.find("30 converted, 0 skipped (up to date), 1 failed"), std::string::npos) << seen;
}

}  // namespace
