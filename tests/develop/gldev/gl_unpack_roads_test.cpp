// The unpack's other roads to the same Q (a buffer an upload thread filled
// on a shared context; a second copy of the unpack program set through
// GlUnpackOps) and the frames it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "core/develop/gain_map.h"
#include "core/develop/gldev/gl_shader.h"
#include "core/develop/gldev/gldev_internal.h"
#include "core/develop/gpu/gl_context.h"
#include "tests/develop/dev_test_util.h"
#include "tests/develop/gldev/gldev_test_util.h"
#include "tests/support/gl_fixture.h"
#include "tools/dngbuild/bayer_scene.h"

namespace {

class gl_unpack_roads : public gltest::PipelineTest {};

// A 12-bit packed scene with table, per-phase blacks, four gain maps and a
// neutral, in two strips.
DngbSpec scene_frame()
{
    BayerRaw raw;
    raw.black[3] = 310;
    raw.neutral[0] = 0.5;
    raw.gain_maps = BAYER_GAIN_CFA4;
    raw.linearization = bayer_linearization(777, raw.white);
    DngbSpec s = bayer_dng(BAYER_SMOOTH, 45, 30, raw);
    s.rows_per_strip = 15;  // 15 rows of 68 bytes: the strips follow each other
    return s;
}

}  // namespace

// An upload thread fills a buffer on a shared context through the span; the
// main context develops from it and gets the Q of its own upload.
TEST_F(gl_unpack_roads, BufferFilledOnSharedContext)
{
    devtest::Parsed f(scene_frame());
    ASSERT_EQ(f.rc, 0);
    ASSERT_TRUE(f.info.contiguous);
    const DevParams dp = gltest::params_for(&f.info);
    const gltest::GpuQ own = gltest::gpu_unpack(p_, f.file.data(), &f.info, dp);
    ASSERT_EQ(own.develop_rc, 0);

    size_t offset = 0, bytes = 0, upload = 0;
    ASSERT_EQ(gldev_raw_upload_span(&f.info, &offset, &bytes, &upload), 0);
    EXPECT_EQ(offset, f.info.strip_offsets[0]);
    EXPECT_EQ(bytes, f.info.data_bytes);
    EXPECT_EQ(upload, (bytes + 4 + 15) / 16 * 16);

    GlSharedContext *shared = gl_create_shared_context();
    ASSERT_NE(shared, nullptr);
    GLuint buffer = 0;
    GLsync fence = nullptr;
    bool made = false;
    std::thread upload_thread([&] {
        if (gl_make_current(shared) != 0)
            return;
        vxgl.GenBuffers(1, &buffer);
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
        vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)upload, nullptr, GL_STREAM_DRAW);
        vxgl.BufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)bytes, f.file.data() + offset);
        fence = vxgl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        vxgl.Flush();
        made = fence && vxgl.GetError() == GL_NO_ERROR;
        gl_make_current(nullptr);
    });
    upload_thread.join();
    ASSERT_TRUE(made);
    vxgl.WaitSync(fence, 0, GL_TIMEOUT_IGNORED);
    vxgl.DeleteSync(fence);

    EXPECT_EQ(gldev_use_raw_buffer(p_, buffer, &f.info), 0);
    const gltest::GpuQ theirs = gltest::gpu_develop(p_, &f.info, dp);
    EXPECT_EQ(theirs.develop_rc, 0);
    EXPECT_EQ(theirs.q, own.q);
    // The next own upload takes over again.
    const gltest::GpuQ again = gltest::gpu_unpack(p_, f.file.data(), &f.info, dp);
    EXPECT_EQ(p_->caller_raw, 0u);
    EXPECT_EQ(again.q, own.q);
    vxgl.DeleteBuffers(1, &buffer);
    gl_free_shared_context(shared);
}

