// The settings window's values without its widgets: numbers read from edits
// in any locale, steps with their limits and rounding, the "+0" form, wheel
// accumulation, settings shown and read back, the noise-reduction note and
// the preview's trackbar page and position text.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "importer/imp_fields.h"
#include "importer/ui_text.h"

namespace {

// Checks the values behind the settings window by passing texts and numbers through the field
// functions, mostly in tables with one row per case. Parsing, stepping and reading back start from
// typed text and must cope with text that is no number; formatting and showing go the other way.
// The tests share no variables, but the first changes the process-wide locale and has to put it
// back.
TEST(imp_fields, ParseInAnyLocale)
{
    // A decimal-comma locale must not change what is read.
    const char *was = setlocale(LC_NUMERIC, nullptr);
    // Copied, because a later setlocale call may overwrite the string it returned.
    const std::string saved = was ? was : "C";
    // Where this locale is not installed the call returns null and changes nothing; the expected
    // results are the same either way.
    setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const struct {
        const char *text;
        bool ok;
        double value;
    } cases[] = {
        {"1,5", true, 1.5},     {"1.5", true, 1.5},    {" +2", true, 2},      {"-0,25", true, -0.25},
        {"1.5abc", true, 1.5},  {",5", true, 0.5},     {"-", false, 0},       {"", false, 0},
        {"abc", false, 0},      {"nan", false, 0},     {"inf", false, 0},     {"1e999", false, 0},
        {"--1", false, 0},      {"+-1", false, 0},
    };
    for (const auto &c : cases) {
        double v = -7;
        EXPECT_EQ(imp_field_parse(c.text, &v), c.ok) << c.text;
        if (c.ok)
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
    const std::string nines(500, '9');
    double v;
    EXPECT_FALSE(imp_field_parse(nines.c_str(), &v));
    EXPECT_FALSE(imp_field_parse(nullptr, &v));
    char out[IMP_FIELD_TEXT_BYTES];
    // Formatted before the locale is put back: the result must have a point even under a decimal
    // comma.
    imp_field_format(IMP_FIELD_EV, 1.25, out, sizeof out);
    EXPECT_STREQ(out, "+1.25");
    setlocale(LC_NUMERIC, saved.c_str());
}

TEST(imp_fields, StepsLimitsRoundingAndSigns)
{
    // The rows fix step sizes and limits: EV moves by 0.1 plain and 0.01 fine, temperature by 500
    // coarse. Text that is no number steps from 0, which gives EV -0.10 and lifts temperature to
    // its lower limit, 2000. Tint comes out whole: -0.4 up gives +1, 0.5 down gives -1.
    const struct {
        int field;
        const char *text;
        int direction, kind;
        const char *expect;
    } cases[] = {
        {IMP_FIELD_EV, "1,5", 1, IMP_STEP_PLAIN, "+1.60"},
        {IMP_FIELD_EV, "1,5", 1, IMP_STEP_FINE, "+1.51"},
        {IMP_FIELD_EV, "3.9", 1, IMP_STEP_COARSE, "+4.00"},
        {IMP_FIELD_EV, "-3.95", -1, IMP_STEP_PLAIN, "-4.00"},
        {IMP_FIELD_EV, "abc", -1, IMP_STEP_PLAIN, "-0.10"},
        {IMP_FIELD_EV, "0.05", -1, IMP_STEP_FINE, "+0.04"},
        {IMP_FIELD_TEMPERATURE, "abc", 1, IMP_STEP_PLAIN, "2000"},
        {IMP_FIELD_TEMPERATURE, "5600", 1, IMP_STEP_COARSE, "6100"},
        {IMP_FIELD_TEMPERATURE, "14999", 1, IMP_STEP_FINE, "15000"},
        {IMP_FIELD_TINT, "-0.4", 1, IMP_STEP_PLAIN, "+1"},
        {IMP_FIELD_TINT, "0.5", -1, IMP_STEP_PLAIN, "-1"},
        {IMP_FIELD_TINT, "1", -1, IMP_STEP_PLAIN, "+0"},
        {IMP_FIELD_TINT, "-145", -1, IMP_STEP_COARSE, "-150"},
        {IMP_FIELD_WARP, "99.5", 1, IMP_STEP_PLAIN, "100"},
        {IMP_FIELD_VIGNETTE, "0", -1, IMP_STEP_PLAIN, "0"},
        {IMP_FIELD_NR, "145", 1, IMP_STEP_COARSE, "150"},
    };
    for (const auto &c : cases) {
        char out[IMP_FIELD_TEXT_BYTES];
        imp_field_step(c.field, c.text, c.direction, c.kind, out, sizeof out);
        EXPECT_STREQ(out, c.expect) << c.field << " " << c.text;
    }
    // Ten fine steps down from +0.10 end at +0.00, never -0.00.
    char text[IMP_FIELD_TEXT_BYTES] = "+0.10";
    for (int i = 0; i < 10; i++) {
        char next[IMP_FIELD_TEXT_BYTES];
        imp_field_step(IMP_FIELD_EV, text, -1, IMP_STEP_FINE, next, sizeof next);
        memcpy(text, next, sizeof text);
    }
    EXPECT_STREQ(text, "+0.00");
}

TEST(imp_fields, WheelAccumulates)
{
    // A step is 120 units; what is left over stays in accumulated for the next call.
    ImpWheel w = {};
    EXPECT_EQ(imp_wheel_add(&w, 60), 0);
    EXPECT_EQ(imp_wheel_add(&w, 60), 1);
    EXPECT_EQ(w.accumulated, 0);
    EXPECT_EQ(imp_wheel_add(&w, 60), 0);
    // Turning the other way starts afresh: -60 alone is no step.
    EXPECT_EQ(imp_wheel_add(&w, -60), 0);
    // Had the earlier 60 been kept, the sum would be 0.
    EXPECT_EQ(w.accumulated, -60);
    EXPECT_EQ(imp_wheel_add(&w, -60), -1);
    EXPECT_EQ(imp_wheel_add(&w, 300), 2);
    EXPECT_EQ(w.accumulated, 60);
    // A huge turn is cut to 1 << 24 units: 16777216 / 120 gives 139810 steps down.
    EXPECT_EQ(imp_wheel_add(&w, INT32_MIN), -(1 << 24) / 120);
}

TEST(imp_fields, ShownAndReadBack)
{
    ImportSettings s;
    imp_settings_reset(&s);
    // The values set here change when shown: -4.5 and 200 go to their limits, -0.4 becomes 0
    // without a minus sign, and temperature 0 gives 5600 rather than the lower limit.
    s.ev = -4.5f;
    s.temperature = 0;
    s.tint = -0.4;
    s.nr = 200;
    char texts[IMP_FIELD_COUNT][IMP_FIELD_TEXT_BYTES];
    imp_fields_show(&s, texts);
    EXPECT_STREQ(texts[IMP_FIELD_EV], "-4.00");
    EXPECT_STREQ(texts[IMP_FIELD_TEMPERATURE], "5600");
    EXPECT_STREQ(texts[IMP_FIELD_TINT], "+0");
    EXPECT_STREQ(texts[IMP_FIELD_WARP], "100");
    EXPECT_STREQ(texts[IMP_FIELD_NR], "150");
    s.tint = NAN;
    s.temperature = NAN;
    imp_fields_show(&s, texts);
    EXPECT_STREQ(texts[IMP_FIELD_TINT], "+0");
    EXPECT_STREQ(texts[IMP_FIELD_TEMPERATURE], "5600");

    // ev, temperature, tint, warp, vignette, nr as typed -> as read.
    const struct {
        // Whole-number fields are cut toward zero and held to their range: -149.9 gives -149, 55.9
        // gives 55, and temperature 1000 gives 2000. For text that is no number the fields after
        // EV come out as 5600, 0, 100, 100 and 0.
        const char *in[IMP_FIELD_COUNT];
        float ev;
        double temperature, tint;
        int warp, vignette, nr;
    } cases[] = {
        {{"1,5", "abc", "abc", "", "-", "nan"}, 1.5f, 5600, 0, 100, 100, 0},
        {{"nan", "1000", "-149.9", "55.9", "1e999", "-3"}, 0.25f, 2000, -149, 55, 100, 0},
        {{"9", "20000", "300", "-5", "101", "151"}, 4, 15000, 150, 0, 100, 150},
        {{"-1e300", "5555.9", "+7", "7", "8", "9"}, -4, 5555, 7, 7, 8, 9},
    };
    for (const auto &c : cases) {
        ImportSettings r;
        imp_settings_reset(&r);
        r.ev = 0.25f;  // kept when the text is no number
        imp_fields_read(c.in, &r);
        EXPECT_FLOAT_EQ(r.ev, c.ev) << c.in[0];
        EXPECT_EQ(r.temperature, c.temperature) << c.in[1];
        EXPECT_EQ(r.tint, c.tint) << c.in[2];
        EXPECT_EQ(r.warp, c.warp) << c.in[3];
        EXPECT_EQ(r.vignette, c.vignette) << c.in[4];
        EXPECT_EQ(r.nr, c.nr) << c.in[5];
    }
}

TEST(imp_fields, NoiseReductionNote)
{
    // The rows fix which reason wins: the debayer method comes before cpuOnly, and cpuOnly before
    // the state. State 1 gives nrNeedsGpu with cpuOnly set but nrNoModel without it. An expected
    // -1 means no note.
    const struct {
        int debayer, cpu, state, note;
    } cases[] = {
        {IMP_DEBAYER_BILINEAR, 0, 0, (int)ImpText::nrDebayer}, {IMP_DEBAYER_AHD_NR, 1, 5, (int)ImpText::nrDebayer},
        {IMP_DEBAYER_MHC, 1, 1, (int)ImpText::nrNeedsGpu},     {IMP_DEBAYER_AHD, 0, 1, (int)ImpText::nrNoModel},
        {IMP_DEBAYER_MHC, 0, 2, (int)ImpText::nrTooSmall},     {IMP_DEBAYER_MHC, 0, 5, (int)ImpText::nrNeedsGpu},
        {IMP_DEBAYER_MHC, 0, 0, -1},                           {IMP_DEBAYER_MHC, 0, 4, -1},
        {IMP_DEBAYER_MHC, 0, 3, -1},
    };
    for (const auto &c : cases) {
        ImportSettings s;
        imp_settings_reset(&s);
        s.debayer = c.debayer;
        s.cpuOnly = c.cpu;
        EXPECT_EQ(imp_nr_note(&s, c.state), c.note) << c.debayer << " " << c.cpu << " " << c.state;
    }
}

TEST(imp_fields, TrackbarPageAndPosition)
{
    // A page is a twentieth of the frames, rounded down: 39 / 20 gives 1.
    EXPECT_EQ(imp_preview_page(30), 1);
    EXPECT_EQ(imp_preview_page(39), 1);
    EXPECT_EQ(imp_preview_page(40), 2);
    EXPECT_EQ(imp_preview_page(400), 20);
    // pos counts from 0 but is shown from 1; the time uses pos itself and the rate rounded to
    // whole frames. At 30000/1001, taken as 30, frame 107999 is 3599 seconds and 29 frames. Hours
    // run on past 24.
    const struct {
        int64_t pos, frames;
        int32_t num, den;
        const char *text;
    } cases[] = {
        {200, 400, 30, 1, "201 / 400    00:00:06:20"},
        {0, 1, 0, 0, "1 / 1    00:00:00:00"},             // no rate: 30
        {107999, 108000, 30000, 1001, "108000 / 108000    00:59:59:29"},
        {1439, 2000, 24000, 1001, "1440 / 2000    00:00:59:23"},
        {90000, 90001, 1, 1000, "90001 / 90001    25:00:00:00"},  // below 1 fps: 1
    };
    for (const auto &c : cases) {
        char out[96];
        imp_preview_position(c.pos, c.frames, c.num, c.den, out, sizeof out);
        EXPECT_STREQ(out, c.text);
    }
}

}  // namespace
