// Kernel tables of the DNG row unpacking and packing and of the two CRCs
// against their scalar twins at every processor level.
#include "core/base/crc32c.h"
#include "core/container/dng/dng_unpack_internal.h"
#include "core/container/lirvo/dng_pack_internal.h"
#include "core/container/zip/zip_crc32_internal.h"
#include "tests/kernels/kernel_harness.h"

namespace {

TEST(kernels, DngUnpackRows)
{
    const auto tabs = vxk::tables<DngUnpackDsp>(dng_unpack_dsp_init);
    const DngUnpackDsp &ref = tabs[0].table;
    std::mt19937 rng(3);
    std::vector<std::string> checked;
    const size_t W = 16;  // samples per vector step
    for (const auto &lt : tabs) {
        bool any = false;
        for (unsigned bits = 1; bits <= 16; bits++)
            for (int be = 0; be < 2; be++) {
                const DngUnpackRowFn fn = lt.table.row[bits][be], scalar = ref.row[bits][be];
                if (fn == scalar)
                    continue;
                any = true;
                const std::string entry = "row " + std::to_string(bits) + " bits" + (be ? " big-endian" : "");
                for (size_t width : vxk::lengths(W, 1037))
                    for (size_t off = 0; off < 2 * W; off++)
                        for (const char *kind : vxk::FILLS) {
                            vxk::Where w{"dng_unpack", entry, lt.level.name, kind, width, off};
                            const size_t row_bytes = (width * bits + 7) / 8;
                            vxk::Input<uint8_t> in(vxk::fill(vxk::BYTE_EDGES, kind, row_bytes, off, rng), off);
                            vxk::Guarded<uint16_t> got(width, off % W), want(width, 0);
                            fn(in.data(), row_bytes, got.data(), width);
                            scalar(in.data(), row_bytes, want.data(), width);
                            if (!vxk::guards(w, got) || !vxk::same(w, "sample", got.data(), want.data(), width))
                                return;
                        }
            }
        if (any)
            checked.push_back(lt.level.name);
    }
    vxk::log_levels("dng_unpack", checked);
}

// Samples around a depth's clamp point and the 16-bit range ends.
std::vector<uint16_t> pack_edges(unsigned bits)
{
    const uint32_t max = (1u << bits) - 1;
    std::vector<uint16_t> v = {0, 1, 2, (uint16_t)(max >> 1), (uint16_t)((max >> 1) + 1), (uint16_t)(max - 1),
                               (uint16_t)max};
    if (bits < 16)
        for (uint32_t x : {max + 1, max + 2, 0x7FFFu, 0x8000u, 0xFFFEu})
            v.push_back((uint16_t)x);
    v.push_back(0xFFFF);
    return v;
}

TEST(kernels, DngPackRows)
{
    const auto tabs = vxk::tables<DngPackDsp>(dng_pack_dsp_init);
    const DngPackDsp &ref = tabs[0].table;
    std::mt19937 rng(5);
    std::vector<std::string> checked;
    const size_t W = 16;
    for (const auto &lt : tabs) {
        bool any = false;
        for (unsigned bits = 8; bits <= 16; bits++) {
            const DngPackRowFn fn = lt.table.row[bits], scalar = ref.row[bits];
            if (fn == scalar)
                continue;
            any = true;
            const std::vector<uint16_t> edges = pack_edges(bits);
            const std::string entry = "row " + std::to_string(bits) + " bits";
            for (size_t width : vxk::lengths(W, 1037))
                for (size_t off = 0; off < W; off++)
                    for (const char *kind : vxk::FILLS) {
                        vxk::Where w{"dng_pack", entry, lt.level.name, kind, width, off};
                        const size_t out_bytes = (width * bits + 7) / 8;
                        vxk::Input<uint16_t> in(vxk::fill(edges, kind, width, off, rng), off);
                        vxk::Guarded<uint8_t> got(out_bytes, off), want(out_bytes, 0);
                        const uint64_t c_got = fn(in.data(), (int)width, got.data());
                        const uint64_t c_want = scalar(in.data(), (int)width, want.data());
                        if (!vxk::guards(w, got) || !vxk::same(w, "byte", got.data(), want.data(), out_bytes) ||
                            !vxk::same(w, "clamped count", &c_got, &c_want, 1))
                            return;
                    }
        }
        if (any)
            checked.push_back(lt.level.name);
    }
    vxk::log_levels("dng_pack", checked);
}

// One CRC kernel against the scalar one: every length at start offsets
// 0..offsets-1, every fill, each start value. False after the first mismatch
// (reported).
template <class CrcFn>
bool same_crc(const char *module, const char *entry, const char *level, CrcFn fn, CrcFn ref,
              const std::vector<size_t> &ns, size_t offsets, std::initializer_list<uint32_t> starts, std::mt19937 &rng)
{
    for (size_t n : ns)
        for (size_t off = 0; off < offsets; off++)
            for (const char *kind : vxk::FILLS)
                for (uint32_t crc : starts) {
                    vxk::Where w{module, entry, level, std::string(kind) + " crc " + std::to_string(crc), n, off};
                    vxk::Input<uint8_t> in(vxk::fill(vxk::BYTE_EDGES, kind, n, off, rng), off);
                    const uint32_t got = fn(crc, in.data(), n), want = ref(crc, in.data(), n);
                    if (!vxk::same(w, "crc", &got, &want, 1))
                        return false;
                }
    return true;
}

TEST(kernels, ZipCrc32)
{
    const auto tabs = vxk::tables<ZipCrc32Dsp>(zip_crc32_dsp_init);
    const ZipCrc32Dsp &ref = tabs[0].table;
    std::mt19937 rng(9);
    std::vector<std::string> checked;
    // The kernel folds 256 bytes a step from ZIP_CRC32_VPCLMUL_MIN_BYTES on:
    // every length up to two steps and one more, then a long one; offsets
    // across a cache line.
    const size_t W = ZIP_CRC32_VPCLMUL_MIN_BYTES;
    const std::vector<size_t> ns = vxk::lengths(W, 65536 + 17);
    for (const auto &lt : tabs) {
        if (lt.table.crc32 == ref.crc32)
            continue;
        checked.push_back(lt.level.name);
        if (!same_crc("zip_crc32", "crc32", lt.level.name, lt.table.crc32, ref.crc32, ns, 64, {0u, 0xFFFFFFFFu, 0x1234567u},
                      rng))
            return;
    }
    vxk::log_levels("zip_crc32", checked);
}

TEST(kernels, Crc32c)
{
    const auto tabs = vxk::tables<Crc32cDsp>(crc32c_dsp_init);
    const Crc32cDsp &ref = tabs[0].table;
    std::mt19937 rng(13);
    std::vector<std::string> checked;
    // Words of 8 bytes, three streams of 256 bytes, three of 8192: the
    // lengths around each change of step.
    std::vector<size_t> ns = vxk::lengths(8, 100003);
    for (size_t edge : {768, 1536, 24576, 49152})
        for (size_t d : {edge - 1, edge, edge + 1, edge + 8})
            ns.push_back(d);
    for (const auto &lt : tabs) {
        if (lt.table.update == ref.update)
            continue;
        checked.push_back(lt.level.name);
        if (!same_crc("crc32c", "update", lt.level.name, lt.table.update, ref.update, ns, 8, {0u, 0xFFFFFFFFu}, rng))
            return;
    }
    vxk::log_levels("crc32c", checked);
}

}  // namespace
