// A coded frame held in memory for the slice decoder's tests: coded values
// turned into slices by the writer's encoder, and the LirvoFrame record a
// load would have made of them (slice sizes, offsets, CRCs, checks passed).
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/base/crc32c.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/raw_table.h"
#include "core/container/lirvo/slice/slice_decoder.h"
#include "tests/container/lirvo/slice/slice_diff.h"
#include "tools/mklirvo/lirvo_frames.h"

namespace vxtest {

struct MemFrame {
    LirvoFrame f{};
    std::vector<u8> payload;
    std::vector<std::vector<u8>> slices;

    MemFrame() = default;
    MemFrame(const MemFrame &) = delete;
    MemFrame &operator=(const MemFrame &) = delete;
    ~MemFrame() { lirvo_frame_free(&f); }

    // Codes values (width x height) in slices of `rows` rows. false (with a
    // test failure) when the encoder refuses.
    bool code(const LwFrameCoding &c, int width, int height, int rows, const std::vector<u16> &values, bool crcs = true)
    {
        LwFrameHead head;
        head.width = (u16)width;
        head.height = (u16)height;
        head.rows = (u16)rows;
        char err[256] = "";
        if (lw_encode_frame(c, head, values, &slices, err, sizeof err) != 0) {
            ADD_FAILURE() << err;
            return false;
        }
        lirvo_frame_free(&f);
        f.width = (u16)width;
        f.height = (u16)height;
        f.rows = (u16)rows;
        f.slices = (u16)slices.size();
        f.coder = (u8)c.coder;
        f.predictor = (u8)c.predictor;
        f.pred_threshold = (u16)c.threshold;
        f.layout = (u8)c.layout;
        f.parts = (u8)c.parts;
        f.boundary = (u16)c.boundary;
        f.crc_flag = crcs;
        assemble();
        f.decodable = 1;
        return true;
    }

    // Rebuilds the slice table and payload from `slices` (after a test
    // changed them).
    void assemble()
    {
        const size_t n = slices.size();
        free(f.slice_sizes);
        free(f.slice_offsets);
        free(f.slice_crcs);
        f.slice_sizes = (u32 *)malloc(n * sizeof(u32));
        f.slice_offsets = (u64 *)malloc(n * sizeof(u64));
        f.slice_crcs = f.crc_flag ? (u32 *)malloc(n * sizeof(u32)) : nullptr;
        payload.clear();
        const u64 base = 4096;  // file offset of the first slice
        for (size_t i = 0; i < n; i++) {
            f.slice_sizes[i] = (u32)slices[i].size();
            f.slice_offsets[i] = base + payload.size();
            if (f.slice_crcs)
                f.slice_crcs[i] = crc32c_update(0, slices[i].data(), slices[i].size());
            payload.insert(payload.end(), slices[i].begin(), slices[i].end());
        }
        f.slice_table_valid = 1;
    }

    int decode(WorkerPool *pool, std::vector<u16> *out, const u16 *reference = nullptr, std::vector<u8> *map = nullptr,
               int flags = 0, SliceStats *stats = nullptr, u64 payload_len = ~0ull)
    {
        out->assign((size_t)f.width * f.height, 0xBEEF);
        std::vector<u8> own;
        if (!map)
            map = &own;
        map->assign(f.slices, 0xEE);
        // An exact-size copy of the payload, so any read past it shows.
        const u64 len = payload_len < payload.size() ? payload_len : payload.size();
        std::vector<u8> exact(payload.begin(), payload.begin() + len);
        return vxdec_decode_frame(pool, &f, exact.data(), exact.size(), out->data(), reference, map->data(), flags,
                                  stats);
    }
};

}  // namespace vxtest
