// What the .lirvo test-clip writer's files share. Not for other callers.
#pragma once
#include <cstring>
#include <vector>

#include "tools/mklirvo/lirvo_writer.h"

// Test bytes from a seed (splitmix64).
struct LwRng {
    u64 s;
    explicit LwRng(u64 seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    u64 next()
    {
        // splitmix64: good enough for test bytes, identical everywhere
        u64 z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    void fill(u8 *p, size_t n)
    {
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            u64 v = next();
            memcpy(p + i, &v, 8);
        }
        if (i < n) {
            u64 v = next();
            memcpy(p + i, &v, n - i);
        }
    }
};

// The chunk emitter: its file, where the next chunk goes, and every chunk
// written.
struct LwWriter {
    int fd = -1;
    u32 recording_id = 0;
    u64 offset = 0;
    u32 last_stride = 0;
    std::vector<LwChunkRec> recs;
};

// Reads n bytes at off (retrying short reads): 0, or -1.
int lw_read_exact(int fd, void *buf, u64 n, u64 off);
// The chunk's bytes up to the end of its uncovered data (holes and padding
// excluded), its stride and its record. 0 or -1 with a message.
int lw_chunk_serialise(const LwChunk &c, u32 rec_id, u32 prev_stride, std::vector<u8> *bytes, LwChunkRec *rec,
                       char *err, int errlen);
// The frame head of foreign chunks and of the presets: 64x32, 8 rows a
// slice, 4 slices, slice CRCs.
LwFrameHead lw_default_frame_head();
