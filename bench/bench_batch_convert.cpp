// Converting a folder of game models with `brakka convert DIR -o OUT`: files per second with one
// worker and with one worker per core, and the speed-up, measured in the same run on the same
// tree of 2,000 static models of 1,000 to 20,000 triangles. The goal is a speed-up of at least
// 0.7 x the number of cores on an idle machine; the load average is printed with the figures,
// since other work on the machine takes cores from the batch. The disk's floor is printed too:
// the time that writing files of the outputs' sizes with one writer per core and syncing them
// takes alone, which a batch that puts its targets on the disk can hardly beat.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "chunk_builder.h"
#include "ogf_fixtures.h"
#include "run_program.h"
#include "temp_dir.h"
#include "xr_geom_buf.h"
#include "xr_ogf.h"
#include "xr_ogf_v4.h"

using namespace brakka;
namespace fs = std::filesystem;

namespace {

constexpr unsigned file_count = 2000;

// The program beside this benchmark.
std::string program_path()
{
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / "brakka").string();
}

unsigned cores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    return unsigned(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

double load_average()
{
    std::ifstream in("/proc/loadavg");
    double one = -1;
    in >> one;
    return one;
}

// A grid of n x n squares (2 n² triangles) with its own texture and place.
std::vector<uint8_t> model_file(unsigned n, unsigned index)
{
    std::vector<ogf_vertex> vertices = grid_vertices(n, 0);
    for (ogf_vertex& v : vertices)
        v.pos[1] += float(index);
    chunk_builder file;
    file.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain));
    file.chunk(ogf4_chunk_texture, ogf_texture_payload("prop\\prop_" + std::to_string(index % 50), "models\\model"));
    file.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(vf_static, vertices));
    file.chunk(ogf4_chunk_indices, ogf4_indices_payload(grid_indices(n)));
    return file.bytes();
}

// The tree: 2,000 models in 20 folders, triangle counts spread evenly over 1,000 ... 20,000.
size_t make_tree(const temp_dir& dir)
{
    size_t triangles = 0;
    for (unsigned i = 0; i != file_count; ++i) {
        // n from 23 (1,058 triangles) to 100 (20,000), in a scattered order.
        unsigned n = 23 + (i * 37) % 78;
        triangles += 2 * size_t(n) * n;
        std::string name = "in/folder" + std::to_string(i % 20) + "/model" + std::to_string(i) + ".ogf";
        if (!dir.write(name, model_file(n, i)))
            std::abort();
    }
    if (!dir.write("xray_path.ltx", std::string("$logs$ = true| false| $fs_root$| logs\\\r\n")))
        std::abort();
    return triangles;
}

// Converts the whole tree into a fresh folder of its own (a folder an earlier run wrote would
// have every file skipped as up to date) and checks that every file was converted.
double convert_all(const temp_dir& dir, const std::string& out, unsigned jobs)
{
    if (fs::exists(dir.file(out)))
        std::abort();
    auto start = std::chrono::steady_clock::now();
    run_result r = run_program(
        program_path(), {"--root", dir.path(), "convert", "in", "-o", out, "--jobs", std::to_string(jobs)}, dir.path());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r.status != 0) {
        std::fprintf(stderr, "the batch failed (exit status %d):\n%s\n", r.status, r.err.c_str());
        std::abort();
    }
    std::string converted = "brakka: " + std::to_string(file_count) + " converted, 0 skipped";
    if (r.err.find(converted) == std::string::npos) {
        std::fprintf(stderr, "the batch did not convert every file:\n%s\n", r.err.c_str());
        std::abort();
    }
    return seconds;
}

// Writes files of the sizes of the files below `outputs` into a fresh folder with `writers`
// threads, each file's writing to the disk started as it is written, then syncs the file
// system: the seconds that takes.
double disk_floor(const temp_dir& dir, const std::string& outputs, unsigned writers)
{
    std::vector<size_t> sizes;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir.file(outputs)))
        if (e.is_regular_file())
            sizes.push_back(size_t(e.file_size()));
    const std::string folder = dir.file("floor");
    fs::create_directories(folder);
    ::sync();
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t != writers; ++t) {
        threads.emplace_back([&, t] {
            std::vector<char> bytes;
            for (size_t i = t; i < sizes.size(); i += writers) {
                bytes.assign(sizes[i], char(i));
                std::string name = folder + "/" + std::to_string(i);
                int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
                    std::abort();
                // As a worker does with what it stages: the disk starts on it at once.
                ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
                ::close(fd);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0)
        std::abort();
    ::close(fd);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove_all(folder);
    return seconds;
}

void batch_convert_speed_up(benchmark::State& state)
{
    temp_dir dir;
    size_t triangles = make_tree(dir);
    unsigned all = cores();
    double load_before = load_average();
    double one = 0, every = 0;
    for (auto _ : state) {
        one = convert_all(dir, "out_one_job", 1);
        every = convert_all(dir, "out_all_cores", all);
        state.SetIterationTime(one + every);
    }
    double floor = disk_floor(dir, "out_all_cores", all);
    double load_after = load_average();
    double speed_up = one / every;
    state.counters["cores"] = all;
    state.counters["files"] = file_count;
    state.counters["triangles"] = double(triangles);
    state.counters["files_per_s_jobs1"] = file_count / one;
    state.counters["files_per_s_all_cores"] = file_count / every;
    state.counters["speed_up"] = speed_up;
    state.counters["goal_speed_up"] = 0.7 * all;
    state.counters["disk_floor_s"] = floor;
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = load_after;
    std::printf("cores %u, load average %.2f before, %.2f after\n"
                "--jobs 1: %.1f files/s (%.1f s); --jobs %u: %.1f files/s (%.1f s)\n"
                "speed-up %.2f; goal %.2f (0.7 x cores, on an idle machine): %s\n"
                "disk floor: the outputs' sizes written by %u threads and synced alone take %.2f s, "
                "so --jobs %u can hardly beat a speed-up of %.2f here\n",
                all, load_before, load_after, file_count / one, one, all, file_count / every, every, speed_up,
                0.7 * all, speed_up >= 0.7 * all ? "met" : "not met", all, floor, all, one / floor);
}

BENCHMARK(batch_convert_speed_up)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
