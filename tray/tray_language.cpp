// The language of this process: VXDISK_LANG, then the desktop application's
// stored setting, then the user's locale variables. Decided once.
#include <QSettings>
#include <QString>
#include <QVariant>

#include <cstdlib>
#include <cstring>

#include "tray/tray_text.h"

// The desktop application keeps its settings in Qt's native store for this
// organisation and application (an INI file under $XDG_CONFIG_HOME); the
// language it shows sits under ui/language. Its profile-folder switch is not
// followed here, like the registry-only reader on the other platform.
static const char kOrganisation[] = "orvistudio";
static const char kApplication[] = "orvistudio RAW Converter";
static const char kLanguageKey[] = "ui/language";

int tray_stored_language(char16_t *out, size_t cap)
{
    if (!out || cap == 0)
        return -1;
    out[0] = 0;
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
    const QVariant v = settings.value(kLanguageKey);
    // Another type (a list, a number, a byte array) is not a language code.
    if (v.typeId() != QMetaType::QString)
        return -1;
    const QString s = v.toString();
    const size_t n = size_t(s.size());
    if (n == 0 || n > TRAY_STORED_CODE_MAX_UNITS || n >= cap)
        return -1;
    memcpy(out, s.utf16(), n * sizeof(char16_t));
    out[n] = 0;
    return 0;
}

static int decide_language()
{
    char16_t stored[TRAY_STORED_CODE_MAX_UNITS + 1];
    TrayLanguageSources src = {};
    src.vxdisk_lang = getenv("VXDISK_LANG");
    src.stored = tray_stored_language(stored, sizeof stored / sizeof stored[0]) == 0 ? stored : nullptr;
    src.language = getenv("LANGUAGE");
    src.lc_all = getenv("LC_ALL");
    src.lc_messages = getenv("LC_MESSAGES");
    src.lang = getenv("LANG");
    return tray_language_pick(&src);
}

int tray_language(void)
{
    // A function-local static is initialised once, also under concurrent
    // first calls.
    static const int lang = decide_language();
    return lang;
}
