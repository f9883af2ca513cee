// vxconv_glenc: vxconv's H.264/HEVC run with an encoder that takes OpenGL
// buffers, as NVENC and oneVPL do on their cards. It stands in the facade's
// NVENC place, reads each GL frame back with glGetBufferSubData and hands it
// to the software encoder (libx264, or libx265 with VXENC_SOFTWARE_HEVC=1),
// so the run's zero-copy road can be tested without such a card. After the
// run's own lines it prints {"ev":"glenc","glFrames":N,"memFrames":M}.
#include <EGL/egl.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "converter/conv_options.h"
#include "converter/conv_roads.h"
#include "encoders/enc_backend.h"
#include "encoders/yuv/yuv_cpu.h"

namespace {

struct GlEnc {
    void *inner;
    const EncBackendOps *ops;
    std::vector<u8> frame;
};

long g_gl_frames, g_mem_frames;

typedef void (*GetBufferSubData)(unsigned target, long offset, long size, void *data);
typedef void (*BindBuffer)(unsigned target, unsigned buffer);
constexpr unsigned kCopyReadBuffer = 0x8F36;

int g_open(void **out, const EncoderSettings *s, char *err, int errlen)
{
    GlEnc *e = new GlEnc{nullptr, enc_backend_get(ENC_BACKEND_MF), {}};
    if (e->ops->open(&e->inner, s, err, errlen) != 0) {
        delete e;
        return -1;
    }
    const int ten = s->codec == 1 && !s->hevc_8bit;
    e->frame.resize((size_t)yuv_frame_bytes(ten, s->width, s->height));
    *out = e;
    return 0;
}
int g_probe(EncoderInfo *, int) { return 1; }
int g_gpu(void *) { return 1; }
int g_submit(void *b, const u8 *frame, i64 pts)
{
    GlEnc *e = (GlEnc *)b;
    g_mem_frames++;
    return e->ops->submit_frame(e->inner, frame, pts);
}
int g_submit_gl(void *b, u32 buffer, i64 pts)
{
    GlEnc *e = (GlEnc *)b;
    auto bind = (BindBuffer)eglGetProcAddress("glBindBuffer");
    auto read = (GetBufferSubData)eglGetProcAddress("glGetBufferSubData");
    if (!bind || !read || buffer == 0)
        return -1;
    bind(kCopyReadBuffer, buffer);
    read(kCopyReadBuffer, 0, (long)e->frame.size(), e->frame.data());
    bind(kCopyReadBuffer, 0);
    g_gl_frames++;
    return e->ops->submit_frame(e->inner, e->frame.data(), pts);
}
int g_next(void *b, EncoderPacket *out)
{
    GlEnc *e = (GlEnc *)b;
    return e->ops->next_packet(e->inner, out);
}
int g_finish(void *b)
{
    GlEnc *e = (GlEnc *)b;
    return e->ops->finish(e->inner);
}
const char *g_desc(void *b)
{
    GlEnc *e = (GlEnc *)b;
    return e->ops->description(e->inner);
}
const char *g_err(void *b)
{
    GlEnc *e = (GlEnc *)b;
    return e->ops->last_error(e->inner);
}
void g_free(void *b)
{
    GlEnc *e = (GlEnc *)b;
    e->ops->free(e->inner);
    delete e;
}

const EncBackendOps kGlEnc = {"GL input", g_open, g_probe, g_gpu, g_submit, g_submit_gl, g_next,
                              g_finish,   g_desc, g_err,   g_free};

} // namespace

int main(int argc, char **argv)
{
    ConvOptions o;
    if (conv_parse_args(argc, argv, &o) != CONV_ARGS_RUN || o.codec == 0) {
        fprintf(stderr, "usage: vxconv_glenc CLIP -o DIR --h264|--hevc [vxconv options]\n");
        return 2;
    }
    enc_backend_set_for_test(ENC_BACKEND_NVENC, &kGlEnc);
    const int rc = conv_run_video(&o);
    printf("{\"ev\":\"glenc\",\"glFrames\":%ld,\"memFrames\":%ld}\n", g_gl_frames, g_mem_frames);
    return rc;
}