// A second copy of the unpack text, located and set through the operations
// another module uses, writes the same Q.
TEST_F(gl_unpack_roads, SecondProgramThroughUnpackOps)
{
    devtest::Parsed f(scene_frame());
    ASSERT_EQ(f.rc, 0);
    const DevParams dp = gltest::params_for(&f.info);
    const gltest::GpuQ own = gltest::gpu_unpack(p_, f.file.data(), &f.info, dp);
    ASSERT_EQ(own.develop_rc, 0);

    char err[1100] = "";
    GLuint second = gldev_build_compute_file("unpack.comp", nullptr, err, sizeof err);
    ASSERT_NE(second, 0u) << err;
    GlUnpackOps ops;
    gldev_unpack_ops(p_, &ops);
    EXPECT_EQ(ops.user, (void *)p_);
    ops.locate(ops.user, second, 1);
    for (int u = 0; u < GLDEV_UNPACK_UNIFORMS; u++)
        EXPECT_EQ(p_->unpack_loc[2][u], vxgl.GetUniformLocation(second, gldev_unpack_uniform_names[u]));
    EXPECT_EQ(ops.upload(ops.user, 1, &f.info), 0);
    ASSERT_EQ(ops.set(ops.user, second, 1, &f.info, f.info.active_area[1], f.info.active_area[0], dp.gain_maps_on), 0);
    EXPECT_EQ(ops.set(ops.user, second, 2, &f.info, 0, 0, 1), -1) << "entries 1 and 2 only";

    u32 w = 0, h = 0;
    dng_active_size(&f.info, &w, &h);
    vxgl.Uniform2i(vxgl.GetUniformLocation(second, "uAA"), (GLint)w, (GLint)h);
    vxgl.Uniform3fv(vxgl.GetUniformLocation(second, "uWb"), 1, dp.wb_mul);
    GLuint q = gldev_make_texture(GL_R32UI, (int)w, (int)h);
    vxgl.BindImageTexture(0, q, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32UI);
    gldev_dispatch((int)w, (int)h);
    gltest::GpuQ mine;
    ASSERT_EQ(gltest::read_q_hook(&mine, q, (int)w, (int)h), 0);
    EXPECT_EQ(mine.q, own.q);
    vxgl.DeleteTextures(1, &q);
    vxgl.DeleteProgram(second);
}

