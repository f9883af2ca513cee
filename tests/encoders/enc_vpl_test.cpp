// The oneVPL backend over its call table with replayed runtime answers: the
// rate-control fallback, parameters, surfaces and the memory copy, the
// encode loop with busy, held frames, sync waits and drain, bad runtime
// answers, the bridge's allocator; and once more on the real libvpl
// dispatcher of this machine, which finds no Intel runtime.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/develop/gpu/gl_functions.h"
#include "encoders/enc_backend.h"
#include "encoders/enc_vpl.h"
#include "encoders/vpl_api.h"
#include "encoders/vpl_bridge.h"
#include "tests/encoders/enc_test_settings.h"
#include "tests/support/gl_fixture.h"

namespace {

// What the replayed runtime answers, and what it saw.
struct Replay {
    bool render_node = true;
    const char *vendor = "Intel iHD driver";
    const char *gl_vendor = nullptr;
    // Both Query and Init look a method up here. A negative status refuses it, a positive one is a
    // warning and lets it through, so {LA_ICQ: -3} makes LA_ICQ fail in both calls while ICQ and
    // CQP still succeed.
    std::map<int, mfxStatus> init_status; // by rate-control method; absent: success
    bool refuse_video_memory = false;     // Init refuses every method with video memory
    // Travels through an mfxU16, so -1 reaches the encoder as 65535.
    int suggested = 3;
    // Given back by GetVideoParam. The encoder counts 1000 bytes to the KB, so 10 becomes a
    // MaxLength of 10000 when the multiplier is 1 and the frame itself is not larger.
    mfxU16 buffer_kb = 10;
    // One entry is used up per encode call. An entry of MFX_ERR_NONE lets that call go on to the
    // simulated encode, any other value is returned at once and the frame is not taken.
    std::deque<mfxStatus> encode_script;  // answers before the simulated ones
    // One entry is used up per sync call and returned as it stands. The packet stays pending, so a
    // later sync on the same point can still complete it.
    std::deque<mfxStatus> sync_script;
    bool hold_all = false;                // every frame is kept (MORE_DATA) and its surface locked
    // With 2, frames 0 and 1 answer MORE_DATA and frame 2 releases frame 0. The queue then stays
    // two deep until calls without a surface empty it.
    int hold_first = 0;                   // the first frames kept for reordering
    // Numbers count the frames taken in the current session, from 0, and not the calls: a busy
    // answer does not use one up.
    std::vector<int> idr_frames{0};
    mfxU32 out_offset = 0;                // where the runtime writes in the bitstream
    mfxU32 overrun = 0;                   // bytes claimed past the buffer's end
    bool widen = false;                   // MaxLength rewritten to cover one byte more than the buffer
    bool move_data = false;               // Data pointed at memory of the runtime's own
    bool grow = false;                    // MaxLength grown by 4096 with each packet, kept inside the buffer
    // seen
    std::vector<mfxVideoParam> inits;
    // Copied from the last Init that succeeded. Its ExtParam pointer belongs to the caller of Init
    // and may be stale later, so nothing should follow it from here.
    mfxVideoParam last_init{};
    mfxU16 lookahead = 0;
    int sleeps = 0, syncs = 0, encodes = 0;
    mfxU32 max_length = 0;
    std::vector<mfxU32> max_lengths; // per encode call
    std::vector<std::vector<uint8_t>> frames_seen; // rows copied, per frame, as the runtime reads them
    int guard_damage = 0;
    // The live count goes up and down, the created count only grows, so surface ids are not reused
    // within a test and can be predicted: the first is 100.
    int va_surfaces_live = 0, va_created = 0;
    int sessions_live = 0;
    // Set and cleared by the display's initialize and terminate calls; the surface calls compare
    // against it to catch a wrong teardown order.
    bool va_up = false;
    int after_terminate = 0; // surface calls on a terminated display
};

// The call table holds plain functions without a user pointer, so they reach the running test's
// Replay through this global. It is valid between SetUp and TearDown.
Replay *g;
// Only its address is used, as a non-null handle for loader, config, session and display alike.
int g_token_base;

// A frame the runtime has taken and not finished. The pts is copied when the frame is taken, and n
// is the number that idr_frames is compared with.
struct Held {
    mfxFrameSurface1 *surf;
    mfxU64 pts;
    int n;
};
// Frames leave in the order they came, so packets have rising pts even when B-frames are asked
// for.
std::deque<Held> g_fifo;
// Filled by r_encode and emptied by r_sync. The bitstream is kept by pointer, so the encoder's
// record must stay in place until its sync has completed.
std::map<mfxSyncPoint, std::pair<mfxBitstream *, Held>> g_pending;
// Sync points start at 1 because 0 would be a null handle. They keep counting across sessions, so
// a point from a closed session does not match a new one.
int g_next_sync = 1, g_frame_no;

mfxLoader r_load() { return (mfxLoader)&g_token_base; }
mfxConfig r_create_config(mfxLoader) { return (mfxConfig)&g_token_base; }
mfxStatus r_filter(mfxConfig, const mfxU8 *, mfxVariant) { return MFX_ERR_NONE; }
mfxStatus r_create_session(mfxLoader, mfxU32, mfxSession *s)
{
    // The live count must be back at 0 in TearDown, which catches a session left open on an error
    // path.
    g->sessions_live++;
    *s = (mfxSession)&g_token_base;
    // The queues are shared by all sessions. Without this, frames left by a failed or unfinished
    // encoder would come out of the next one, with pointers to surfaces that are gone.
    g_fifo.clear();
    g_pending.clear();
    g_frame_no = 0;
    return MFX_ERR_NONE;
}
void r_unload(mfxLoader) {}
mfxStatus r_close(mfxSession)
{
    g->sessions_live--;
    return MFX_ERR_NONE;
}
// The two flags together are 0x402, the number the description test expects to read back.
mfxStatus r_query_impl(mfxSession, mfxIMPL *i)
{
    *i = MFX_IMPL_HARDWARE | MFX_IMPL_VIA_VAAPI;
    return MFX_ERR_NONE;
}
mfxStatus r_query_version(mfxSession, mfxVersion *v)
{
    v->Major = 2;
    v->Minor = 9;
    return MFX_ERR_NONE;
}
mfxStatus r_set_handle(mfxSession, mfxHandleType t, mfxHDL h)
{
    // Refuses a null display or another handle type, so a session that was not given the VA
    // display properly fails here.
    return t == MFX_HANDLE_VA_DISPLAY && h ? MFX_ERR_NONE : MFX_ERR_INVALID_HANDLE;
}
mfxStatus r_set_allocator(mfxSession, mfxFrameAllocator *a) { return a ? MFX_ERR_NONE : MFX_ERR_NULL_PTR; }

mfxStatus r_query(mfxSession, mfxVideoParam *in, mfxVideoParam *out)
{
    // Uses the same table as Init, so the two calls agree on which methods are supported.
    auto it = g->init_status.find(in->mfx.RateControlMethod);
    mfxStatus st = it == g->init_status.end() ? MFX_ERR_NONE : it->second;
    if (st < 0) {
        // A refusal clears the codec id and leaves the rest of the output alone. If the caller
        // passes one struct as input and output, its codec id is lost too and must be set again
        // before the next try.
        out->mfx.CodecId = 0;
        return st;
    }
    *out = *in;
    return st;
}

mfxStatus r_io_surf(mfxSession, mfxVideoParam *, mfxFrameAllocRequest *r)
{
    // The cast keeps the low 16 bits: 1000 stays 1000, -1 becomes 65535.
    r->NumFrameSuggested = (mfxU16)g->suggested;
    return MFX_ERR_NONE;
}

mfxStatus r_init(mfxSession, mfxVideoParam *p)
{
    // Recorded before any refusal, so inits holds the attempts in order while last_init holds the
    // accepted one.
    g->inits.push_back(*p);
    // Checked before the rate control, so with this switch on each method fails until the encoder
    // changes to system memory.
    if (g->refuse_video_memory && p->IOPattern == MFX_IOPATTERN_IN_VIDEO_MEMORY)
        return MFX_ERR_UNSUPPORTED;
    auto it = g->init_status.find(p->mfx.RateControlMethod);
    mfxStatus st = it == g->init_status.end() ? MFX_ERR_NONE : it->second;
    if (st >= 0) {
        g->last_init = *p;
        // Reset first, so a look-ahead depth from an earlier Init does not pass for this one's.
        // The buffers are read now, while the caller's pointers are surely alive.
        g->lookahead = 0;
        for (int i = 0; i < p->NumExtParam; i++)
            if (p->ExtParam[i]->BufferId == MFX_EXTBUFF_CODING_OPTION2)
                g->lookahead = ((mfxExtCodingOption2 *)p->ExtParam[i])->LookAheadDepth;
    }
    return st;
}

mfxStatus r_get_param(mfxSession, mfxVideoParam *p)
{
    // The caller's own buffer list is saved and put back, because last_init carries the pointers
    // of the earlier Init call, which may no longer exist.
    mfxExtBuffer **ext = p->ExtParam;
    mfxU16 n = p->NumExtParam;
    *p = g->last_init;
    p->ExtParam = ext;
    p->NumExtParam = n;
    // Overrides whatever the encoder asked for, so the packet buffer size is decided by the test.
    p->mfx.BufferSizeInKB = g->buffer_kb;
    return MFX_ERR_NONE;
}

// Reads the frame the way the runtime would: the visible rows from the
// planes, and checks the padding rows below them were left alone.
void see_frame(mfxFrameSurface1 *s)
{
    const mfxFrameInfo &f = s->Info;
    // The pitch comes in two 16-bit halves: 1920 is high 0 and low 1920, while 65536 would be high
    // 1 and low 0.
    size_t pitch = (size_t)s->Data.PitchHigh << 16 | s->Data.PitchLow;
    // P010 uses two bytes per sample, so a visible row of 1920 pixels is 3840 bytes.
    size_t row = (size_t)f.CropW * (f.FourCC == MFX_FOURCC_P010 ? 2 : 1);
    std::vector<uint8_t> seen;
    // Rows are joined without their pitch, which gives the same tight layout as the frame passed
    // to submit, and the two can be compared byte for byte.
    for (size_t y = 0; y < f.CropH; y++)
        seen.insert(seen.end(), s->Data.Y + y * pitch, s->Data.Y + y * pitch + row);
    // U and V are interleaved at half width each, so a chroma row has as many bytes as a luma row,
    // and there are half as many rows.
    for (size_t y = 0; y < f.CropH / 2u; y++)
        seen.insert(seen.end(), s->Data.UV + y * pitch, s->Data.UV + y * pitch + row);
    // For 1080 visible rows in a height of 1088 these are rows 1080 to 1087, over the full pitch.
    // A nonzero byte there means the copy ran past the picture.
    for (size_t y = f.CropH; y < f.Height; y++)
        for (size_t x = 0; x < pitch; x++)
            g->guard_damage += s->Data.Y[y * pitch + x] != 0;
    // The same check for chroma: rows 540 to 543 in that example.
    for (size_t y = f.CropH / 2u; y < f.Height / 2u; y++)
        for (size_t x = 0; x < pitch; x++)
            g->guard_damage += s->Data.UV[y * pitch + x] != 0;
    g->frames_seen.push_back(seen);
}

// Takes a frame into the queue, or none when draining, and gives out the oldest one as a sync
// point. The packet itself is written later by r_sync, so an encoder that reads the bitstream
// before syncing finds nothing in it.
mfxStatus r_encode(mfxSession, mfxEncodeCtrl *, mfxFrameSurface1 *s, mfxBitstream *bs, mfxSyncPoint *sync)
{
    g->encodes++;
    // Noted before the script is looked at, so calls answered with busy or an error are in
    // max_lengths too, as are the drain calls.
    g->max_length = bs->MaxLength;
    g->max_lengths.push_back(bs->MaxLength);
    // A scripted answer comes before the surface is locked or queued. After a busy answer the
    // encoder has to offer the same frame again or it is lost.
    if (!g->encode_script.empty()) {
        mfxStatus st = g->encode_script.front();
        g->encode_script.pop_front();
        if (st != MFX_ERR_NONE)
            return st;
    }
    if (s) {
        // Surfaces in video memory have no plane pointers; there is nothing to read and the frame
        // is just queued.
        if (s->Data.Y)
            see_frame(s);
        // Held until r_sync finishes the frame. The encoder must not write to a surface or hand it
        // out again while the count is above 0.
        s->Data.Locked++;
        g_fifo.push_back(Held{s, s->Data.TimeStamp, g_frame_no++});
        // The size already includes this frame: with hold_first at 2, sizes 1 and 2 are held and
        // size 3 goes on.
        if (g->hold_all || (int)g_fifo.size() <= g->hold_first)
            return MFX_ERR_MORE_DATA;
    } else if (g_fifo.empty()) {
        // No surface and nothing queued: in a drain this MORE_DATA means the end, not a request
        // for input.
        return MFX_ERR_MORE_DATA;
    }
    // Drain calls get here whatever hold_first or hold_all say, so held frames come out one per
    // call.
    Held h = g_fifo.front();
    g_fifo.pop_front();
    *sync = (mfxSyncPoint)(intptr_t)g_next_sync++;
    g_pending[*sync] = {bs, h};
    return MFX_ERR_NONE;
}

mfxStatus r_sync(mfxSession, mfxSyncPoint sp, mfxU32 wait)
{
    g->syncs++;
    // A fixed wait of 60000 ms is expected in each call, including repeats after
    // MFX_WRN_IN_EXECUTION.
    EXPECT_EQ(wait, 60000u);
    // Returned before the pending entry is touched: three MFX_WRN_IN_EXECUTION entries delay a
    // packet to the fourth sync and lose nothing.
    if (!g->sync_script.empty()) {
        mfxStatus st = g->sync_script.front();
        g->sync_script.pop_front();
        return st;
    }
    auto it = g_pending.find(sp);
    // An unknown point, or one that has already been completed, is an error, so syncing twice does
    // not go unnoticed.
    if (it == g_pending.end())
        return MFX_ERR_NULL_PTR;
    // Both values are copied out before the entry is erased, since erasing invalidates the
    // iterator.
    mfxBitstream *bs = it->second.first;
    Held h = it->second.second;
    g_pending.erase(it);
    // Static, so the pointer put in the bitstream stays valid after this call returns.
    static mfxU8 own[64];
    if (g->move_data)
        bs->Data = own;
    if (g->widen) {
        // Claims the buffer's last byte and the one after it, with a
        // MaxLength that seems to allow it.
        bs->DataOffset = bs->MaxLength - 9 + 1;
        bs->MaxLength += 4096;
        bs->DataLength = 9;
        // This path returns early and must release the surface itself, as the normal end below
        // does.
        h.surf->Data.Locked--;
        return MFX_ERR_NONE;
    }
    if (g->grow)
        bs->MaxLength += 4096;
    bs->DataOffset = g->out_offset;
    // Eight bytes of pts and one key flag. An overrun is only claimed and not written: 5000000
    // gives a length of 5000009 over nine real bytes.
    bs->DataLength = 9 + g->overrun;
    // Low byte first: pts 1000 is written as e8 03 and six zero bytes. The drain helper reads the
    // first two back.
    for (int i = 0; i < 8; i++)
        bs->Data[g->out_offset + i] = (mfxU8)(h.pts >> (8 * i));
    bool idr = false;
    for (int n : g->idr_frames)
        idr |= n == h.n;
    bs->Data[g->out_offset + 8] = idr;
    bs->TimeStamp = h.pts;
    bs->FrameType = idr ? (mfxU16)(MFX_FRAMETYPE_I | MFX_FRAMETYPE_IDR | MFX_FRAMETYPE_REF)
                        : (mfxU16)MFX_FRAMETYPE_P;
    // From here on the encoder may use the surface for another frame.
    h.surf->Data.Locked--;
    return MFX_ERR_NONE;
}

mfxStatus r_encode_close(mfxSession) { return MFX_ERR_NONE; }
// Any number that is not negative passes for an open node. It is no real descriptor, which is why
// closing it does nothing.
int r_open_node() { return g->render_node ? 1000 : -1; }
void r_close_node(int) {}
VADisplay r_display(int) { return (VADisplay)&g_token_base; }
VAStatus r_va_init(VADisplay, int *a, int *b)
{
    *a = 1;
    *b = 17;
    g->va_up = true;
    return VA_STATUS_SUCCESS;
}
VAStatus r_va_term(VADisplay)
{
    g->va_up = false;
    return VA_STATUS_SUCCESS;
}
// May be null, which ProbeRow uses to see the fallback name.
const char *r_vendor(VADisplay) { return g->vendor; }
VAStatus r_create_surfaces(VADisplay, unsigned, unsigned, unsigned, VASurfaceID *ids, unsigned n, VASurfaceAttrib *,
                           unsigned)
{
    // Counts a call made while the display is down; TearDown expects the sum to be 0.
    g->after_terminate += !g->va_up;
    for (unsigned i = 0; i < n; i++)
        ids[i] = (VASurfaceID)(100 + g->va_created++);
    g->va_surfaces_live += (int)n;
    return VA_STATUS_SUCCESS;
}
VAStatus r_destroy_surfaces(VADisplay, VASurfaceID *, int n)
{
    g->after_terminate += !g->va_up;
    g->va_surfaces_live -= n;
    return VA_STATUS_SUCCESS;
}
// Export fails each time, so the replay covers the bridge's setup and allocation but not drawing
// into a shared surface.
VAStatus r_export(VADisplay, VASurfaceID, uint32_t, uint32_t, void *) { return VA_STATUS_ERROR_UNIMPLEMENTED; }
VAStatus r_sync_surface(VADisplay, VASurfaceID) { return VA_STATUS_SUCCESS; }
const char *r_gl_vendor() { return g->gl_vendor; }
// Reported as present, so under the replay the GL vendor decides whether the bridge is refused.
bool r_dma_buf() { return true; }
// Counts without waiting, which lets NoFreeSurface go through 5000 sleeps at once.
void r_sleep(unsigned) { g->sleeps++; }

// The entries are matched by position, so they must follow the member order of VplApi. Some share
// a signature, such as r_init and r_get_param or r_close and r_encode_close, and would compile
// when swapped.
const VplApi kReplay = {r_load, r_create_config, r_filter, r_create_session, r_unload, r_close, r_query_impl,
                        r_query_version, r_set_handle, r_set_allocator, r_sync, r_query, r_io_surf, r_init,
                        r_get_param, r_encode, r_encode_close, r_open_node, r_close_node, r_display, r_va_init,
                        r_va_term, r_vendor, r_create_surfaces, r_destroy_surfaces, r_export, r_sync_surface,
                        r_gl_vendor, r_dma_buf, r_sleep};

// Puts the replay behind the encoder for one test and checks at the end that sessions and surfaces
// are all released. Each test gets a new fixture object and so a Replay with its default answers.
class enc_vpl : public ::testing::Test {
protected:
    Replay replay;
    void SetUp() override
    {
        g = &replay;
        vpl_api_set_for_test(&kReplay);
    }
    void TearDown() override
    {
        vpl_api_set_for_test(nullptr);
        // By now the test body has returned and its Opened objects have freed their encoders, so
        // anything still counted was leaked.
        EXPECT_EQ(replay.sessions_live, 0);
        EXPECT_EQ(replay.va_surfaces_live, 0);
        EXPECT_EQ(replay.after_terminate, 0) << "VA surfaces outlive their display";
        g = nullptr;
    }
};

EncoderSettings vpl_settings(int codec = 0, int rate_mode = 0) { return enc_test_settings(codec, rate_mode); }

// Owns one encoder and frees it at the end of the scope, also when open failed and enc is null. It
// must not be copied, or the encoder would be freed twice.
struct Opened {
    VplEncoder *enc = nullptr;
    int rc = 0;
    std::string err;
    ~Opened() { enc_vpl_free(enc); }
    std::string desc() const { return enc_vpl_description(enc); }
};

void open(Opened *o, const EncoderSettings &s)
{
    char err[512] = "";
    o->rc = enc_vpl_open(&o->enc, &s, err, (int)sizeof err);
    o->err = err;
}

// Builds a tight frame: luma rows, then half as many chroma rows, rounded up. At 64 x 48 in 8 bits
// that is 64 x 72 = 4608 bytes. Frame numbers shift the pattern: frame 0 starts with 1, 6, 11 and
// frame 1 with 12, 17, 22.
std::vector<uint8_t> frame(const EncoderSettings &s, int n)
{
    // Samples take two bytes for HEVC with hevc_8bit at 0; for H.264 the flag makes no difference.
    int per = s.codec == 1 && !s.hevc_8bit ? 2 : 1;
    std::vector<uint8_t> f((size_t)s.width * per * (size_t)(s.height + (s.height + 1) / 2));
    for (size_t i = 0; i < f.size(); i++)
        f[i] = (uint8_t)(1 + (i * 5 + (size_t)n * 11) % 250); // never 0: the guard rows are 0
    return f;
}

struct Picture {
    int64_t pts, dts;
    int key;
    size_t size;
};

// Takes the packets that are ready and checks each payload against its pts. It stops at any answer
// other than 1, so an error looks like an empty queue here and has to be caught by the submit and
// finish results.
std::vector<Picture> drain(VplEncoder *e)
{
    std::vector<Picture> out;
    EncoderPacket p;
    while (enc_vpl_next_packet(e, &p) == 1) {
        EXPECT_EQ(p.size, 9u);
        EXPECT_EQ((int64_t)(p.data[0] | (uint64_t)p.data[1] << 8), p.pts & 0xffff);
        out.push_back(Picture{p.pts, p.dts, p.keyframe, (size_t)p.size});
    }
    return out;
}

// The methods are tried in the order LA_ICQ, ICQ, CQP, all with the value 24 for quality 70. When
// all fail, the message carries the status of the last one: in the final case -15 from CQP, not
// the -3 of the two before it.
TEST_F(enc_vpl, QualityFallback)
{
    struct Case {
        int codec, hevc_8bit;
        std::map<int, mfxStatus> refuse;
        int rc;
        const char *text;
    } cases[] = {
        {0, 1, {}, 0, "; quality 70 (LA_ICQ 24); "},
        {0, 1, {{MFX_RATECONTROL_LA_ICQ, MFX_ERR_UNSUPPORTED}}, 0, "; quality 70 (ICQ 24); "},
        {1, 1, {{MFX_RATECONTROL_LA_ICQ, MFX_ERR_UNSUPPORTED}, {MFX_RATECONTROL_ICQ, MFX_ERR_INVALID_VIDEO_PARAM}},
         0, "; quality 70 (CQP 24); "},
        {1, 0,
         {{MFX_RATECONTROL_LA_ICQ, MFX_ERR_UNSUPPORTED}, {MFX_RATECONTROL_ICQ, MFX_ERR_UNSUPPORTED},
          {MFX_RATECONTROL_CQP, MFX_ERR_UNSUPPORTED}},
         1, "oneVPL: HEVC 10-bit encoder not initialized: -3"},
        {0, 0, {{MFX_RATECONTROL_LA_ICQ, MFX_ERR_UNSUPPORTED}, {MFX_RATECONTROL_ICQ, MFX_ERR_UNSUPPORTED},
                {MFX_RATECONTROL_CQP, MFX_ERR_INVALID_VIDEO_PARAM}},
         1, "oneVPL: H.264 8-bit encoder not initialized: -15"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        replay.init_status = c.refuse;
        // The replay lives through all cases, so the record of the case before has to go or the
        // count of three would be wrong.
        replay.inits.clear();
        EncoderSettings s = vpl_settings(c.codec);
        s.hevc_8bit = c.hevc_8bit;
        Opened o;
        open(&o, s);
        ASSERT_EQ(o.rc, c.rc) << o.err;
        if (c.rc) {
            EXPECT_EQ(o.err, c.text);
            EXPECT_EQ(replay.inits.size(), 3u);
            continue;
        }
        EXPECT_NE(o.desc().find(c.text), std::string::npos) << o.desc();
        const mfxInfoMFX &m = replay.last_init.mfx;
        EXPECT_EQ(m.TargetUsage, 4);
        EXPECT_EQ(replay.last_init.AsyncDepth, 4);
        // QPP and ICQQuality share storage in mfxInfoMFX, so the method decides which name is
        // meaningful.
        if (m.RateControlMethod == MFX_RATECONTROL_CQP)
            EXPECT_EQ(m.QPI + m.QPP + m.QPB, 3 * 24);
        else
            EXPECT_EQ(m.ICQQuality, 24);
        EXPECT_EQ(replay.lookahead, m.RateControlMethod == MFX_RATECONTROL_LA_ICQ ? 40 : 0);
    }
}

TEST_F(enc_vpl, DescriptionAndFrameParameters)
{
    EncoderSettings s = vpl_settings(1);
    s.hevc_8bit = 0;
    s.width = 1920;
    s.height = 1080;
    s.fps_num = 30000;
    // A zero denominator is taken as 1; the parameters below must show 30000/1.
    s.fps_den = 0;
    Opened o;
    open(&o, s);
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(o.desc(), "oneVPL (API 2.9, impl 0x402), Intel iHD driver, HEVC Main10; TU 4; quality 70 (LA_ICQ 24); "
                        "B 0; GOP 30; input memory (copy)");
    const mfxFrameInfo &f = replay.last_init.mfx.FrameInfo;
    EXPECT_EQ(f.FourCC, (mfxU32)MFX_FOURCC_P010);
    EXPECT_EQ(f.Shift, 1);
    EXPECT_EQ(f.BitDepthLuma, 10);
    EXPECT_EQ(f.Width, 1920);
    // The coded height is rounded up from 1080 to 1088, while the crop keeps the visible size.
    EXPECT_EQ(f.Height, 1088);
    EXPECT_EQ(f.CropW, 1920);
    EXPECT_EQ(f.CropH, 1080);
    EXPECT_EQ(f.FrameRateExtN, 30000u);
    EXPECT_EQ(f.FrameRateExtD, 1u);
    EXPECT_EQ(replay.last_init.mfx.CodecProfile, MFX_PROFILE_HEVC_MAIN10);
    // HEVC and H.264 count this field differently: 1 here and 0 in VbrAndGop both make each
    // I-frame an IDR frame.
    EXPECT_EQ(replay.last_init.mfx.IdrInterval, 1);
    EXPECT_EQ(replay.last_init.IOPattern, MFX_IOPATTERN_IN_SYSTEM_MEMORY);
}

// Rates must fit 16-bit fields, so large ones are divided by a multiplier. The expected numbers
// agree with rounding rate / 60000 up: 2000000000 gives 33334, and dividing by that gives 59998.
// The maximum is one and a half times the target, cut at 65535, so 20000 gives 30000 but 50000
// gives 65535.
TEST_F(enc_vpl, VbrAndGop)
{
    struct Case {
        int kbps, bframes, gop;
        mfxU16 mult, target, max, ref_dist;
        const char *text;
    } cases[] = {
        {100000, -1, 30, 2, 50000, 65535, 1, "; TU 4; VBR 100000 kbit/s; B 0; GOP 30;"},
        {0, -1, 30, 1, 50000, 65535, 1, "; B 0; GOP 30;"},
        {20000, 3, 30, 1, 20000, 30000, 4, "; B 3; GOP 30;"},
        {2000000000, 3, 1, 33334, 59998, 65535, 1, "; B 0; GOP 1;"},
        {8000, 2, 0, 1, 8000, 12000, 3, "; B 2; GOP 30;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EncoderSettings s = vpl_settings(0, 1);
        s.bitrate_kbps = c.kbps;
        s.bframes = c.bframes;
        s.gop = c.gop;
        Opened o;
        open(&o, s);
        ASSERT_EQ(o.rc, 0) << o.err;
        const mfxInfoMFX &m = replay.last_init.mfx;
        EXPECT_EQ(m.RateControlMethod, MFX_RATECONTROL_VBR);
        EXPECT_EQ(m.BRCParamMultiplier, c.mult);
        EXPECT_EQ(m.TargetKbps, c.target);
        EXPECT_EQ(m.MaxKbps, c.max);
        // One more than the number of B-frames: 3 gives 4. A GOP of 1 leaves no room for them, so
        // 3 asked becomes 0 and the distance 1.
        EXPECT_EQ(m.GopRefDist, c.ref_dist);
        EXPECT_EQ(m.GopOptFlag, MFX_GOP_CLOSED | MFX_GOP_STRICT);
        EXPECT_EQ(m.IdrInterval, 0);
        EXPECT_NE(o.desc().find(c.text), std::string::npos) << o.desc();
    }
}

TEST_F(enc_vpl, MemoryCopyWritesOnlyTheFrameRows)
{
    for (int hevc_8bit : {1, 0}) {
        SCOPED_TRACE(hevc_8bit);
        replay.frames_seen.clear();
        EncoderSettings s = vpl_settings(1);
        s.hevc_8bit = hevc_8bit;
        s.width = 1920;
        s.height = 1080;
        Opened o;
        open(&o, s);
        ASSERT_EQ(o.rc, 0) << o.err;
        std::vector<uint8_t> f = frame(s, 3);
        ASSERT_EQ(enc_vpl_submit_frame(o.enc, f.data(), 77), 0) << enc_vpl_last_error(o.enc);
        ASSERT_EQ(replay.frames_seen.size(), 1u);
        size_t row = 1920u * (hevc_8bit ? 1 : 2);
        EXPECT_EQ(replay.frames_seen[0].size(), row * (1080 + 540));
        // The frame is 1080 luma and 540 chroma rows, 1620 in all. Comparing inside EXPECT_TRUE
        // keeps a failure from printing millions of bytes.
        EXPECT_TRUE(replay.frames_seen[0] == std::vector<uint8_t>(f.begin(), f.begin() + (long)(row * 1620)));
        EXPECT_EQ(replay.guard_damage, 0);
    }
}

TEST_F(enc_vpl, EncodeLoopAndDrain)
{
    // Busy with nothing in flight sleeps and tries again; the first two
    // frames are kept for reordering; a sync runs on for a while.
    replay.encode_script = {MFX_WRN_DEVICE_BUSY, MFX_WRN_DEVICE_BUSY};
    replay.sync_script = {MFX_WRN_IN_EXECUTION, MFX_WRN_IN_EXECUTION, MFX_WRN_IN_EXECUTION};
    replay.hold_first = 2;
    replay.idr_frames = {0, 5};
    // Packets start at byte 3 of the buffer. An encoder that ignored DataOffset would fail the pts
    // check in drain.
    replay.out_offset = 3;
    EncoderSettings s = vpl_settings();
    Opened o;
    open(&o, s);
    ASSERT_EQ(o.rc, 0) << o.err;
    std::vector<Picture> got;
    for (int i = 0; i < 9; i++) {
        std::vector<uint8_t> f = frame(s, i);
        ASSERT_EQ(enc_vpl_submit_frame(o.enc, f.data(), 1000 + i), 0) << enc_vpl_last_error(o.enc);
        std::vector<Picture> more = drain(o.enc);
        got.insert(got.end(), more.begin(), more.end());
    }
    // One sleep per busy answer. The three MFX_WRN_IN_EXECUTION answers are repeated syncs and add
    // none.
    EXPECT_EQ(replay.sleeps, 2);
    // Two frames are still held for reordering, so the full count can be reached only after
    // finish.
    EXPECT_LT(got.size(), 9u);
    ASSERT_EQ(enc_vpl_finish(o.enc), 0) << enc_vpl_last_error(o.enc);
    std::vector<Picture> more = drain(o.enc);
    got.insert(got.end(), more.begin(), more.end());
    ASSERT_EQ(got.size(), 9u);
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(got[i].pts, 1000 + i);
        // INT64_MIN is what each packet carries as dts here; the replay fills in the presentation
        // time alone.
        EXPECT_EQ(got[i].dts, INT64_MIN);
        EXPECT_EQ(got[i].key, i == 0 || i == 5) << i;
    }
}

// Four matches the AsyncDepth seen in QualityFallback: that many frames are submitted without
// waiting for one, and finish has to sync them all and keep their order.
TEST_F(enc_vpl, DrainCompletesFourInFlight)
{
    EncoderSettings s = vpl_settings();
    Opened o;
    open(&o, s);
    ASSERT_EQ(o.rc, 0) << o.err;
    for (int i = 0; i < 4; i++) {
        std::vector<uint8_t> f = frame(s, i);
        ASSERT_EQ(enc_vpl_submit_frame(o.enc, f.data(), i), 0);
    }
    EXPECT_EQ(replay.syncs, 0) << "four slots in flight, none completed yet";
    EXPECT_TRUE(drain(o.enc).empty());
    ASSERT_EQ(enc_vpl_finish(o.enc), 0);
    std::vector<Picture> got = drain(o.enc);
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(got[i].pts, i);
}

TEST_F(enc_vpl, EncodeErrors)
{
    struct Case {
        std::deque<mfxStatus> encode, sync;
        mfxU32 overrun;
        bool widen, move_data;
        const char *err;
    } cases[] = {
        {{MFX_ERR_NOT_ENOUGH_BUFFER}, {}, 0, false, false, "oneVPL packet buffer too small: -5"},
        {{MFX_ERR_DEVICE_FAILED}, {}, 0, false, false, "oneVPL encode: -17"},
        {{}, {MFX_ERR_ABORTED}, 0, false, false, "oneVPL sync: -12"},
        {{}, {}, 5000000, false, false, "oneVPL sync: 5000009 bytes at 0 in a buffer of "},
        // The runtime's own word on the buffer's size or place does not
        // count: before, a widened MaxLength let one byte past our buffer
        // be copied (the call succeeded), and a moved Data pointer was read
        // from and later freed as ours.
        {{}, {}, 0, true, false, "oneVPL sync: 9 bytes at "},
        {{}, {}, 0, false, true, "oneVPL sync: the runtime moved the packet buffer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        // All five switches are set in each case, so nothing carries over from the one before.
        replay.encode_script = c.encode;
        replay.sync_script = c.sync;
        replay.overrun = c.overrun;
        replay.widen = c.widen;
        replay.move_data = c.move_data;
        EncoderSettings s = vpl_settings();
        Opened o;
        open(&o, s);
        ASSERT_EQ(o.rc, 0) << o.err;
        std::vector<uint8_t> f = frame(s, 0);
        int rc = enc_vpl_submit_frame(o.enc, f.data(), 0);
        // With one frame in flight, a sync error shows up only when finish waits for it; encode
        // errors already come from submit.
        if (rc == 0)
            rc = enc_vpl_finish(o.enc);
        EXPECT_EQ(rc, -1);
        // Tests for a prefix, since some messages go on with numbers such as the buffer size.
        EXPECT_EQ(std::string(enc_vpl_last_error(o.enc)).rfind(c.err, 0), 0u) << enc_vpl_last_error(o.enc);
    }
}

// A runtime that rewrites the buffer's size in the record, its packets
// still inside the buffer, is told the true size again with every frame,
// not the size it wrote (which would let it write past the buffer). Each
// packet ends at the buffer's last byte, which is taken.
TEST_F(enc_vpl, EveryFrameGetsTheBufferSize)
{
    replay.grow = true;
    replay.out_offset = 10000 - 9; // 10 KB: more than a 64 x 64 frame
    EncoderSettings s = vpl_settings();
    Opened o;
    open(&o, s);
    ASSERT_EQ(o.rc, 0) << o.err;
    // Ten frames go through four slots, so each slot is used at least twice and a size rewritten
    // in the first round would show in the second.
    for (int i = 0; i < 10; i++) {
        std::vector<uint8_t> f = frame(s, i);
        ASSERT_EQ(enc_vpl_submit_frame(o.enc, f.data(), i), 0) << enc_vpl_last_error(o.enc);
    }
    ASSERT_EQ(enc_vpl_finish(o.enc), 0) << enc_vpl_last_error(o.enc);
    EXPECT_EQ(drain(o.enc).size(), 10u);
    ASSERT_GE(replay.max_lengths.size(), 10u);
    EXPECT_EQ(replay.max_lengths[0], 10000u);
    for (size_t i = 0; i < replay.max_lengths.size(); i++)
        EXPECT_EQ(replay.max_lengths[i], replay.max_lengths[0]) << "encode call " << i;
}

TEST_F(enc_vpl, NoFreeSurface)
{
    replay.hold_all = true;
    // The encoder makes four more surfaces than suggested, so 2 gives 6: six frames are taken and
    // the seventh finds each surface locked.
    replay.suggested = 2;
    EncoderSettings s = vpl_settings();
    Opened o;
    open(&o, s);
    ASSERT_EQ(o.rc, 0) << o.err;
    std::vector<uint8_t> f = frame(s, 0);
    for (int i = 0; i < 6; i++)
        ASSERT_EQ(enc_vpl_submit_frame(o.enc, f.data(), i), 0) << i;
    EXPECT_EQ(enc_vpl_submit_frame(o.enc, f.data(), 6), -1);
    EXPECT_STREQ(enc_vpl_last_error(o.enc), "oneVPL: no free surface");
    // The wait for a surface is bounded: after 5000 sleeps submit gives up with an error and does
    // not hang.
    EXPECT_EQ(replay.sleeps, 5000);
}

// Odd suggestions and buffer sizes must still give a working encoder. The buffer is the larger of
// the runtime's size and one raw frame, where 48 rows count as 64: 64 x 64 x 3 / 2 = 6144 bytes,
// more than the 1000 of the first case.
TEST_F(enc_vpl, RuntimeAnswersAreBounded)
{
    struct Case {
        int suggested;
        mfxU16 buffer_kb;
        int kbps;
        mfxU32 max_length;
    } cases[] = {
        {0, 1, 0, 64u * 64 * 3 / 2},    // frame bytes win over a small buffer
        {1000, 3000, 100000, 6000000u}, // multiplier 2 x 3000 KB
        {-1, 0, 0, 64u * 64 * 3 / 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.suggested);
        replay.suggested = c.suggested;
        replay.buffer_kb = c.buffer_kb;
        EncoderSettings s = vpl_settings(0, 1);
        s.bitrate_kbps = c.kbps;
        Opened o;
        open(&o, s);
        ASSERT_EQ(o.rc, 0) << o.err;
        std::vector<uint8_t> f = frame(s, 0);
        ASSERT_EQ(enc_vpl_submit_frame(o.enc, f.data(), 0), 0);
        EXPECT_EQ(replay.max_length, c.max_length);
    }
}

TEST_F(enc_vpl, NotAvailable)
{
    // A frame size the encoder cannot take leaves the choice to the next
    // backend, as an absent runtime does.
    struct Case {
        bool render_node;
        int rate_mode, width, height;
        const char *err;
    } cases[] = {
        {false, 0, 1920, 1080, "oneVPL: no Intel hardware implementation"},
        {true, 2, 1920, 1080, "oneVPL: no lossless"},
        {true, 0, 16448, 64, "oneVPL: frame size 16448 x 64 not supported"},
        {false, 0, 64, 16448, "oneVPL: frame size 64 x 16448 not supported"},
        {true, 0, 0, 1080, "oneVPL: frame size 0 x 1080 not supported"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        // One size case has no render node and still expects the size message, so the size is
        // judged before a runtime is looked for.
        replay.render_node = c.render_node;
        EncoderSettings s = vpl_settings(0, c.rate_mode);
        s.width = c.width;
        s.height = c.height;
        Opened o;
        open(&o, s);
        EXPECT_EQ(o.rc, 1);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.enc, nullptr);
    }
    replay.render_node = false;
    EncoderInfo row;
    EXPECT_EQ(enc_vpl_probe(&row), 1);
}

TEST_F(enc_vpl, ProbeRow)
{
    replay.vendor = nullptr;
    // Refusing ICQ alone must not hide the encoder: CQP still works, and the three formats count
    // as 1 + 1 + 1.
    replay.init_status = {{MFX_RATECONTROL_ICQ, MFX_ERR_UNSUPPORTED}};
    EncoderInfo row;
    ASSERT_EQ(enc_vpl_probe(&row), 0);
    EXPECT_STREQ(row.id, "Intel");
    EXPECT_STREQ(row.gpu, "Intel");
    EXPECT_STREQ(row.api, "oneVPL");
    EXPECT_EQ(row.h264 + row.hevc8 + row.hevc10, 3);
    EXPECT_EQ(row.lossless_h264 + row.lossless_hevc, 0);
    // LA_ICQ is not in the table and would be accepted, yet the row is gone: the probe goes by ICQ
    // and CQP.
    replay.init_status = {{MFX_RATECONTROL_ICQ, MFX_ERR_UNSUPPORTED}, {MFX_RATECONTROL_CQP, MFX_ERR_UNSUPPORTED}};
    EXPECT_EQ(enc_vpl_probe(&row), 1);
}

TEST_F(enc_vpl, BridgeFallsBackToMemory)
{
    // No GL context: the bridge is refused and frames come from memory.
    EncoderSettings s = vpl_settings();
    s.gpu_input = 1;
    {
        Opened o;
        open(&o, s);
        ASSERT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(enc_vpl_has_gpu_input(o.enc), 0);
        EXPECT_NE(o.desc().find("input memory (copy)"), std::string::npos);
        // The frame is refused before a texture matters; the encoder stays on memory input.
        EXPECT_EQ(enc_vpl_submit_gl_frame(o.enc, 1, 0), -1);
        EXPECT_STREQ(enc_vpl_last_error(o.enc), "oneVPL: no GPU input");
    }
    // The bridge is up, but no rate control takes video memory: reopened
    // with memory input.
    replay.gl_vendor = "Intel";
    replay.refuse_video_memory = true;
    replay.inits.clear();
    Opened o;
    open(&o, s);
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(enc_vpl_has_gpu_input(o.enc), 0);
    EXPECT_NE(o.desc().find("input memory (copy)"), std::string::npos) << o.desc();
    // Three rate controls are refused with video memory, then the first one is accepted with
    // system memory, which makes four attempts.
    ASSERT_EQ(replay.inits.size(), 4u);
    EXPECT_EQ(replay.inits[0].IOPattern, MFX_IOPATTERN_IN_VIDEO_MEMORY);
    EXPECT_EQ(replay.inits[3].IOPattern, MFX_IOPATTERN_IN_SYSTEM_MEMORY);
    // With video memory accepted the bridge stays and makes the surfaces.
    replay.refuse_video_memory = false;
    Opened v;
    open(&v, s);
    ASSERT_EQ(v.rc, 0) << v.err;
    EXPECT_EQ(enc_vpl_has_gpu_input(v.enc), 1);
    EXPECT_NE(v.desc().find("input VA (no copy)"), std::string::npos) << v.desc();
    // Three suggested plus four extra. The encoder in o is still open but takes its input from
    // memory and owns no VA surfaces.
    EXPECT_EQ(replay.va_surfaces_live, 3 + 4);
}

TEST_F(enc_vpl, BridgeAllocator)
{
    // The bridge is made here without the encoder's display setup, so the display is marked as up
    // by hand; otherwise each surface call would count as one after terminate.
    replay.va_up = true;
    VplBridge *b = vpl_bridge_create_for_test((VADisplay)&g_token_base, 64, 48, 0);
    ASSERT_NE(b, nullptr);
    mfxFrameAllocator *a = vpl_bridge_allocator(b);
    mfxFrameAllocRequest req;
    memset(&req, 0, sizeof req);
    req.Info.FourCC = MFX_FOURCC_NV12;
    req.Info.Width = 64;
    req.Info.Height = 64;
    req.Type = MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET | MFX_MEMTYPE_EXTERNAL_FRAME;
    req.NumFrameSuggested = 4;
    // Sixteen groups of four surfaces fill the allocator: 64 in all. One more surface must be
    // refused, and without creating any on the display.
    std::vector<mfxFrameAllocResponse> groups(16);
    for (mfxFrameAllocResponse &r : groups)
        ASSERT_EQ(a->Alloc(a->pthis, &req, &r), MFX_ERR_NONE);
    EXPECT_EQ(replay.va_surfaces_live, 64);
    mfxFrameAllocResponse extra{};
    req.NumFrameSuggested = 1;
    EXPECT_EQ(a->Alloc(a->pthis, &req, &extra), MFX_ERR_MEMORY_ALLOC);
    EXPECT_EQ(replay.va_surfaces_live, 64);

    mfxMemId mid = groups[5].mids[2];
    EXPECT_EQ(a->Lock(a->pthis, mid, nullptr), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(a->Unlock(a->pthis, mid, nullptr), MFX_ERR_NONE);
    mfxHDL h = nullptr;
    ASSERT_EQ(a->GetHDL(a->pthis, mid, &h), MFX_ERR_NONE);
    // The memory id is itself the handle: it points to an mfxHDLPair whose first member points to
    // the surface id. Ids are given in order from 100, so group 5, entry 2 is 122.
    EXPECT_EQ(h, mid);
    const mfxHDLPair *pair = (const mfxHDLPair *)h;
    EXPECT_EQ(*(VASurfaceID *)pair->first, (VASurfaceID)(100 + 5 * 4 + 2));
    EXPECT_EQ(pair->second, nullptr);

    EXPECT_EQ(a->Free(a->pthis, &groups[5]), MFX_ERR_NONE);
    EXPECT_EQ(groups[5].mids, nullptr);
    EXPECT_EQ(replay.va_surfaces_live, 60);
    // Checked before the slots are filled again, while the old id belongs to no group.
    EXPECT_EQ(a->GetHDL(a->pthis, mid, &h), MFX_ERR_INVALID_HANDLE);
    // The freed slots are used again.
    req.NumFrameSuggested = 4;
    EXPECT_EQ(a->Alloc(a->pthis, &req, &groups[5]), MFX_ERR_NONE);
    for (mfxFrameAllocResponse &r : groups)
        EXPECT_EQ(a->Free(a->pthis, &r), MFX_ERR_NONE);
    EXPECT_EQ(replay.va_surfaces_live, 0);
    // Comes after the groups are freed, so the count of 0 above is the work of Free and not of
    // this call.
    vpl_bridge_free(b);
}

TEST_F(enc_vpl, BridgeNeedsGlOnIntel)
{
    char err[256] = "";
    // A null GL vendor stands for no current context and gets its own wording; a vendor other than
    // Intel is named in the message.
    EXPECT_EQ(vpl_bridge_create((mfxSession)&g_token_base, (VADisplay)&g_token_base, 64, 48, 0, err, 256), nullptr);
    EXPECT_STREQ(err, "GL is not on Intel (no context)");
    replay.gl_vendor = "Mesa";
    EXPECT_EQ(vpl_bridge_create((mfxSession)&g_token_base, (VADisplay)&g_token_base, 64, 48, 0, err, 256), nullptr);
    EXPECT_STREQ(err, "GL is not on Intel (Mesa)");
}

// The real dispatcher and this machine's GL: no Intel runtime, no render node.
TEST(enc_vpl_real, NotAvailableHere)
{
    // These tests do not use the fixture, so no replay is installed and the calls go to the
    // system's own libraries.
    EncoderInfo row;
    EXPECT_EQ(enc_vpl_probe(&row), 1);
    EncoderSettings s = vpl_settings();
    VplEncoder *e = nullptr;
    char err[256] = "";
    EXPECT_EQ(enc_vpl_open(&e, &s, err, (int)sizeof err), 1);
    EXPECT_EQ(e, nullptr);
    EXPECT_STREQ(err, "oneVPL: no Intel hardware implementation");
    // Lossless is refused with its own message even though no runtime is present, so that check
    // comes first.
    s.rate_mode = 2;
    EXPECT_EQ(enc_vpl_open(&e, &s, err, (int)sizeof err), 1);
    EXPECT_STREQ(err, "oneVPL: no lossless");
    // With no name, H.264 ends in the transform backend (libx264).
    s.rate_mode = 0;
    HwEncoder *h = nullptr;
    ASSERT_EQ(enc_open(&h, &s, err, (int)sizeof err), 0) << err;
    // Copied into a string because the handle is closed before the test ends.
    std::string d = enc_description(h);
    EXPECT_EQ(d.find("oneVPL"), std::string::npos) << d;
    EXPECT_EQ(d.find("NVENC"), std::string::npos) << d;
    enc_close(h);
}

TEST(enc_vpl_real, WideFrameReachesTheTransforms)
{
    // No Intel runtime here: a frame wider than oneVPL takes is the last
    // backend's to judge, and the refusal is the transform's, not oneVPL's.
    EncoderSettings s = vpl_settings();
    s.width = 16448;
    s.height = 64;
    HwEncoder *h = nullptr;
    char err[256] = "";
    EXPECT_EQ(enc_open(&h, &s, err, (int)sizeof err), -1);
    EXPECT_EQ(h, nullptr);
    // A prefix test: the rest of the message depends on the system's transforms.
    EXPECT_EQ(std::string(err).rfind("H.264 encoder not available: ", 0), 0u) << err;
}

TEST(enc_vpl_real, BridgeOnThisGl)
{
    VX_REQUIRE_GL();
    const char *vendor = (const char *)vxgl.GetString(GL_VENDOR);
    ASSERT_NE(vendor, nullptr);
    // On Intel GL the vendor check would pass and go on to the null session and display given
    // below, so the test is skipped.
    if (strstr(vendor, "Intel"))
        GTEST_SKIP() << "GL runs on Intel here: " << vendor;
    char err[256] = "";
    EXPECT_EQ(vpl_bridge_create(nullptr, nullptr, 64, 48, 0, err, 256), nullptr);
    EXPECT_EQ(std::string(err), std::string("GL is not on Intel (") + vendor + ")");
}

} // namespace
