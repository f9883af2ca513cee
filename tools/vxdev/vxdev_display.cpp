// vxdev display F.dng OUT [--hdr hlg|pq|sdr] [--peak N] [--target W H]
// [--lut F.cube] [--ev E]: the frame through a card developer's display
// path, as a preview shows it. HLG and PQ: the half-float pixels written as
// a float PFM (bottom row first, as the format has it); SDR: the picture
// drawn into a framebuffer of the target size, read back as a 16-bit PPM.
// The target defaults to the output size.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/container/dng/dng_unpack.h"
#include "core/container/source/frame_source.h"
#include "core/develop/cube_lut.h"
#include "core/develop/curves.h"
#include "core/develop/gldev/developer.h"
#include "core/develop/gpu/gl_functions.h"
#include "tools/vxdev/vxdev.h"

namespace {

const char k_usage[] =
    "usage: vxdev display F.dng OUT [--hdr hlg|pq|sdr] [--peak N] [--target W H] [--lut F.cube] [--ev E]";

// IEEE half to float.
float half_to_float(uint16_t h)
{
    const int e = (h >> 10) & 31, m = h & 1023;
    const float sign = (h & 0x8000) ? -1.0f : 1.0f;
    if (e == 0)
        return sign * std::ldexp((float)m, -24);
    if (e == 31)
        return m ? NAN : sign * INFINITY;
    return sign * std::ldexp((float)(m | 1024), e - 25);
}

bool write_pfm(const char *path, int w, int h, const uint16_t *rgba)
{
    char head[64];
    const int hn = snprintf(head, sizeof head, "PF\n%d %d\n-1.0\n", w, h);
    std::vector<uint8_t> out(head, head + hn);
    out.resize((size_t)hn + (size_t)w * h * 12);
    // The samples follow a header of any length: copied in, never stored
    // through a float pointer that may be misaligned.
    uint8_t *px = out.data() + hn;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) {
                const float v = half_to_float(rgba[((size_t)y * w + x) * 4 + c]);
                memcpy(px + (((size_t)(h - 1 - y) * w + x) * 3 + c) * sizeof v, &v, sizeof v);
            }
    return vxdev_write_file(path, out.data(), out.size());
}

// The SDR road: a framebuffer of the target size, the picture drawn into it,
// read back with the top row first.
bool sdr_picture(Developer *dev, int w, int h, std::vector<uint16_t> *rgb)
{
    GLuint tex = 0, fb = 0;
    vxgl.GenTextures(1, &tex);
    vxgl.BindTexture(GL_TEXTURE_2D, tex);
    vxgl.TexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA16, w, h);
    vxgl.GenFramebuffers(1, &fb);
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, fb);
    vxgl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    bool ok = dev_display_output(dev, w, h, fb, 0, 0) == 0;
    std::vector<uint16_t> up((size_t)w * h * 3);
    if (ok) {
        vxgl.BindFramebuffer(GL_READ_FRAMEBUFFER, fb);
        vxgl.PixelStorei(GL_PACK_ALIGNMENT, 2);
        vxgl.ReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_SHORT, up.data());
        ok = vxgl.GetError() == GL_NO_ERROR;
    }
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    vxgl.DeleteFramebuffers(1, &fb);
    vxgl.DeleteTextures(1, &tex);
    rgb->resize(up.size());
    for (int y = 0; y < h; y++)
        memcpy(rgb->data() + (size_t)y * w * 3, up.data() + (size_t)(h - 1 - y) * w * 3, (size_t)w * 6);
    return ok;
}

}  // namespace

