// .lirvo test-clip writer: the named presets of a clip spec.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/base/crc32c.h"
#include "core/container/lirvo/lirvo_chunk.h"
#include "platform/vx_file.h"
#include "tools/mklirvo/lirvo_frames.h"
#include "tools/mklirvo/lirvo_writer.h"
#include "tools/mklirvo/lirvo_writer_internal.h"

// ---------------------------------------------------------------------------
// Presets

const char *const LW_PRESETS[] = {"clean",     "cut",     "noindex", "chainonly", "foreign",  "overlap",  "loopchain",
                                  "dupheader", "v2",      "incompat", "part1",    "notlast",  "dupframe", "backwards",
                                  "meta",      "blobs",   "sound",   "gyro",      "tables",   "big",      "frames",
                                  "tags",      nullptr};

// Builds the field list that clean_spec and the "blobs" preset store as the payload of a kind 6
// blob. The areas are fixed at 64 x 32 with a 2-pixel inset, whatever the clip's size.
// lw_set_full_area finds field 4225 by key and by its exact 20 bytes, so changing that length here
// would make it skip the blob without an error.
std::vector<u8> lw_module_fields(const std::string &name, u8 cfa)
{
    LwFieldList f;
    f.add_text(4103, name);
    u8 c[4] = {cfa, 0, 0, 0};
    f.add(4224, c, 4);
    u8 arr[20];
    // Three groups: the active area 0, 0, 64, 32, then the crop 2, 2, 62, 30, then two zeros. The
    // cast to u16 at the store keeps the bit pattern of a signed value.
    const i16 v[10] = {0, 0, 64, 32, 2, 2, 62, 30, 0, 0};
    for (int i = 0; i < 10; i++)
        vx_put_le16(arr + 2 * i, (u16)v[i]);
    f.add(4225, arr, 20);
    u8 lv[20];
    vx_put_le32(lv, 4000);
    for (int i = 0; i < 4; i++)
        vx_put_le32(lv + 4 + 4 * i, 256);
    f.add(4226, lv, 20);
    return f.bytes;
}

// Makes the active area and the crop both equal the whole frame, in the header and in each kind 6
// blob, so that the two places agree. It reads s->frame and edits the blobs present at the call,
// so the frame size and the blob list have to be final first.
void lw_set_full_area(LwClipSpec *s)
{
    const i16 area[4] = {0, 0, (i16)s->frame.width, (i16)s->frame.height};
    memcpy(s->hdr.active, area, sizeof area);
    memcpy(s->hdr.crop, area, sizeof area);
    // A module's arrays: the active area, then the crop, then two zeros.
    u8 arrays[20] = {};
    // The index i & 3 runs through the area twice: entries 0 to 3 are the active area and 4 to 7
    // the crop. That fills 16 of the 20 bytes, and the initialiser leaves the last four zero.
    for (int i = 0; i < 8; i++)
        vx_put_le16(arrays + 2 * i, (u16)area[i & 3]);
    for (LwBlobSpec &b : s->blobs) {
        if (b.kind != 6)
            continue;
        // The payload is copied into a temporary list so that set can walk it. It overwrites in
        // place and never changes the size. A blob without a 20-byte field 4225 keeps its payload
        // as it was.
        LwFieldList f;
        f.bytes = b.payload;
        if (f.set(4225, arrays, sizeof arrays))
            b.payload = f.bytes;
    }
}

// The base that lw_preset starts from. The assignment of a fresh LwClipSpec drops whatever the
// caller had set, so a preset only has to state its differences, and caller changes have to come
// after lw_preset.
static void clean_spec(LwClipSpec *s)
{
    *s = LwClipSpec();
    s->frame = lw_default_frame_head();
    LwHeader &h = s->hdr;
    h.sensor_w = 64;
    h.sensor_h = 32;
    h.white = 1023;
    for (auto &b : h.black)
        b = 64;
    h.active[2] = 64;
    h.active[3] = 32;
    h.crop[2] = 64;
    h.crop[3] = 32;
    h.wall_ns = 1765000000000000000ull;
    h.tz_minutes = 60;
    LwFieldList &f = s->header_fields;
    f.add_text(4097, "vxtest");
    f.add_text(4098, "writer");
    f.add_text(4105, "A001");
    u8 tc[8] = {0};
    vx_put_le32(tc, 90000);
    tc[4] = 30;
    f.add(4176, tc, 8);
    u8 raw[4] = {10, 0, 0, 0};
    f.add(4109, raw, 4);
    LwTableSpec t;
    t.id = 5;
    // 256 values in steps of 4 end at 1020, so top is set separately to 1023, the header's white
    // level, and is not simply the last value.
    for (int i = 0; i < 256; i++)
        t.values.push_back((u16)(i * 4));
    t.top = 1023;
    s->tables.push_back(t);
    LwBlobSpec mod;
    mod.kind = 6;
    mod.id = 1;
    mod.payload = lw_module_fields("cam0", 1);
    s->blobs.push_back(mod);
    s->audio = true;
    s->gyro_every = 4;
}