// Frames the card refuses: before any read past the uploaded bytes, the
// upload (-1, -2 for buffers) or the development (-1) fails, and the next
// good frame develops. Parameters that are no numbers never reach Q as
// anything but what the processor gives.
TEST_F(gl_unpack_roads, RefusedFrames)
{
    DngbSpec spec = scene_frame();
    devtest::Parsed f(spec);
    ASSERT_EQ(f.rc, 0);
    const DevParams dp = gltest::params_for(&f.info);
    DngbSpec gap_spec = spec;
    gap_spec.strip_gap = 4;
    devtest::Parsed gap(gap_spec);
    ASSERT_EQ(gap.rc, 0);
    EXPECT_EQ(gap.info.contiguous, 0);

    struct Case {
        const char *name;
        void (*change)(DngInfo &);
        int upload, develop;  // expected results (develop only after a good upload)
    } cases[] = {
        {"0 bits", [](DngInfo &d) { d.bits_per_sample = 0; }, -1, 0},
        {"17 bits", [](DngInfo &d) { d.bits_per_sample = 17; }, -1, 0},
        {"lossless JPEG", [](DngInfo &d) { d.compression = 7; }, -1, 0},
        {"two samples a pixel", [](DngInfo &d) { d.samples_per_pixel = 2; }, -1, 0},
        {"no strips", [](DngInfo &d) { d.strip_count = 0; }, -1, 0},
        {"tiles", [](DngInfo &d) { d.tile_width = d.tile_length = 16; }, -1, 0},
        {"strips apart", [](DngInfo &d) { d.contiguous = 0; }, -1, 0},
        {"first strip short of its rows",
         [](DngInfo &d) {
             d.strip_byte_counts[0] -= 1;
             d.data_bytes -= 1;
         },
         -1, 0},
        {"last strip short of the last row",
         [](DngInfo &d) {
             d.strip_byte_counts[d.strip_count - 1] -= 1;
             d.data_bytes -= 1;
         },
         -1, 0},
        {"active area below the image", [](DngInfo &d) { d.active_area[2] = (i32)d.height + 1; }, -1, 0},
        {"active area left of the image", [](DngInfo &d) { d.active_area[1] = -1; }, -1, 0},
        {"active area 7 wide", [](DngInfo &d) { d.active_area[3] = d.active_area[1] + 7; }, 0, -1},
        {"active area 7 high", [](DngInfo &d) { d.active_area[2] = d.active_area[0] + 7; }, 0, -1},
        {"white at black", [](DngInfo &d) { d.white_level = d.black_level[2]; }, 0, -1},
        {"white below black", [](DngInfo &d) { d.black_level[0] = d.white_level + 1; }, 0, -1},
        {"black not a number", [](DngInfo &d) { d.black_level[1] = std::numeric_limits<float>::quiet_NaN(); }, 0, -1},
        {"white infinite", [](DngInfo &d) { d.white_level = std::numeric_limits<float>::infinity(); }, 0, -1},
        {"not Bayer", [](DngInfo &d) { d.cfa_pattern[1] = 0; }, 0, -1},
        {"3x2 CFA", [](DngInfo &d) { d.cfa_cols = 3; }, 0, -1},
        {"colour 3", [](DngInfo &d) { d.cfa_pattern[3] = 3; }, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DngInfo d = f.info;
        u64 counts[2] = {f.info.strip_byte_counts[0], f.info.strip_byte_counts[1]};
        d.strip_byte_counts = counts;
        c.change(d);
        const gltest::GpuQ r = gltest::gpu_unpack(p_, f.file.data(), &d, dp);
        EXPECT_EQ(r.upload_rc, c.upload);
        if (c.upload == 0) {
            EXPECT_EQ(r.develop_rc, c.develop);
        }
        // The buffer road refuses the same frames.
        size_t o, b, u;
        EXPECT_EQ(gldev_raw_upload_span(&d, &o, &b, &u), c.upload);
        // The next good frame develops.
        EXPECT_EQ(gltest::gpu_unpack(p_, f.file.data(), &f.info, dp).develop_rc, 0);
    }
    EXPECT_EQ(gltest::gpu_unpack(p_, gap.file.data(), &gap.info, dp).upload_rc, -1);

    // Buffers: none named, or a frame beyond the storage-buffer limit (the
    // bytes are never touched).
    EXPECT_EQ(gldev_use_raw_buffer(p_, 0, &f.info), -2);
    DngInfo huge = f.info;
    u64 strip[2];
    dng_info_unpacked16(&f.info, &huge, strip);
    huge.width = huge.height = 16384;
    huge.active_area[2] = huge.active_area[3] = 16384;
    strip[1] = huge.data_bytes = 16384ull * 16384 * 2;
    huge.row_bytes = 16384 * 2;
    huge.rows_per_strip = 16384;
    if ((long long)huge.data_bytes > p_->max_ssbo) {
        EXPECT_EQ(gldev_upload_raw(p_, nullptr, &huge), -2);
        EXPECT_EQ(gldev_use_raw_buffer(p_, 7, &huge), -2);
    }
    // A frame needing more bytes than the last upload held is not unpacked.
    DngbSpec small_spec = spec;
    small_spec.width = 20;
    small_spec.height = 12;
    small_spec.samples.clear();
    small_spec.opcode_list[1].clear();
    devtest::Parsed small(small_spec);
    ASSERT_EQ(small.rc, 0);
    ASSERT_EQ(gldev_upload_raw(p_, small.file.data(), &small.info), 0);
    EXPECT_EQ(gltest::gpu_develop(p_, &f.info, dp).develop_rc, -1);
    EXPECT_EQ(gltest::gpu_develop(p_, &small.info, dp).develop_rc, 0);
}

namespace {

// glBufferData with the n-th call of a test refused as the driver refuses a
// store it has no memory for (a size it rejects): the buffer stays empty.
PFNGLBUFFERDATAPROC g_real_buffer_data;
int g_buffer_calls, g_buffer_refused;

void APIENTRY buffer_refused_once(GLenum target, GLsizeiptr size, const void *data, GLenum usage)
{
    g_buffer_calls++;
    g_real_buffer_data(target, g_buffer_calls == g_buffer_refused ? -1 : size, data, usage);
}

}  // namespace

// The driver refusing the store of the raw buffer or of the linearisation
// table fails that frame's upload; the next upload of the same frame stores
// it again and unpacks as a pipeline that was never refused. Before, the
// refused frame was developed from the empty buffer and every later frame
// no larger (or with the same table) read the empty store without an error.
TEST_F(gl_unpack_roads, RefusedStoreIsMadeAgain)
{
    devtest::Parsed f(scene_frame());
    ASSERT_EQ(f.rc, 0);
    ASSERT_GT(f.info.n_linearization, 0u);
    const DevParams dp = gltest::params_for(&f.info);
    const gltest::GpuQ want = gltest::gpu_unpack(p_, f.file.data(), &f.info, dp);
    ASSERT_EQ(want.develop_rc, 0);
    const struct {
        const char *what;
        int refused;  // which glBufferData call of the upload fails
    } cases[] = {{"raw buffer", 1}, {"linearisation table", 2}};
    g_real_buffer_data = vxgl.BufferData;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char err[256] = "";
        GlPipeline *p = gldev_pipeline_create(1, 1, err, sizeof err);
        ASSERT_NE(p, nullptr) << err;
        g_buffer_calls = 0;
        g_buffer_refused = c.refused;
        vxgl.BufferData = buffer_refused_once;
        const int rc = gldev_upload_raw(p, f.file.data(), &f.info);
        vxgl.BufferData = g_real_buffer_data;
        EXPECT_GE(g_buffer_calls, c.refused) << "the store was not refused";
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(gldev_drain_errors(), (GLenum)GL_NO_ERROR);
        const gltest::GpuQ again = gltest::gpu_unpack(p, f.file.data(), &f.info, dp);
        EXPECT_EQ(again.upload_rc, 0);
        EXPECT_EQ(again.develop_rc, 0);
        EXPECT_TRUE(again.q == want.q) << "the frame was not unpacked from its own bytes and table";
        gldev_pipeline_free(p);
    }
}