int vxdev_cmd_display(int argc, char **argv)
{
    const char *in = nullptr, *out = nullptr, *lut_path = nullptr;
    int mode = 0, peak = 0, tw = 0, th = 0;
    double ev = 0;
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i];
        bool ok = true;
        if (!strcmp(a, "--hdr") && i + 1 < argc) {
            const char *v = argv[++i];
            mode = !strcmp(v, "hlg") ? 1 : !strcmp(v, "pq") ? 2 : !strcmp(v, "sdr") ? 0 : -1;
            ok = mode >= 0;
        } else if (!strcmp(a, "--peak") && i + 1 < argc) {
            ok = vxdev_parse_count(argv[++i], -1000000000, 1000000000, &peak);
        } else if (!strcmp(a, "--target") && i + 2 < argc) {
            ok = vxdev_parse_count(argv[i + 1], 1, 65536, &tw) && vxdev_parse_count(argv[i + 2], 1, 65536, &th);
            i += 2;
        } else if (!strcmp(a, "--lut") && i + 1 < argc) {
            lut_path = argv[++i];
        } else if (!strcmp(a, "--ev") && i + 1 < argc) {
            ok = vxdev_parse_double(argv[++i], &ev) && ev > -64 && ev < 64;
        } else if (a[0] == '-' || (in && out)) {
            ok = false;
        } else {
            (in ? out : in) = a;
        }
        if (!ok) {
            vxdev_fail("%s", k_usage);
            return 2;
        }
    }
    if (!in || !out) {
        vxdev_fail("%s", k_usage);
        return 2;
    }
    CubeLut lut{};
    char err[512];
    if (lut_path) {
        char sha[65];
        if (conv_load_lut(lut_path, &lut, sha, err) != 0) {
            vxdev_fail("%s: %s", lut_path, err);
            return 1;
        }
    }
    std::vector<uint8_t> file;
    DngInfo info;
    if (!vxdev_load_dng(in, &file, &info)) {
        lut_clear(&lut);
        return 1;
    }
    // The description sizes the samples: above 2^30 it is no camera frame,
    // and below that it may still be more than the machine gives.
    const u64 n_raw = (u64)info.width * info.height;
    if (n_raw == 0 || n_raw > (1ull << 30)) {
        vxdev_fail("%s: unusable size %ux%u", in, info.width, info.height);
        dng_info_free(&info);
        lut_clear(&lut);
        return 1;
    }
    // Lossless-JPEG frames go up decoded, as a frame source delivers them.
    u16 *samples = nullptr;
    DngInfo unpacked;
    u64 strip[2];
    SourceFrame f;
    memset(&f, 0, sizeof f);
    f.dng = info;
    f.samples_dng = &info;
    f.raw_data = file.data();
    if (info.compression != 1) {
        samples = (u16 *)malloc(n_raw * sizeof(u16));
        const bool unpacked_ok = samples && dng_unpack16(&info, file.data(), samples) == 0;
        if (!unpacked_ok) {
            if (!samples)
                vxdev_fail("out of memory");
            else
                vxdev_fail("%s: cannot unpack", in);
            free(samples);
            dng_info_free(&info);
            lut_clear(&lut);
            return 1;
        }
        dng_info_unpacked16(&info, &unpacked, strip);
        f.samples_dng = &unpacked;
        f.raw_data = samples;
    }
    DevSettings s;
    memset(&s, 0, sizeof s);
    s.gpu = 1;
    s.slots = 1;
    s.curve = CURVE_REC709;
    s.vignette = 1;
    s.warp = 1;
    s.width_multiple = 1;
    s.ev = (float)ev;
    s.lut = lut_path ? &lut : nullptr;
    int rc = 1;
    Developer *dev = dev_create(&info, &s, err, sizeof err);
    if (!dev) {
        vxdev_fail("%s: %s", in, err);
    } else {
        int ow, oh;
        dev_output_size(dev, &ow, &oh, nullptr, nullptr);
        if (!tw) {
            tw = ow;
            th = oh;
        }
        dev_set_hdr_display(dev, mode, peak);
        if (mode == 0) {
            std::vector<uint16_t> rgb;
            if (dev_develop_for_display(dev, &f) != 0 || !sdr_picture(dev, tw, th, &rgb))
                vxdev_fail("%s: %s", in, dev_last_error(dev));
            else
                rc = vxdev_write_ppm16(out, tw, th, rgb.data()) ? 0 : 1;
        } else if (dev_display_frame(dev, &f, tw, th, 0, 0, 0) != 0) {
            vxdev_fail("%s: %s", in, dev_last_error(dev));
        } else {
            int w, h, serial;
            const uint16_t *px = dev_hdr_display_pixels(dev, &w, &h, &serial);
            rc = px && write_pfm(out, w, h, px) ? 0 : 1;
        }
    }
    dev_free(dev);
    free(samples);
    dng_info_free(&info);
    lut_clear(&lut);
    return rc;
}
