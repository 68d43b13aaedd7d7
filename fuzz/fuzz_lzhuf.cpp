// LZHUF decompression of arbitrary payloads under a load scope. The plain reference decoder
// must agree on whether a payload decodes and on the bytes; whatever decodes is packed again by
// the test compressor and must decode back to the same bytes.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "fuzz.h"
#include "lzhuf_compressor.h"
#include "lzhuf_reference.h"
#include "xr_log.h"
#include "xr_lzhuf.h"

namespace {

using namespace brakka;

// The decoder hands its buffer back as a raw pointer that is released with free, so the smart
// pointers here need this deleter in place of delete.
struct c_free {
    void operator()(u8* p) const { std::free(p); }
};

// Returns false when a check fails inside the load scope. The pointer starts null, so a decode
// that stops before setting it leaves nothing to free.
bool unpack(const u8* data, size_t size, std::unique_ptr<u8, c_free>& out, size_t& out_size)
{
    u8* p = nullptr;
    out_size = 0;
    bool ok = xr_guarded_load([&] {
        xr_lzhuf::decompress(p, out_size, data, size);
        return true;
    });
    // Ownership is taken before the result is looked at, so a buffer left by a failed decode is
    // freed too.
    out.reset(p);
    return ok;
}

}  // namespace

void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds)
{
    // A fixed seed gives the same corpus on every run.
    std::mt19937 rng(1);
    const std::string text = "bip01_pelvis bip01_spine\r\nbip01_spine1 bip01_neck bip01_head\r\n";
    std::vector<u8> mixed;
    for (int i = 0; i != 20; ++i)
        mixed.insert(mixed.end(), text.begin(), text.end());
    for (int i = 0; i != 600; ++i)
        mixed.push_back(u8(rng() & 0x0F));
    // The mix is 20 x 62 bytes of repeated text, 600 bytes in 0 to 15 and 300 zeros, 2140 in all.
    mixed.insert(mixed.end(), 300, 0);

    seeds.push_back(lzhuf_compress(nullptr, 0));
    seeds.push_back(lzhuf_compress("A", 1));
    seeds.push_back(lzhuf_compress(text.data(), text.size()));
    seeds.push_back(lzhuf_compress(std::vector<u8>(200, ' ')));
    seeds.push_back(lzhuf_compress(mixed));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<u8, c_free> out;
    size_t out_size = 0;
    bool ok = unpack(data, size, out, out_size);
    lzhuf_reference_result expected = lzhuf_reference_decode(data, size);
    if (ok != expected.ok)
        __builtin_trap();
    // The size test guards memcmp, since an empty result may have a null pointer.
    if (ok && (expected.bytes.size() != out_size ||
               (out_size != 0 && std::memcmp(out.get(), expected.bytes.data(), out_size) != 0)))
        __builtin_trap();
    if (!ok)
        return 0;
    std::vector<u8> packed = lzhuf_compress(out.get(), out_size);
    std::unique_ptr<u8, c_free> again;
    size_t again_size = 0;
    if (!unpack(packed.data(), packed.size(), again, again_size) || again_size != out_size ||
        (out_size != 0 && std::memcmp(out.get(), again.get(), out_size) != 0))
        __builtin_trap();
    return 0;
}
