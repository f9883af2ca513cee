// Texts of the tray program: the fifteen interface languages, the table of
// 35 texts per language, the choice of the language for this process and the
// "%1" formatter. No widgets here, so every rule can be tested headless.
// Texts are UTF-16 constants with static storage; nothing is allocated.
// tray_language() may be called from any thread; the rest is stateless.
#pragma once
#include <cstddef>

enum {
    TRAY_N_LANGUAGES = 15,
    TRAY_N_TEXTS = 35,
    // Point size of every dialog font.
    TRAY_FONT_POINTS = 9,
    // Longest language code read from VXDISK_LANG, in UTF-16 units.
    TRAY_ENV_CODE_MAX_UNITS = 15,
    // Longest stored language setting taken, in UTF-16 units.
    TRAY_STORED_CODE_MAX_UNITS = 31,
};

// Language indices in table order.
enum TrayLanguage {
    TRAY_LANG_EN = 0,
    TRAY_LANG_AR,
    TRAY_LANG_DE,
    TRAY_LANG_ES,
    TRAY_LANG_FR,
    TRAY_LANG_HI,
    TRAY_LANG_ID,
    TRAY_LANG_IT,
    TRAY_LANG_JA,
    TRAY_LANG_KO,
    TRAY_LANG_LV,
    TRAY_LANG_PT,
    TRAY_LANG_RU,
    TRAY_LANG_UK,
    TRAY_LANG_ZH_CN,
};

// Text numbers the tray program refers to by name.
enum TrayTextId {
    TRAY_TEXT_TITLE = 0,           // "orvistudio Virtual Disk"
    TRAY_TEXT_CONNECTED = 1,       // "Disk %1 is connected"
    TRAY_TEXT_STARTING = 2,
    TRAY_TEXT_LETTER_TAKEN = 3,    // "%1" = drive
    TRAY_TEXT_NO_DRIVER = 4,
    TRAY_TEXT_NO_FOLDERS = 5,
    TRAY_TEXT_RESTARTING = 6,
    TRAY_TEXT_OPEN = 7,            // "Open %1"
    TRAY_TEXT_SETTINGS = 8,
    TRAY_TEXT_QUIT = 9,
    TRAY_TEXT_OK = 10,
    TRAY_TEXT_CANCEL = 11,
    TRAY_TEXT_AUTO = 12,
    TRAY_TEXT_FOLDERS_HEADING = 13,
    TRAY_TEXT_FOLDERS_NOTE = 14,
    TRAY_TEXT_ADD = 15,
    TRAY_TEXT_RENAME = 16,
    TRAY_TEXT_REMOVE = 17,
    TRAY_TEXT_NOT_CONNECTED = 18,
    TRAY_TEXT_LETTER_HEADING = 19,
    TRAY_TEXT_LETTER_NOTE = 20,
    TRAY_TEXT_SHOW_ICON = 21,
    TRAY_TEXT_AUTOSTART = 22,
    TRAY_TEXT_RENAME_TITLE = 23,
    TRAY_TEXT_RENAME_NOTE = 24,    // "%1" = folder name
    TRAY_TEXT_REMOVE_ASK = 25,     // "%1" = folder name
    TRAY_TEXT_NAME_TAKEN = 26,     // "%1" = folder name
    TRAY_TEXT_NAME_INVALID = 27,
    TRAY_TEXT_ALREADY_LISTED = 28, // "%1" = folder name
    TRAY_TEXT_TOO_MANY = 29,
    TRAY_TEXT_CANNOT_ADD = 30,
    TRAY_TEXT_LETTER_CHOOSE = 31,  // "%1" = drive
    TRAY_TEXT_LETTER_BLOCKED = 32, // "%1" = drive
    TRAY_TEXT_CLOSE = 33,
    TRAY_TEXT_NOT_SAVED = 34,
};

// The code of a language ("en", "ar", ... "zh_CN"); null outside the table.
const char *tray_language_code(int lang);

// The language a code names, or -1. The code is taken as UTF-8 of at most 15
// bytes (cut before the character that would not fit), '-' counts as '_'.
// Anything starting with "zh" is Chinese; "in" alone or before '_' is the old
// code of Indonesian; otherwise the first table code that is a
// case-insensitive prefix followed by the end or '_' (pt_BR -> pt,
// english -> -1). A null code gives -1.
int tray_language_of(const char16_t *code);

// Where the language comes from, as found by tray_language(). Each member may
// be null. Environment values are bytes that should be UTF-8; bytes that are
// not count as U+FFFD and so match nothing.
struct TrayLanguageSources {
    const char *vxdisk_lang;      // VXDISK_LANG: cut at 15 UTF-16 units
    const char16_t *stored;       // the desktop application's ui/language
    const char *language;         // LANGUAGE: a colon-separated list
    const char *lc_all;           // LC_ALL
    const char *lc_messages;      // LC_MESSAGES
    const char *lang;             // LANG
};

// The first match, in the order of the members above; English when none
// matches. The stored value counts only when non-empty and at most 31 units.
// Locale names lose their codeset and modifier ("ja_JP.UTF-8" -> "ja_JP",
// "de_DE@euro" -> "de_DE"); "C" and "POSIX" are skipped.
int tray_language_pick(const TrayLanguageSources *src);

// The desktop application's stored language (ui/language of its settings
// store in the user's configuration folder) into out (cap units with the
// terminating zero). 0 when a non-empty string value of at most 31 units was
// found; -1 when it is missing, not a string, empty or longer.
int tray_stored_language(char16_t *out, size_t cap);

// The language of this process: decided on the first call from VXDISK_LANG,
// the stored setting and the locale variables (tray_language_pick), and kept.
int tray_language(void);

// Text number text in the language of this process; "" outside the table.
const char16_t *tray_text(int text);
// Text number text in language lang; "" outside the table.
const char16_t *tray_text_in(int lang, int text);

// Copies text into out (size units, terminating zero included) with every
// "%1" replaced by value (null: by nothing) and every "%2" removed; any other
// '%' is copied as it is. Stops when out is full, without splitting a
// surrogate pair. Returns out; with size 0 nothing is written.
char16_t *tray_format(char16_t *out, size_t size, const char16_t *text, const char16_t *value);

// The font family asked for in a language (fontconfig substitutes a family
// that is not installed): "Yu Gothic UI", "Malgun Gothic", "Microsoft YaHei UI",
// "Nirmala UI", else "Segoe UI".
const char *tray_font_family(int lang);

// Whether a language is written right to left (Arabic).
bool tray_language_rtl(int lang);