// Everything a frame's DNG description reads; the values are chosen so
// that the tags can be worked out by hand (the checks list them).
static void tags_spec(LwClipSpec *s)
{
    s->frames = 4;
    s->frame.width = 128;
    // The slices have to cover the height: 4 slices of 16 rows make the 64 rows. The sensor size
    // and both areas below are changed with it, because clean_spec left them at 64 x 32.
    s->frame.height = 64;
    s->frame.rows = 16;
    s->frame.slices = 4;
    s->coded = true;
    s->coding.bits = 12;
    s->audio = false;
    s->gyro_every = 0;
    s->blobs.clear();  // no camera module: the header's data stand
    LwHeader &h = s->hdr;
    h.sensor_w = 128;
    h.sensor_h = 64;
    h.cfa = 0;
    const i16 active[4] = {0, 0, 128, 64}, crop[4] = {4, 2, 124, 62};
    memcpy(h.active, active, sizeof active);
    memcpy(h.crop, crop, sizeof crop);
    h.white = 4095;
    for (auto &b : h.black)
        b = 256;
    h.start_ns = s->t0_ns;
    h.wall_ns = 1700000000123456789ull;  // 2023-11-14 22:13:20.123456789 UTC
    h.tz_minutes = -330;
    h.rotation = 90;

    LwFieldList &f = s->header_fields;
    // Replaces the list instead of adding to it. add never looks for an existing key, so keys such
    // as 4097 would otherwise appear twice, once with the values from clean_spec.
    f = LwFieldList();
    f.add_text(4097, "VXMake");
    f.add_text(4098, "VX-1");
    f.add_text(4101, "vxrec 1.0");
    f.add_text(4104, "VX VX-1");
    f.add_text(4105, "A001");
    f.add_text(4107, "VX Lens 26mm");
    const u8 raw[4] = {12, 0, 0, 0};
    f.add(4109, raw, 4);
    // Matrices in ten-thousandths: colour matrices, forward matrices,
    // calibrations (identity).
    const i32 m[6][9] = {{7500, -2500, -625, -5000, 13750, 1250, -625, 2500, 5625},
                         {8125, -3125, -1250, -4375, 12500, 1875, -1250, 1875, 6250},
                         {6250, 2500, 1250, 2500, 7500, 0, 0, 625, 7500},
                         {5625, 3125, 1250, 1875, 8125, 0, 625, 0, 6875},
                         {10000, 0, 0, 0, 10000, 0, 0, 0, 10000},
                         {10000, 0, 0, 0, 10000, 0, 0, 0, 10000}};
    for (int k = 0; k < 6; k++) {
        u8 b[72];
        for (int i = 0; i < 9; i++) {
            // Each matrix element is a pair of 32-bit words, numerator then denominator, so nine
            // elements take 72 bytes. The first, 7500 over 10000, is 0.75; a negative numerator is
            // stored in two's complement. The six matrices get the keys 4112 to 4117 in array
            // order.
            vx_put_le32(b + 8 * i, (u32)m[k][i]);
            vx_put_le32(b + 8 * i + 4, 10000);
        }
        f.add((u16)(4112 + k), b, 72);
    }
    const u8 illum[4] = {21, 0, 17, 0};
    f.add(4118, illum, 4);
    u8 tc[8] = {0};
    vx_put_le32(tc, 108000);  // 01:00:00:00 at 30 frames per second
    tc[5] = 1;                // source: time of day
    f.add(4176, tc, 8);

    // Per-frame items.
    s->meta_builtin = false;
    s->meta_key_every = 1;
    LwFieldList &p = s->meta_fields;
    // Scratch space shared by the items below. add copies the bytes, so b can be overwritten as
    // soon as it returns. The largest use is item 31 with 36 bytes, which fits the 40.
    u8 b[40];
    vx_put_le64(b, 10000000);  // 1/100 s
    p.add(1, b, 8);
    vx_put_le32(b, 400);
    p.add(3, b, 4);
    vx_put_le32(b, 200);  // BaselineExposure 1
    p.add(4, b, 4);
    vx_put_le32(b, 4095);
    p.add(6, b, 4);
    const float wb[4] = {2.0f, 1.0f, 1.0f, 1.5f};
    p.add(8, wb, 16);
    const double noise[8] = {1e-5, 2e-6, 2e-5, 3e-6, 3e-5, 4e-6, 4e-5, 5e-6};
    p.add(10, noise, 64);
    const float focal = 4.5f, aperture = 1.8f, bias = 0.5f;
    p.add(14, &focal, 4);
    p.add(15, &aperture, 4);
    const float intr[5] = {100, 64, 32, 0, 0}, dist[5] = {0.05f, -0.01f, 0, 0.001f, -0.001f};
    p.add(17, intr, 20);
    p.add(18, dist, 20);
    const u8 modes[8] = {1, 1, 0, 0, 0, 0, 0, 0};
    p.add(21, modes, 8);
    vx_put_le32(b, 1);
    p.add(22, b, 4);
    p.add(28, &bias, 4);
    const double gps[3] = {48.8583, -2.2945, 35.5};
    // 36 bytes in all: three doubles at 0, a 64-bit millisecond count at 24 and four zero bytes at
    // 32. The memset matters because b still holds bytes of earlier items.
    memcpy(b, gps, 24);
    vx_put_le64(b + 24, 1700000000000ull);
    memset(b + 32, 0, 4);
    p.add(31, b, 36);

    // Shading map: 5 x 4 points of (red, green by red, green by blue, blue).
    LwBlobSpec sh;
    sh.kind = 1;
    sh.id = 1;
    // The size is 8 bytes of head plus 20 points of four 4-byte gains, 328 in total. Only the two
    // dimensions are written into the head; its other four bytes stay zero.
    sh.payload.assign(8 + 16 * 20, 0);
    vx_put_le16(sh.payload.data(), 5);
    vx_put_le16(sh.payload.data() + 2, 4);
    for (int k = 0; k < 20; k++)
        for (int c = 0; c < 4; c++) {
            // The steps are sixteenths and eighths, so each gain is exact as a float and can be
            // compared without a tolerance. The first is 1.0 and the last, at k = 19 and c = 3, is
            // 1 + 0.375 + 1.1875 = 2.5625.
            const float g = 1.0f + 0.125f * (float)c + 0.0625f * (float)k;
            memcpy(sh.payload.data() + 8 + 16 * k + 4 * c, &g, 4);
        }
    s->blobs.push_back(sh);
}

