// The pipeline's creation and building: slot counts, program texts read at
// run time (and their substitutes), build messages of broken texts, GL
// objects left by a failed creation, and the driver's limits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/develop/gldev/gl_shader.h"
#include "core/develop/gldev/gldev_internal.h"
#include "platform/vx_egl.h"
#include "tests/develop/gldev/gldev_test_util.h"
#include "tests/support/gl_fixture.h"
#include "tests/support/test_util.h"

namespace {

class gl_pipeline : public vxtest::GlTest {
protected:
    void TearDown() override { gldev_shader_substitute(nullptr, nullptr); }
};

// A body that compiles nowhere, and one that compiles but cannot link (a
// function declared and called, never defined).
const char k_broken[] = "void main() { this is not GLSL; }\n";
const char k_unlinked[] = "void missing(); void main() { missing(); }\n";

std::string text_of(const char *name)
{
    char err[256] = "";
    char *t = gldev_shader_text(name, err, sizeof err);
    EXPECT_NE(t, nullptr) << err;
    std::string s = t ? t : "";
    free(t);
    return s;
}

bool starts_with(const char *s, const char *prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

}  // namespace

TEST_F(gl_pipeline, SlotCounts)
{
    struct Case {
        int slots;
        const char *message;
    } cases[] = {{1, nullptr}, {64, nullptr}, {0, "read buffers 0 (1..64)"}, {65, "read buffers 65 (1..64)"},
                 {-1, "read buffers -1 (1..64)"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slots);
        char err[256] = "";
        GlPipeline *p = gldev_pipeline_create(1, c.slots, err, sizeof err);
        if (c.message) {
            EXPECT_EQ(p, nullptr);
            EXPECT_STREQ(err, c.message);
        } else {
            ASSERT_NE(p, nullptr) << err;
            EXPECT_EQ(p->slots, c.slots);
            EXPECT_EQ(p->filter_mode, 3);
            EXPECT_EQ(gldev_linear_texture(p), 0u);  // no frame yet
            int w = -1, h = -1;
            gldev_active_size(p, &w, &h);
            EXPECT_EQ(w, 0);
            EXPECT_EQ(h, 0);
        }
        gldev_pipeline_free(p);
    }
    gldev_pipeline_free(nullptr);
}

// Every program builds, in both linear formats, declares the uniforms
// creation locates (the unpack's seventeen, the LUT uniforms of the two
// fragment programs, the demosaic programs' frame uniforms), and has its
// samplers on their fixed units.
TEST_F(gl_pipeline, ProgramsDeclareWhatCreationLocates)
{
    auto get_uniform_iv = (PFNGLGETUNIFORMIVPROC)vx_egl_proc_address("glGetUniformiv");
    ASSERT_NE(get_uniform_iv, nullptr);
    struct Unit {
        int program;
        const char *name;
        int unit;
    } units[] = {{GLDEV_PROG_MHC, "uQ", 0},          {GLDEV_PROG_AHD_HOMOG, "uG", 1},
                 {GLDEV_PROG_AHD, "uH", 4},          {GLDEV_PROG_AHD_INT, "uH", 4},
                 {GLDEV_PROG_MEDIAN1, "uMed", 5},    {GLDEV_PROG_MEDIAN2, "uMrg", 6},
                 {GLDEV_PROG_MEDIAN2, "uMb", 7},     {GLDEV_PROG_COLOR_OUT, "uMed", 5},
                 {GLDEV_PROG_CATROM_H, "uLin", 0},   {GLDEV_PROG_AREA, "uLin", 0},
                 {GLDEV_PROG_AREA, "uLut1", 2},      {GLDEV_PROG_AREA, "uLut3", 3},
                 {GLDEV_PROG_CATROM_V, "uCrH", 0},   {GLDEV_PROG_CATROM_V, "uLut3", 3}};
    for (int linear_float = 0; linear_float < 2; linear_float++) {
        SCOPED_TRACE(linear_float);
        char err[256] = "";
        GlPipeline *p = gldev_pipeline_create(linear_float, 3, err, sizeof err);
        ASSERT_NE(p, nullptr) << err;
        EXPECT_EQ(gldev_linear_format(p), linear_float ? (GLenum)GL_RGBA32F : (GLenum)GL_RGBA16F);
        for (int i = 0; i < GLDEV_PROG_COUNT; i++)
            EXPECT_NE(p->programs[i], 0u) << gldev_program_texts[i].file;
        for (int u = 0; u < GLDEV_UNPACK_UNIFORMS; u++)
            EXPECT_GE(p->unpack_loc[0][u], 0) << gldev_unpack_uniform_names[u];
        EXPECT_GE(p->loc_aa, 0);
        EXPECT_GE(p->loc_wb, 0);
        for (int k = 0; k < 2; k++)
            for (int u = 0; u < GLDEV_LUT_UNIFORMS; u++)
                EXPECT_GE(p->lut_loc[k][u], 0) << k << " " << gldev_lut_uniform_names[u];
        for (const Unit &u : units) {
            const GLuint prog = p->programs[u.program];
            const GLint loc = vxgl.GetUniformLocation(prog, u.name);
            GLint got = -1;
            ASSERT_GE(loc, 0) << gldev_program_texts[u.program].file << " " << u.name;
            get_uniform_iv(prog, loc, &got);
            EXPECT_EQ(got, u.unit) << gldev_program_texts[u.program].file << " " << u.name;
        }
        // The demosaic programs' frame uniforms: extent everywhere, CFA in all
        // but the colour output, the colour step in those that write the
        // linear image, the Lab matrix in the homogeneity program.
        for (int i = 0; i < GLDEV_DEMOSAIC_PROGS; i++) {
            const int prog = GLDEV_DEMOSAIC_FIRST + i;
            const bool linear = prog == GLDEV_PROG_MHC || prog == GLDEV_PROG_BILINEAR || prog == GLDEV_PROG_AHD ||
                                prog == GLDEV_PROG_COLOR_OUT;
            const bool declared[GLDEV_D_UNIFORMS] = {true,   prog != GLDEV_PROG_COLOR_OUT, linear, linear, linear,
                                                     linear, prog == GLDEV_PROG_AHD_HOMOG};
            for (int u = 0; u < GLDEV_D_UNIFORMS; u++)
                EXPECT_EQ(p->demosaic_loc[i][u] >= 0, declared[u]) << gldev_program_texts[prog].file << " " << u;
        }
        EXPECT_NE(p->lab_buffer, 0u);
        EXPECT_NE(p->lin_buffer, 0u);
        EXPECT_NE(p->vertex_array, 0u);
        EXPECT_EQ(vxgl.GetError(), (GLenum)GL_NO_ERROR);
        gldev_pipeline_free(p);
    }
}

// Texts come from bin/shaders beside the program, else from the source tree;
// a substitute stands in for a file until removed.
TEST(gl_shader_text, BesideTheProgramThenSources)
{
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    *strrchr(exe, '/') = 0;
    EXPECT_EQ(std::string(gldev_shader_folder()), std::string(exe) + "/shaders");

    // A text without includes, so that the file and the text are the same.
    const std::string source = vxtest::source("shaders");
    const std::string beside = text_of("fullscreen.vert");
    ASSERT_NE(beside.find("void main()"), std::string::npos);
    const std::vector<uint8_t> file = vxtest::read_file(std::string(exe) + "/shaders/fullscreen.vert");
    EXPECT_EQ(beside, std::string(file.begin(), file.end()));
    const char *folders[] = {"/nonexistent/shaders", source.c_str()};
    char err[256] = "";
    char *fallback = gldev_shader_text_in(folders, 2, "fullscreen.vert", err, sizeof err);
    ASSERT_NE(fallback, nullptr) << err;
    EXPECT_EQ(std::string(fallback), beside);
    free(fallback);
    EXPECT_EQ(gldev_shader_text_in(folders, 1, "fullscreen.vert", err, sizeof err), nullptr);
    EXPECT_STREQ(err, "shader text fullscreen.vert: cannot read");

    EXPECT_EQ(gldev_shader_text("no_such.comp", err, sizeof err), nullptr);
    EXPECT_STREQ(err, "shader text no_such.comp: cannot read");
    gldev_shader_substitute("no_such.comp", "// stands in\n");
    EXPECT_EQ(text_of("no_such.comp"), "// stands in\n");
    gldev_shader_substitute("no_such.comp", nullptr);
    EXPECT_EQ(gldev_shader_text("no_such.comp", err, sizeof err), nullptr);
    gldev_shader_substitute(nullptr, nullptr);
}

// A line `#include "name"` stands for that text (substitutes too), in
// included texts as well, four deep at most; an include that cannot be read
// fails the whole text with the loader's message.
TEST(gl_shader_text, IncludedTexts)
{
    gldev_shader_substitute("a.comp", "// a\n#include \"b.glsl\"\nvoid main() {}\n");
    gldev_shader_substitute("b.glsl", "// b\n#include \"c.glsl\"");
    gldev_shader_substitute("c.glsl", "// c\n");
    EXPECT_EQ(text_of("a.comp"), "// a\n// b\n// c\n\n\nvoid main() {}\n");
    // Lines that only look like includes stay for the compiler.
    gldev_shader_substitute("d.comp", "  #include \"c.glsl\"\n#include c.glsl\n#include \"\"\n");
    EXPECT_EQ(text_of("d.comp"), "  #include \"c.glsl\"\n#include c.glsl\n#include \"\"\n");

    char err[256] = "";
    gldev_shader_substitute("e.comp", "#include \"no_such.glsl\"\n");
    EXPECT_EQ(gldev_shader_text("e.comp", err, sizeof err), nullptr);
    EXPECT_STREQ(err, "shader text no_such.glsl: cannot read");
    // A text that includes itself.
    gldev_shader_substitute("f.glsl", "#include \"f.glsl\"\n");
    EXPECT_EQ(gldev_shader_text("f.glsl", err, sizeof err), nullptr);
    EXPECT_STREQ(err, "shader text f.glsl: includes nested too deep");
    gldev_shader_substitute(nullptr, nullptr);

    // The demosaic texts as the pipeline builds them share their pieces.
    const std::string mhc = text_of("mhc.comp");
    EXPECT_EQ(mhc.find("#include"), std::string::npos);
    EXPECT_NE(mhc.find("void putD("), std::string::npos);
}

// Messages of broken texts: the shader type in hexadecimal and the info log,
// cut to 1023 characters; the link log; a missing file. Nothing stays.
TEST_F(gl_pipeline, BrokenTexts)
{
    gltest::GlCounter count;
    char err[2048] = "";
    EXPECT_EQ(cs_build(nullptr, k_broken, err, sizeof err), 0u);
    EXPECT_TRUE(starts_with(err, "shader 91b9: ")) << err;
    EXPECT_GT(strlen(err), strlen("shader 91b9: ")) << "the info log";

    EXPECT_EQ(cs_build("", k_unlinked, err, sizeof err), 0u);
    EXPECT_TRUE(starts_with(err, "program: ")) << err;
    EXPECT_GT(strlen(err), strlen("program: "));

    // A log longer than 1023 characters: an undeclared name of 3000.
    const std::string long_body = "void main() { int a = " + std::string(3000, 'x') + "; }\n";
    EXPECT_EQ(cs_build(nullptr, long_body.c_str(), err, sizeof err), 0u);
    EXPECT_TRUE(starts_with(err, "shader 91b9: ")) << err;
    EXPECT_EQ(strlen(err), strlen("shader 91b9: ") + 1023);

    EXPECT_EQ(gldev_build_fragment("#version 300 es\nvoid main() { broken }\n", err, sizeof err), 0u);
    EXPECT_TRUE(starts_with(err, "shader 8b30: ")) << err;
    gldev_shader_substitute("fullscreen.vert", k_broken);
    EXPECT_EQ(gldev_build_fragment_file("area_output.frag", err, sizeof err), 0u);
    EXPECT_TRUE(starts_with(err, "shader 8b31: ")) << err;
    gldev_shader_substitute("fullscreen.vert", nullptr);

    EXPECT_EQ(gldev_build_compute_file("no_such.comp", nullptr, err, sizeof err), 0u);
    EXPECT_STREQ(err, "shader text no_such.comp: cannot read");
    // The full text builds, and the short message buffer still gets a cut,
    // ended message.
    char tiny[8];
    EXPECT_EQ(cs_build(nullptr, k_broken, tiny, sizeof tiny), 0u);
    EXPECT_STREQ(tiny, "shader ");
    GLuint ok = gldev_build_compute_file("unpack.comp", nullptr, err, sizeof err);
    EXPECT_NE(ok, 0u) << err;
    vxgl.DeleteProgram(ok);
    EXPECT_EQ(count.live_objects, 0);
}

// A creation that fails at any program, or on a GL error at its end, leaves
// no GL object; a good one frees all it made.
TEST_F(gl_pipeline, FailedCreationLeavesNothing)
{
    for (GldevProgram id : gldev_build_order) {
        const GldevProgramText &t = gldev_program_texts[id];
        SCOPED_TRACE(t.file);
        // Both AHD programs share a text: break it for the integer one only.
        const std::string broken = id == GLDEV_PROG_AHD_INT
                                       ? "#ifdef AHD_INT\nbroken;\n#endif\n" + text_of(t.file)
                                       : t.fragment ? "#version 300 es\nbroken;\n" : std::string(k_broken);
        gldev_shader_substitute(t.file, broken.c_str());
        gltest::GlCounter count;
        char err[256] = "";
        EXPECT_EQ(gldev_pipeline_create(1, 3, err, sizeof err), nullptr);
        EXPECT_TRUE(starts_with(err, t.fragment ? "shader 8b30: " : "shader 91b9: ")) << err;
        EXPECT_EQ(count.live_objects, 0);
        gldev_shader_substitute(t.file, nullptr);
    }
    {
        gltest::GlCounter count;
        count.error_in_vertex_arrays = true;
        char err[256] = "";
        EXPECT_EQ(gldev_pipeline_create(1, 3, err, sizeof err), nullptr);
        EXPECT_STREQ(err, "GL error at creation");
        EXPECT_EQ(count.live_objects, 0);
        EXPECT_EQ(vxgl.GetError(), (GLenum)GL_NO_ERROR);
    }
    gltest::GlCounter count;
    char err[256] = "";
    GlPipeline *p = gldev_pipeline_create(1, 3, err, sizeof err);
    ASSERT_NE(p, nullptr) << err;
    EXPECT_EQ(count.programs_made, GLDEV_PROG_COUNT);
    EXPECT_GT(count.live_objects, GLDEV_PROG_COUNT);
    gldev_pipeline_free(p);
    EXPECT_EQ(count.live_objects, 0);
}

// Both messages, exactly, one unit above the driver's real limits; at the
// limits the frame is taken.
TEST_F(gl_pipeline, DriverLimits)
{
    GLint tex = 0, vp[2] = {0, 0};
    GLint64 ssbo = 0;
    vxgl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &tex);
    vxgl.GetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
    vxgl.GetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &ssbo);
    ASSERT_GT(tex, 0);
    ASSERT_GT(ssbo, 16);
    const int view = vp[0] < vp[1] ? vp[0] : vp[1];
    char err[256] = "";
    GlPipeline *p = gldev_pipeline_create(1, 1, err, sizeof err);
    ASSERT_NE(p, nullptr) << err;
    EXPECT_EQ(p->max_texture, tex);
    EXPECT_EQ(p->max_viewport, view);
    EXPECT_EQ(p->max_ssbo, ssbo);

    // The largest frame: its bytes + 4 rounded up to 16 is the limit.
    const unsigned long long largest = (unsigned long long)(ssbo / 16 * 16 - 4);
    EXPECT_EQ(gldev_check_limits(p, tex, tex, view, view, largest, err, sizeof err), 0) << err;
    EXPECT_EQ(gldev_check_limits(p, 8, 8, 8, 8, largest + 1, err, sizeof err), -1);
    char want[256];
    snprintf(want, sizeof want, "RAW frame of %llu bytes exceeds the driver SSBO limit %lld", largest + 1,
             (long long)ssbo);
    EXPECT_STREQ(err, want);
    EXPECT_EQ(gldev_check_limits(p, 8, 8, 8, 8, ~0ull, err, sizeof err), -1);

    struct Case {
        int fw, fh, ow, oh;
    } over[] = {{tex + 1, 8, 8, 8}, {8, tex + 1, 8, 8}, {8, 8, view + 1, 8}, {8, 8, 8, view + 1}};
    for (const Case &c : over) {
        SCOPED_TRACE(testing::Message() << c.fw << "x" << c.fh << " / " << c.ow << "x" << c.oh);
        EXPECT_EQ(gldev_check_limits(p, c.fw, c.fh, c.ow, c.oh, 1000, err, sizeof err), -1);
        snprintf(want, sizeof want, "frame %dx%d / output %dx%d exceeds the driver texture/viewport limit %d/%d", c.fw,
                 c.fh, c.ow, c.oh, tex, view);
        EXPECT_STREQ(err, want);
    }
    gldev_pipeline_free(p);
}
