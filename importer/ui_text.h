// The importer's interface texts: one compiled-in table, one row of UTF-16
// texts per interface language and one column per key. The importer has no
// resource or translation files. The table is read-only; reentrant.
#pragma once
#include <cstddef>

// Interface languages in row order; row 0 (English) is the fallback.
constexpr int IMP_LANGUAGES = 15;
extern const char *const imp_language_codes[IMP_LANGUAGES];
// Row 1 (Arabic) lays the settings window out right to left.
constexpr int IMP_LANGUAGE_ARABIC = 1;

// Text keys, in column order.
enum class ImpText : int {
    windowTitle,
    sectionPicture,
    labelOutput,
    outputLinear,
    labelLut,
    lutNone,
    lutChoose,
    lutOff,
    lutNote,
    labelExposure,
    labelWhiteBalance,
    wbAsShot,
    wbKelvinItem,
    labelTint,
    labelDebayer,
    debayerAhdNr,
    debayerBilinear,
    labelWarp,
    labelVignette,
    labelCpu,
    labelSaveDefault,
    buttonReset,
    buttonOk,
    buttonCancel,
    lutUnreadable,  // "%1" stands for the LUT path
    nrTitle,
    hotTitle,
    nrNoModel,
    nrTooSmall,
    nrNeedsGpu,
    nrDebayer,
    nrGpuFailedContinue,
    nrGpuFailedExport,
    labelStabilize,
};
constexpr int IMP_TEXT_KEYS = 34;
static_assert((int)ImpText::labelStabilize + 1 == IMP_TEXT_KEYS, "one column per key");

// The table: UiText[language][key], every entry a NUL-terminated text.
extern const char16_t *const UiText[IMP_LANGUAGES][IMP_TEXT_KEYS];

// The text of key in a language; a language outside 0..14 gives English, a
// key outside the table "". Never null.
const char16_t *imp_text(int lang, ImpText key);

// The key's name as written above ("windowTitle"), or null outside the table.
const char *imp_text_key_name(ImpText key);

// The placeholder that callers replace in lutUnreadable.
inline constexpr char16_t IMP_TEXT_PLACEHOLDER[] = u"%1";

// Texts that are the same in every language.
inline constexpr char16_t IMP_TEXT_OUTPUT_SLOG3[] = u"S-Log3 / S-Gamut3.Cine";
inline constexpr char16_t IMP_TEXT_OUTPUT_DI[] = u"DaVinci Intermediate";
inline constexpr char16_t IMP_TEXT_OUTPUT_REC709[] = u"Rec.709";
inline constexpr char16_t IMP_TEXT_OUTPUT_VLOG[] = u"Panasonic V-Log / V-Gamut";
inline constexpr char16_t IMP_TEXT_OUTPUT_CLOG2[] = u"Canon Log 2 / Cinema Gamut";
inline constexpr char16_t IMP_TEXT_OUTPUT_CLOG3[] = u"Canon Log 3 / Cinema Gamut";
inline constexpr char16_t IMP_TEXT_DEBAYER_MHC[] = u"MHC";
inline constexpr char16_t IMP_TEXT_DEBAYER_AHD[] = u"AHD";
inline constexpr char16_t IMP_TEXT_UNIT_EV[] = u"EV";
inline constexpr char16_t IMP_TEXT_UNIT_KELVIN[] = u"K";
inline constexpr char16_t IMP_TEXT_UNIT_PERCENT[] = u"%";
inline constexpr char16_t IMP_TEXT_WARNING_CAPTION[] = u"orvistudio";
