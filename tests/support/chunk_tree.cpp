/*
 * Parses a chunked file into a tree, writes a tree back to bytes, and uses both to produce
 * truncated variants of a file. The caller's rule decides which chunks are split into children.
 * Sizes are not stored in the tree but worked out again on writing, so an edited node still gets
 * correct headers around it.
 */
#include "chunk_tree.h"

#include <cstring>
#include <stdexcept>

#include "chunk_builder.h"
#include "xr_reader.h"

namespace brakka {
namespace {

std::vector<chunk_node> read_level(const uint8_t* data, size_t size, std::vector<uint32_t>& path,
                                   const chunk_container_rule& is_container)
{
    std::vector<chunk_node> out;
    size_t p = 0;
    // Fewer than eight bytes cannot hold a header, so such a tail ends the level and is not kept
    // in the tree.
    while (p + 8 <= size) {
        chunk_node n;
        uint32_t length;
        std::memcpy(&n.id, data + p, 4);
        std::memcpy(&length, data + p + 4, 4);
        p += 8;
        // Compared with what is left after the header: with size 20 and p at 8, a length of 12
        // fits and 13 throws.
        if (length > size - p)
            throw std::invalid_argument("fixture framing: a chunk runs past its parent");
        path.push_back(n.id);
        // The rule sees the ids from the top level down to this chunk, its own last. It is not
        // asked about compressed chunks, whose payload stays as it is.
        n.container = (n.id & chunk_compressed) == 0 && is_container(path);
        if (n.container)
            n.children = read_level(data + p, length, path, is_container);
        else
            n.payload.assign(data + p, data + p + length);
        path.pop_back();
        out.push_back(std::move(n));
        p += length;
    }
    return out;
}

std::vector<uint8_t> payload_of(const chunk_node& n)
{
    return n.container ? chunk_tree_bytes(n.children) : n.payload;
}

void each_node(std::vector<chunk_node>& level, const std::function<void(chunk_node&)>& visit)
{
    for (chunk_node& n : level) {
        visit(n);
        // Read after the visit, so a visitor that changes the node also decides whether its
        // children are walked.
        if (n.container)
            each_node(n.children, visit);
    }
}

}  // namespace

std::vector<chunk_node> read_chunk_tree(const std::vector<uint8_t>& file, const chunk_container_rule& is_container)
{
    std::vector<uint32_t> path;
    return read_level(file.data(), file.size(), path, is_container);
}

std::vector<uint8_t> chunk_tree_bytes(const std::vector<chunk_node>& tree)
{
    chunk_builder b;
    for (const chunk_node& n : tree)
        b.chunk(n.id, payload_of(n));
    return b.bytes();
}

void each_chunk_cut(const std::vector<uint8_t>& file, const chunk_container_rule& is_container,
                    const std::function<void(const std::vector<uint8_t>& variant, size_t length)>& visit)
{
    std::vector<chunk_node> tree = read_chunk_tree(file, is_container);
    each_node(tree, [&](chunk_node& n) {
        const chunk_node original = n;
        const std::vector<uint8_t> whole = payload_of(original);
        // Stops short of the full length: a five-byte payload gives lengths 0 to 4, an empty one
        // gives no variant.
        for (size_t length = 0; length < whole.size(); ++length) {
            // A container is cut as flat bytes, so the cut may fall inside a child's header.
            n.container = false;
            n.children.clear();
            n.payload.assign(whole.begin(), whole.begin() + ptrdiff_t(length));
            visit(chunk_tree_bytes(tree), length);
        }
        // Put back before each_node() looks at the children, and so that the next chunk is cut in
        // an otherwise whole file.
        n = original;
    });
}

}  // namespace brakka
