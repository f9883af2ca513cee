// Language list, choice and switch; see language.h.
#include "language.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QLocale>
#include <QPointer>
#include <QSettings>
#include <QTranslator>
#include <QWidget>

namespace {

const QString kSettingKey = QStringLiteral("ui/language");

// Null until the first applyLanguage() call; from then on a code that languages() contains, since
// unknown codes are replaced before it is set.
QString g_current;
// The two translator slots: the application's texts and Qt's own.
QPointer<QTranslator> g_appTranslator;
// A QPointer turns null when its translator is deleted, also when the application object deletes
// it as its child, so dropTranslator() cannot delete one twice.
QPointer<QTranslator> g_qtTranslator;

// The match is exact and case-sensitive: "zh_CN" is found, "zh" and "zh_cn" are not.
bool inList(const QString &code)
{
    for (const LanguageEntry &l : languages())
        if (l.code == code)
            return true;
    return false;
}

// Removes and deletes the slot's translator; true when there was one (its
// removal makes Qt tell the windows).
bool dropTranslator(QPointer<QTranslator> &slot)
{
    if (!slot)
        return false;
    QCoreApplication::removeTranslator(slot);
    delete slot;
    return true;
}

// Plain "ar" would give QLocale its default territory, Egypt, with Arabic-Indic digits; Morocco's
// locale writes Western ones.
QString localeName(const QString &code)
{
    if (code == QLatin1String("id"))
        return QStringLiteral("id_ID");
    if (code == QLatin1String("en"))
        return QStringLiteral("en_US");
    if (code == QLatin1String("ar"))
        return QStringLiteral("ar_MA");
    return code;
}

}  // namespace

// The codes also form the names of the translation files that applyLanguage() loads, so a new
// entry needs a matching "vxconv_" file to show translated texts.
const QList<LanguageEntry> &languages()
{
    static const QList<LanguageEntry> list = {
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("ar"), QStringLiteral("العربية")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("es"), QStringLiteral("Español")},
        {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("hi"), QStringLiteral("हिन्दी")},
        {QStringLiteral("id"), QStringLiteral("Bahasa Indonesia")},
        {QStringLiteral("it"), QStringLiteral("Italiano")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},
        {QStringLiteral("ko"), QStringLiteral("한국어")},
        {QStringLiteral("lv"), QStringLiteral("Latviešu")},
        {QStringLiteral("pt"), QStringLiteral("Português")},
        {QStringLiteral("ru"), QStringLiteral("Русский")},
        {QStringLiteral("uk"), QStringLiteral("Українська")},
        {QStringLiteral("zh_CN"), QStringLiteral("中文（简体）")},
    };
    return list;
}

QString currentLanguage()
{
    return g_current;
}

// Null when nothing is stored, which applyLanguage() takes as the system language. A value of
// another type, such as the string list QSettings reads from an INI line "en,de", gives "?", which
// is in no list entry and so ends as English.
QString savedLanguage()
{
    const QVariant value = QSettings().value(kSettingKey);
    if (!value.isValid())
        return QString();
    const int type = value.typeId();
    if (type != QMetaType::QString && type != QMetaType::QByteArray)
        return QStringLiteral("?");
    return value.toString();
}

void saveLanguage(const QString &code)
{
    QSettings settings;
    settings.setValue(kSettingKey, code.isNull() ? QStringLiteral("") : code);
    settings.sync();
}

// Walks the user's preferred languages in order and takes the first one on offer: "pt-BR" becomes
// "pt_br", then "pt", which is listed.
QString systemLanguage()
{
    const QStringList ui = QLocale::system().uiLanguages();
    for (const QString &tag : ui) {
        const QString t = tag.toLower().replace(QLatin1Char('-'), QLatin1Char('_'));
        // Chinese is listed only as "zh_CN", so the bare first part "zh" would never match below;
        // "zh-Hant-TW" lands here too.
        if (t.startsWith(QLatin1String("zh")))
            return QStringLiteral("zh_CN");
        QString first = t.section(QLatin1Char('_'), 0, 0);
        // "in" is the old code for Indonesian.
        if (first == QLatin1String("in"))
            first = QStringLiteral("id");
        if (inList(first))
            return first;
    }
    return QStringLiteral("en");
}

// Returns the code really in use, which may differ from the request: "fr_FR" is not listed and
// gives "en". The saved setting is left alone.
QString applyLanguage(QCoreApplication *app, const QString &requested)
{
    bool told = dropTranslator(g_appTranslator);
    // The call stands left of || so that the second slot is emptied even when the first already
    // set told.
    told = dropTranslator(g_qtTranslator) || told;

    QString code = requested.isEmpty() ? systemLanguage() : requested;
    if (!inList(code))
        code = QStringLiteral("en");
    // Set before the new translators go in, so that a window renewing its texts on their event
    // already reads the new code.
    g_current = code;

    QLocale::setDefault(QLocale(localeName(code)));
    const bool gui = qobject_cast<QGuiApplication *>(app) != nullptr;
    if (gui)
        QGuiApplication::setLayoutDirection(code == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    const bool widgets = qobject_cast<QApplication *>(app) != nullptr;
    if (widgets) {
        // Existing widgets don't follow a changed default locale; setting it on the top-level ones
        // passes it down to children without a locale of their own.
        const QWidgetList tops = QApplication::topLevelWidgets();
        for (QWidget *w : tops)
            w->setLocale(QLocale());
    }

    if (code != QLatin1String("en")) {
        const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"));
        // Installing a translator sends QEvent::LanguageChange to the windows.
        auto *own = new QTranslator(app);
        // When no exact file exists, load() tries shorter names, cutting at "_" and ".":
        // "vxconv_zh_CN", then "vxconv_zh".
        if (own->load(QStringLiteral("vxconv_") + code, folder)) {
            QCoreApplication::installTranslator(own);
            g_appTranslator = own;
            told = true;
        } else {
            delete own;
        }
        auto *qt = new QTranslator(app);
        bool loaded = qt->load(QStringLiteral("qtbase_") + code, folder);
        // Shortening never adds a territory, so "qtbase_pt" cannot reach the Brazilian file
        // without this second try.
        if (!loaded && code == QLatin1String("pt"))
            loaded = qt->load(QStringLiteral("qtbase_pt_BR"), folder);
        if (loaded) {
            QCoreApplication::installTranslator(qt);
            g_qtTranslator = qt;
            told = true;
        } else {
            delete qt;
        }
    }
    // Going from German to English, told is already true from the removal, yet the events are
    // still sent.
    if (widgets && (code == QLatin1String("en") || !told)) {
        // English has no translator whose installation would tell the
        // windows, nor has a language whose files are missing or damaged
        // when no translator went either; the windows still set their texts
        // again, so that the numbers in them take the new locale.
        const QWidgetList all = QApplication::allWidgets();
        for (QWidget *w : all) {
            QEvent change(QEvent::LanguageChange);
            QCoreApplication::sendEvent(w, &change);
        }
    }
    return code;
}

// An empty code falls back to the saved one and, if that is empty too, to the system language;
// "de" is applied without reading the setting.
QString applyLanguageSetting(QCoreApplication *app, const QString &code)
{
    return applyLanguage(app, code.isEmpty() ? savedLanguage() : code);
}
