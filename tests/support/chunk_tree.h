// A chunked file as a tree of chunks, for tests that break one chunk and write the file again
// with every size around it consistent, so that each reader meets its own data cut short rather
// than broken framing.
//
// Which chunks hold chunks is the file format's to say: the rule gets the ids from the top of the
// file down to the chunk in question. Compressed chunks (bit 31 of the id) always stay leaves,
// since their bytes are the packed stream.
//
//     chunk_container_rule rule = [](const std::vector<uint32_t>& path) { return path.size() == 1; };
//     each_chunk_cut(file, rule, [&](const std::vector<uint8_t>& variant, size_t length) { ... });
//
// A file whose framing does not hold (a broken fixture) throws std::invalid_argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace brakka {

struct chunk_node {
    uint32_t id = 0;
    bool container = false;
    std::vector<uint8_t> payload;  // leaves only
    std::vector<chunk_node> children;
};

using chunk_container_rule = std::function<bool(const std::vector<uint32_t>& path)>;

std::vector<chunk_node> read_chunk_tree(const std::vector<uint8_t>& file, const chunk_container_rule& is_container);
// The chunks written back, containers from their children.
std::vector<uint8_t> chunk_tree_bytes(const std::vector<chunk_node>& tree);

// The payload of every chunk, depth first, cut at every length shorter than it; visit gets the
// whole file so changed and the length of the cut.
void each_chunk_cut(const std::vector<uint8_t>& file, const chunk_container_rule& is_container,
                    const std::function<void(const std::vector<uint8_t>& variant, size_t length)>& visit);

}  // namespace brakka
