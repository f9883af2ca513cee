// What the clip settings window does with its values, apart from drawing
// them: the six numeric fields (steps, limits, text forms, wheel
// accumulation), the settings shown in the edits and read back from them,
// the noise-reduction note, and the preview's trackbar and position text.
// Numbers are read and written the same in every locale. Reentrant.
#pragma once
#include <cstddef>
#include <cstdint>

#include "importer/import_settings.h"

// The numeric fields, in the window's order.
enum ImpField : int {
    IMP_FIELD_EV = 0,
    IMP_FIELD_TEMPERATURE,
    IMP_FIELD_TINT,
    IMP_FIELD_WARP,
    IMP_FIELD_VIGNETTE,
    IMP_FIELD_NR,
    IMP_FIELD_COUNT,
};

struct ImpFieldRow {
    double step, fine, coarse;  // plain, Shift, Ctrl
    double min, max;
    int decimals;               // digits after the point
    bool sign;                  // always shows a sign ("+0")
};
extern const ImpFieldRow imp_field_rows[IMP_FIELD_COUNT];

// Modifier held during a step: the fine step wins over the coarse one.
enum ImpStepKind : int { IMP_STEP_PLAIN = 0, IMP_STEP_FINE = 1, IMP_STEP_COARSE = 2 };

// Longest text the window puts into a numeric edit, with its NUL.
constexpr size_t IMP_FIELD_TEXT_BYTES = 32;

// An edit's text as a decimal number ("," read as "."; leading blanks and a
// sign allowed, what follows the number ignored). False for a text without
// a number, and for infinities and NaN.
bool imp_field_parse(const char *text, double *out);
// The value in the field's form ("%+.2f", "%.0f", "%+.0f"); a value that
// shows as zero in a signed form is "+0".
void imp_field_format(int field, double value, char *buf, size_t cap);
// One step of the field from the edit's text (0 when unreadable) in the
// direction (> 0 up) with the step of kind: limited to the field's range
// and, for fields whose plain step is 1 or more, rounded half away from
// zero. Returns the value; the text in buf.
double imp_field_step(int field, const char *text, int direction, int kind, char *buf, size_t cap);

// Mouse-wheel accumulation of one field.
struct ImpWheel {
    int accumulated;
};
// Adds a wheel delta (120 a notch): a turn the other way starts afresh;
// every full 120 units are returned as steps (signed) and taken off.
int imp_wheel_add(ImpWheel *w, int delta);

// The edits' texts for settings (temperature 5600 when 0 or less; values
// limited to their ranges and rounded as shown).
void imp_fields_show(const ImportSettings *s, char texts[IMP_FIELD_COUNT][IMP_FIELD_TEXT_BYTES]);
// The edits' texts read into settings: exposure keeps the old value when
// unreadable, temperature becomes 5600, tint 0, the lens corrections 100 and
// noise reduction 0; whole fields are cut to integers; all are limited.
void imp_fields_read(const char *const texts[IMP_FIELD_COUNT], ImportSettings *s);

// The noise-reduction note of the window: a text key (ImpText as int), or -1
// for none, from the debayer, the processor choice and the preview's
// noise-reduction state.
int imp_nr_note(const ImportSettings *s, int preview_nr_state);

// The preview trackbar's page size: 1 below 40 frames, else frames / 20.
int64_t imp_preview_page(int64_t frames);
// "%lld / %lld    %02lld:%02lld:%02lld:%02lld": position + 1, frames, and the
// position as a timecode at the whole frame rate of num / den.
void imp_preview_position(int64_t position, int64_t frames, int32_t rate_num, int32_t rate_den, char *buf,
                          size_t cap);
