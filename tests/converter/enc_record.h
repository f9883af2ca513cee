// Real encoder packets for the packet-sink tests and benchmark: a moving
// pattern encoded through the facade (8-bit H.264 through libx264, or Main 10
// HEVC through libx265 with VXENC_SOFTWARE_HEVC=1 set for the open), without
// B-frames, at 30000/1001, each packet copied with its time stamp and key
// flag.
#pragma once
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoders/enc_backend.h"
#include "encoders/hw_encoder.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace encrecord {

// libx265 keeps one 1,168-byte block from its encoder open that neither the
// encoder close nor its cleanup frees in these short runs; the leak checker
// is paused while libx265 records, so that only our own code is judged.
struct LibraryLeakPause {
    bool on;
    explicit LibraryLeakPause(bool pause) : on(pause)
    {
#if defined(__SANITIZE_ADDRESS__)
        if (on)
            __lsan_disable();
#endif
    }
    ~LibraryLeakPause()
    {
#if defined(__SANITIZE_ADDRESS__)
        if (on)
            __lsan_enable();
#endif
    }
};

struct Packet {
    std::vector<u8> data;
    i64 pts;
    int key;
};

// Presentation time of frame i in 100-ns units.
inline i64 t100(i64 i)
{
    return llround(1001.0 * (double)i * 1e7 / 30000.0);
}

// Encodes `frames` frames of w x h: true with every packet in *out.
inline bool record(int hevc, int w, int h, int frames, int gop, std::vector<Packet> *out)
{
    EncoderSettings s = {};
    s.codec = hevc;
    s.hevc_8bit = 0;
    s.width = w;
    s.height = h;
    s.fps_num = 30000;
    s.fps_den = 1001;
    s.quality = 70;
    s.bframes = 0;
    s.gop = gop;
    const LibraryLeakPause pause(hevc != 0);
    if (hevc)
        setenv("VXENC_SOFTWARE_HEVC", "1", 1);
    HwEncoder *enc = nullptr;
    const int rc = enc_open(&enc, &s, nullptr, 0);
    if (hevc)
        unsetenv("VXENC_SOFTWARE_HEVC");
    if (rc != 0)
        return false;
    const size_t samples = (size_t)w * h * 3 / 2, bytes = hevc ? 2 : 1;
    std::vector<u8> frame(samples * bytes);
    // Sample k of the frame: 8 bits, or P010's 10 bits in the top of 16.
    auto put = [&](size_t k, int v) {
        if (bytes == 1) {
            frame[k] = (u8)v;
        } else {
            frame[2 * k] = 0;
            frame[2 * k + 1] = (u8)v;
        }
    };
    bool ok = true;
    auto take = [&] {
        EncoderPacket p = {};
        while (enc_next_packet(enc, &p) == 1)
            out->push_back({std::vector<u8>(p.data, p.data + p.size), p.pts, p.keyframe});
    };
    for (int i = 0; i < frames && ok; i++) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                put((size_t)y * w + x, 16 + ((x + 3 * i) ^ y) % 200);
        for (size_t k = (size_t)w * h; k < samples; k++)
            put(k, 128 + i % 16);
        ok = enc_submit_frame(enc, frame.data(), t100(i)) == 0;
        take();
    }
    ok = ok && enc_finish(enc) == 0;
    take();
    enc_close(enc);
    return ok && (int)out->size() == frames;
}

// A replaying encoder in the facade's NVENC place: it hands out `count`
// packets, packet i being packets[i % size] with its own time stamp, or with
// t100(i) when `regrid` is set. One replay at a time per process.
struct Replay {
    const std::vector<Packet> *packets;
    size_t count, next;
    bool regrid;
};

inline Replay &replay_state()
{
    static Replay r;
    return r;
}

namespace replay_ops {
inline int open(void **out, const EncoderSettings *, char *, int)
{
    replay_state().next = 0;
    *out = &replay_state();
    return 0;
}
inline int probe(EncoderInfo *, int) { return 1; }
inline int gpu(void *) { return 0; }
inline int submit(void *, const u8 *, i64) { return 0; }
inline int submit_gl(void *, u32, i64) { return -1; }
inline int next(void *, EncoderPacket *out)
{
    Replay &r = replay_state();
    if (r.next >= r.count || r.packets->empty())
        return 0;
    const Packet &p = (*r.packets)[r.next % r.packets->size()];
    out->data = p.data.data();
    out->size = p.data.size();
    out->pts = r.regrid ? t100((i64)r.next) : p.pts;
    out->dts = INT64_MIN;
    out->keyframe = p.key;
    r.next++;
    return 1;
}
inline int finish(void *) { return 0; }
inline const char *text(void *) { return "replay"; }
inline void release(void *) {}
inline const EncBackendOps kOps = {"replay", open, probe, gpu, submit, submit_gl, next, finish, text, text, release};
} // namespace replay_ops

// Opens the replay of `packets` through the facade: the handle, or null.
inline HwEncoder *open_replay(int hevc, const std::vector<Packet> *packets, size_t count, bool regrid)
{
    replay_state() = Replay{packets, count, 0, regrid};
    enc_backend_set_for_test(ENC_BACKEND_NVENC, &replay_ops::kOps);
    EncoderSettings es = {};
    es.codec = hevc;
    HwEncoder *enc = nullptr;
    const int rc = enc_open(&enc, &es, nullptr, 0);
    enc_backend_set_for_test(ENC_BACKEND_NVENC, nullptr);
    return rc == 0 ? enc : nullptr;
}

} // namespace encrecord