// Fills s with the clean clip and then applies the differences of the named preset. An unknown,
// empty or null name gives -1, but s has been reset by then. A new preset needs a branch here and
// its name in LW_PRESETS, since nothing ties the two together.
int lw_preset(const char *name, LwClipSpec *s)
{
    std::string n = name ? name : "";
    clean_spec(s);
    if (n == "clean") {
    } else if (n == "cut") {
        s->frames = 40;
        LwDamage d;
        d.kind = LW_DAMAGE_CUT;
        d.frame = 24;
        s->damage.push_back(d);
    } else if (n == "noindex") {
        // This turns off all three: the periodic index, the end index and the trailer. "chainonly"
        // leaves index_every at its default, so only the periodic index remains there.
        s->index_every = 0;
        s->end_index = false;
        s->trailer = false;
    } else if (n == "chainonly") {
        s->end_index = false;
        s->trailer = false;
    } else if (n == "foreign") {
        LwDamage d;
        d.kind = LW_DAMAGE_FOREIGN;
        d.count = 6;
        s->damage.push_back(d);
    } else if (n == "overlap") {
        s->end_index = false;
        s->trailer = false;
        s->index_every = 8;
        s->index_overlap = true;
    } else if (n == "loopchain") {
        s->end_index = false;
        s->trailer = false;
        s->index_every = 8;
        s->index_loop = 2;
    } else if (n == "dupheader") {
        s->header_flags = 1;
        LwExtraHeader x;
        // The extra header has the same fixed part as the first one and differs in its fields: it
        // holds only 4105, with "B002" where the first has "A001". That value tells which of the
        // two headers was used.
        x.fixed = s->hdr;
        LwFieldList f;
        f.add_text(4105, "B002");
        x.fields = f.bytes;
        s->more_headers.push_back(x);
    } else if (n == "v2") {
        s->hdr.version = 2;
    } else if (n == "incompat") {
        s->hdr.incompat = 0x4;
    } else if (n == "part1") {
        s->hdr.part = 1;
    } else if (n == "notlast") {
        s->trailer_flags = 2;
    } else if (n == "dupframe") {
        s->dup_frames = {5};
    } else if (n == "backwards") {
        s->backwards_frames = {6};
    } else if (n == "meta") {
        s->meta_key_every = 4;
        s->meta_first_delta = true;
        s->meta_delete_at = {2};
        s->meta_missing_base_at = {6};
    } else if (n == "blobs") {
        auto mod = [&](u32 id, const std::string &nm, u64 ts) {
            LwBlobSpec b;
            b.kind = 6;
            b.id = id;
            b.payload = lw_module_fields(nm, (u8)(id & 3));
            b.ts = ts;
            s->blobs.push_back(b);
        };
        // Names of 63 and 64 characters are the longest that fits a 64-byte buffer with its
        // terminating zero and the shortest that does not. These modules are added after "cam0"
        // with id 1 from clean_spec, which is what makes the third one a duplicate.
        mod(2, std::string(63, 'm'), 0);
        mod(3, std::string(64, 'n'), 0);
        mod(1, "dup-of-1", 0);  // a second blob of kind 6 with id 1
        LwBlobSpec e1;
        e1.kind = 7;
        e1.id = 10;
        e1.payload = {1, 2, 3};
        e1.ts = s->t0_ns + 1000;
        // A copy of e1, so both blobs have the same kind and the same timestamp; only id and
        // payload tell them apart.
        LwBlobSpec e2 = e1;
        e2.id = 11;
        e2.payload = {4, 5, 6};
        s->blobs.push_back(e1);
        s->blobs.push_back(e2);
        LwBlobSpec ih;
        ih.kind = 8;
        ih.id = 1;
        ih.payload = {9, 8, 7, 6, 5};
        ih.in_head = true;
        s->blobs.push_back(ih);
        // One byte more than 1 MiB.
        s->preview_bytes.assign(0x100001, 0xAB);
    } else if (n == "sound") {
        s->frames = 30;
        s->audio_chunk_frames = 1024;
        s->audio_gap_at = 3;
        s->audio_other_rate_at = 5;
        s->audio_short_at = 7;
        s->audio_swap = {10};  // sequence 10 starts after sequence 11
    } else if (n == "gyro") {
        s->gyro_every = 2;
        s->gyro_type2_at = 1;
        s->gyro_size24_at = 2;
        s->gyro_overcount_at = 3;
        s->gyro_size40_at = 4;
    } else if (n == "tables") {
        s->tables.clear();
        LwTableSpec t0;
        t0.id = 0;
        for (int i = 0; i < 512; i++)
            t0.values.push_back((u16)(i * 2));
        t0.top = 1023;
        LwTableSpec t1 = t0;
        t1.id = 1;
        t1.flags = 1;
        LwTableSpec t1b = t0;
        t1b.id = 1;
        // A second table with id 1 but half the length: its 256 values end at 510, while t1 runs
        // on to 1022. Unlike t1 it does not have flags set to 1.
        t1b.values.assign(t0.values.begin(), t0.values.begin() + 256);
        LwTableSpec t2;
        t2.id = 2;
        for (int i = 0; i < 100; i++)
            t2.values.push_back((u16)(i * 10));
        // The count is deliberately different from the 100 values held. lw_table_chunk writes any
        // count that is not negative as given, without comparing it to the list.
        t2.count = 300;
        t2.top = 999;
        s->tables = {t0, t1, t1b, t2};
        s->frame.mode = 1;
        s->frame.table_id = 1;
        // Frames cycle through the tables: a bit-depth map over table 0,
        // conditional means over tables 1 and 2, and two ids without a VXRL
        // (synthesised: a variance-stabilising and a logarithmic quantiser).
        auto ft = [](u32 id, float a, float b, float c, float d, u16 white, u16 top) {
            LwFrameTable t;
            t.table_id = id;
            t.a = a;
            t.b = b;
            t.c = c;
            t.d = d;
            t.white_point = white;
            t.table_top = top;
            return t;
        };
        s->frame_tables = {ft(0, 0, 0, 1023, -8, 0, 0), ft(1, 16, 0.002f, 0.1f, 1, 500, 0),
                           ft(2, 8, 0.01f, 0.25f, 1, 0, 0), ft(7, 16, 0.02f, 0.5f, 1, 1000, 1023),
                           ft(8, 0, 1, 4095, -8, 0, 0)};
    } else if (n == "frames") {
        // Coded frames: Rice, gradient predictor, 12-bit mixed content.
        s->frames = 4;
        // 8 slices of 16 rows make the 128 rows, so height, rows and slices have to change
        // together.
        s->frame.width = 256;
        s->frame.height = 128;
        s->frame.rows = 16;
        s->frame.slices = 8;
        s->hdr.sensor_w = 256;
        s->hdr.sensor_h = 128;
        s->coded = true;
        s->audio = false;
        s->gyro_every = 0;
    } else if (n == "tags") {
        tags_spec(s);
    } else if (n == "big") {
        // More than 4 GiB of file, almost all of it holes: 72 frames of
        // four 16 MiB hole slices.
        s->frames = 72;
        s->slice_bytes = 16u << 20;
        s->slice_fill = LW_SLICES_HOLE;
        s->audio = false;
        s->gyro_every = 0;
    } else {
        return -1;
    }
    return 0;
}