namespace {

// glTexStorage2D with the n-th call of a test refused as the driver refuses
// storage it has no memory for (here a width of 0): the texture stays
// without storage. With n = 0 the calls are only counted.
PFNGLTEXSTORAGE2DPROC g_real_storage;
int g_storage_calls, g_storage_refused;

void APIENTRY storage_refused_once(GLenum target, GLsizei levels, GLenum format, GLsizei w, GLsizei h)
{
    g_storage_calls++;
    g_real_storage(target, levels, format, g_storage_calls == g_storage_refused ? 0 : w, h);
}

}  // namespace

// The driver refusing the storage of any texture a frame's development makes
// (Q, the linear picture, the gain maps) fails that frame; the next frame of
// the same size makes the texture again and unpacks as a pipeline that was
// never refused. Before, the texture without storage was kept for its size:
// the unpack's image stores into it went nowhere without an error.
TEST_F(gl_unpack_roads, RefusedTextureStorageIsMadeAgain)
{
    devtest::Parsed f(scene_frame());
    ASSERT_EQ(f.rc, 0);
    const DevParams dp = gltest::params_for(&f.info);
    g_real_storage = vxgl.TexStorage2D;
    vxgl.TexStorage2D = storage_refused_once;
    g_storage_calls = g_storage_refused = 0;
    const gltest::GpuQ want = gltest::gpu_unpack(p_, f.file.data(), &f.info, dp);
    vxgl.TexStorage2D = g_real_storage;
    ASSERT_EQ(want.develop_rc, 0);
    const int calls = g_storage_calls;
    ASSERT_GE(calls, 3) << "Q, the linear picture and the gain maps";
    for (int refused = 1; refused <= calls; refused++) {
        SCOPED_TRACE(refused);
        char err[256] = "";
        GlPipeline *p = gldev_pipeline_create(1, 1, err, sizeof err);
        ASSERT_NE(p, nullptr) << err;
        g_storage_calls = 0;
        g_storage_refused = refused;
        vxgl.TexStorage2D = storage_refused_once;
        const gltest::GpuQ refusedq = gltest::gpu_unpack(p, f.file.data(), &f.info, dp);
        vxgl.TexStorage2D = g_real_storage;
        EXPECT_EQ(refusedq.develop_rc, -1);
        const gltest::GpuQ again = gltest::gpu_unpack(p, f.file.data(), &f.info, dp);
        EXPECT_EQ(again.develop_rc, 0);
        EXPECT_TRUE(again.q == want.q) << "unpacked into a texture without storage";
        gldev_pipeline_free(p);
    }
}

