// What the pipeline makes and uploads again from frame to frame, counted
// through wrapped entries of the table: textures once per size, the raw
// buffer only for a larger frame, the linearisation table only when it
// changes, the gain texture only when the gain set's stamp changes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/develop/gain_map.h"
#include "core/develop/gldev/gldev_internal.h"
#include "tests/develop/dev_test_util.h"
#include "tests/develop/gldev/gldev_test_util.h"
#include "tests/support/gl_fixture.h"
#include "tools/dngbuild/bayer_scene.h"

namespace {

class gl_upload_cache : public vxtest::GlTest {};

DngbSpec scene(int w, int h, uint32_t table_entries)
{
    BayerRaw raw;
    raw.gain_maps = BAYER_GAIN_CFA4;
    raw.linearization = bayer_linearization(table_entries, raw.white);
    return bayer_dng(BAYER_RAMPS, w, h, raw);
}

}  // namespace

TEST_F(gl_upload_cache, NothingMadeAgainWithoutCause)
{
    char err[256] = "";
    GlPipeline *p = gldev_pipeline_create(1, 2, err, sizeof err);
    ASSERT_NE(p, nullptr) << err;
    devtest::Parsed f(scene(48, 32, 513));
    ASSERT_EQ(f.rc, 0);
    const DevParams dp = gltest::params_for(&f.info);

    // Frame 1 makes the textures, the raw buffer, the table and the gains.
    {
        gltest::GlCounter count;
        EXPECT_EQ(gltest::gpu_unpack(p, f.file.data(), &f.info, dp).develop_rc, 0);
        EXPECT_EQ(count.textures_made, 3);  // Q, linear, gains
        EXPECT_EQ(count.buffer_data[p->raw_buffer], 1);
        EXPECT_EQ(count.buffer_data[p->lin_buffer], 1);
        EXPECT_EQ(count.tex_sub_image, 1);
        EXPECT_EQ(count.dispatches, 2);  // unpack, MHC
    }
    // Frames 2-5 of the same size, table and maps: one copy each, nothing
    // made or uploaded again.
    {
        gltest::GlCounter count;
        for (int frame = 2; frame <= 5; frame++)
            EXPECT_EQ(gltest::gpu_unpack(p, f.file.data(), &f.info, dp).develop_rc, 0);
        EXPECT_EQ(count.textures_made, 0);
        EXPECT_EQ(count.tex_storage, 0);
        EXPECT_EQ(count.buffer_data.size(), 0u);
        EXPECT_EQ(count.buffer_sub_data, 4);
        EXPECT_EQ(count.tex_sub_image, 0);
        EXPECT_EQ(count.dispatches, 8);
    }
    // An equal table in another frame's own storage is not uploaded again;
    // another table is.
    {
        devtest::Parsed g(scene(48, 32, 513));
        devtest::Parsed other(scene(48, 32, 257));
        gltest::GlCounter count;
        EXPECT_EQ(gltest::gpu_unpack(p, g.file.data(), &g.info, dp).develop_rc, 0);
        EXPECT_EQ(count.buffer_data[p->lin_buffer], 0);
        EXPECT_EQ(gltest::gpu_unpack(p, other.file.data(), &other.info, dp).develop_rc, 0);
        EXPECT_EQ(count.buffer_data[p->lin_buffer], 1);
        EXPECT_EQ(gltest::gpu_unpack(p, other.file.data(), &other.info, dp).develop_rc, 0);
        EXPECT_EQ(count.buffer_data[p->lin_buffer], 1);
    }
    // A larger frame re-specifies the raw buffer (and makes textures of its
    // size); a smaller one after it fits.
    {
        devtest::Parsed large(scene(64, 40, 513));
        gltest::GlCounter count;
        EXPECT_EQ(gltest::gpu_unpack(p, large.file.data(), &large.info, dp).develop_rc, 0);
        EXPECT_EQ(count.buffer_data[p->raw_buffer], 1);
        EXPECT_EQ(gltest::gpu_unpack(p, f.file.data(), &f.info, dp).develop_rc, 0);
        EXPECT_EQ(count.buffer_data[p->raw_buffer], 1);
    }
    // A new stamp (the vignette strength's power of the maps) rebuilds the
    // gain texture's contents, not the texture; the same stamp again does
    // nothing.
    {
        DngInfo d = f.info;
        float *shared = nullptr;
        size_t cap = 0;
        ASSERT_EQ(dng_gainmap_pow(&d.gain_maps, 0.5, &shared, &cap), 0);
        ASSERT_NE(d.gain_maps.stamp, f.info.gain_maps.stamp);
        gltest::GlCounter count;
        const gltest::GpuQ weak = gltest::gpu_unpack(p, f.file.data(), &d, dp);
        EXPECT_EQ(weak.develop_rc, 0);
        EXPECT_EQ(count.tex_sub_image, 1);
        EXPECT_EQ(count.textures_made, 0);
        EXPECT_EQ(gltest::gpu_unpack(p, f.file.data(), &d, dp).q, weak.q);
        EXPECT_EQ(count.tex_sub_image, 1);
        const gltest::GpuQ full = gltest::gpu_unpack(p, f.file.data(), &f.info, dp);
        EXPECT_EQ(count.tex_sub_image, 2);
        EXPECT_NE(full.q, weak.q);
        free(shared);
    }
    // A frame without maps clears the stamp kept; the maps after it are
    // taken again.
    {
        DngInfo d = f.info;
        d.gain_maps.n_maps = 0;
        gltest::GlCounter count;
        EXPECT_EQ(gltest::gpu_unpack(p, f.file.data(), &d, dp).develop_rc, 0);
        EXPECT_EQ(gltest::gpu_unpack(p, f.file.data(), &f.info, dp).develop_rc, 0);
        EXPECT_EQ(count.tex_sub_image, 1);
        EXPECT_EQ(count.textures_made, 0);
    }
    gldev_pipeline_free(p);
}