// Tables and gain maps that carry nothing usable: an empty table is no
// table; a zero spacing takes the first point and NaN gains give 0, as on
// the processor. Maps whose spacing is no number are not one grid (NaN
// equals nothing), so the card applies none of them.
TEST_F(gl_unpack_roads, DegenerateTablesAndMaps)
{
    devtest::Parsed f(scene_frame());
    ASSERT_EQ(f.rc, 0);
    const DevParams dp = gltest::params_for(&f.info);
    const std::vector<uint16_t> samples = f.samples();
    struct Case {
        const char *name;
        void (*change)(DngInfo &, std::vector<float> &gains);
        int card_maps;  // the card applies the maps
    } cases[] = {
        {"empty table", [](DngInfo &d, std::vector<float> &) { d.n_linearization = 0; }, 1},
        {"zero spacing",
         [](DngInfo &d, std::vector<float> &) {
             for (u32 k = 0; k < 4; k++)
                 d.gain_maps.maps[k].map_spacing_v = 0;
         },
         1},
        {"NaN spacing",
         [](DngInfo &d, std::vector<float> &) {
             for (u32 k = 0; k < 4; k++)
                 d.gain_maps.maps[k].map_spacing_h = std::numeric_limits<double>::quiet_NaN();
         },
         0},
        {"NaN gains",
         [](DngInfo &, std::vector<float> &g) {
             for (size_t i = 0; i < g.size(); i += 3)
                 g[i] = std::numeric_limits<float>::quiet_NaN();
         },
         1},
    };
    u32 stamp = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DngInfo d = f.info;
        // The maps' gains in one copy the case may change; a new stamp so
        // the card takes the new maps.
        std::vector<float> gains;
        for (u32 k = 0; k < 4; k++) {
            const GainMap &m = f.info.gain_maps.maps[k];
            gains.insert(gains.end(), m.gains, m.gains + (size_t)m.map_points_v * m.map_points_h * m.map_planes);
        }
        c.change(d, gains);
        size_t at = 0;
        for (u32 k = 0; k < 4; k++) {
            GainMap &m = d.gain_maps.maps[k];
            m.gains = gains.data() + at;
            at += (size_t)m.map_points_v * m.map_points_h * m.map_planes;
        }
        d.gain_maps.stamp = f.info.gain_maps.stamp ^ stamp++;
        int cpu_rc = -9;
        DevParams cpu_dp = dp;
        cpu_dp.gain_maps_on = c.card_maps;
        const std::vector<uint16_t> cpu = gltest::cpu_unpack(&d, samples, cpu_dp, &cpu_rc);
        const gltest::GpuQ gpu = gltest::gpu_unpack(p_, f.file.data(), &d, dp);
        ASSERT_EQ(cpu_rc, 0);
        ASSERT_EQ(gpu.develop_rc, 0);
        EXPECT_LE(gltest::max_difference(gpu.q, cpu), 1);
    }
}
