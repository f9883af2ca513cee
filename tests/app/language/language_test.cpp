// The interface language: the list, the system's choice (in child runs, since
// Qt reads the locale variables once per process), the stored setting and
// "--lang", the switch with its events, locale and direction, missing and
// damaged translation files, and lupdate over the application's sources.
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/language.h"
#include "tests/app/app_test_files.h"
#include "tests/app/language/language_util.h"
#include "tests/app/qt_print.h"

namespace {

// Counts the LanguageChange events it receives and, as a window's texts do,
// writes a number in the default locale at each.
class Listener : public QWidget {
public:
    explicit Listener(QWidget *parent = nullptr) : QWidget(parent) {}
    int changes = 0;
    QString number;

protected:
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::LanguageChange) {
            changes++;
            number = QLocale().toString(23.976, 'f', 3);
        }
        QWidget::changeEvent(event);
    }
};

QString hello()
{
    return QCoreApplication::translate("LanguageTest", "Hello");
}

QString settingsFile()
{
    return QSettings().fileName();
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(app_language, ListOfFifteen)
{
    const QList<LanguageEntry> &list = languages();
    QStringList codes;
    for (const LanguageEntry &l : list)
        codes << l.code;
    EXPECT_EQ(codes, (QStringList{"en", "ar", "de", "es", "fr", "hi", "id", "it", "ja", "ko", "lv", "pt", "ru", "uk", "zh_CN"}));
    EXPECT_EQ(list.first().nativeName, QStringLiteral("English"));
    EXPECT_EQ(list.at(1).nativeName, QStringLiteral("العربية"));
    EXPECT_EQ(list.last().nativeName, QStringLiteral("中文（简体）"));
    EXPECT_EQ(&languages(), &list);  // built once
}

// The system's languages, each row in a child run with its own variables.
TEST(app_language, SystemLanguageTable)
{
    struct Row {
        const char *name;
        QList<QPair<QString, QString>> vars;
        const char *code;
        const char *locale;  // QLocale().name() after applying; empty: not checked
        const char *cancel;  // Qt's Cancel button text; empty: not checked
    } rows[] = {
        {"zh_TW then de", {{"LANGUAGE", "zh_TW:de"}, {"LANG", "de_DE.UTF-8"}}, "zh_CN", "zh_CN", ""},
        {"pt_BR", {{"LANGUAGE", "pt_BR"}, {"LANG", "pt_BR.UTF-8"}}, "pt", "pt_BR", "Cancelar"},
        {"old Indonesian code", {{"LANGUAGE", "in"}, {"LANG", "in_ID.UTF-8"}}, "id", "id_ID", ""},
        {"C", {{"LANG", "C"}}, "en", "en_US", "Cancel"},
        {"C.UTF-8", {{"LANG", "C.UTF-8"}}, "en", "en_US", ""},
        {"@euro", {{"LANG", "@euro"}}, "en", "", ""},
        {"empty parts", {{"LANGUAGE", "::"}, {"LANG", "C"}}, "en", "", ""},
        {"French by LC_MESSAGES", {{"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "C"}}, "fr", "fr_FR", ""},
        {"unknown then Latvian", {{"LANGUAGE", "xx_YY:lv"}, {"LANG", "C"}}, "lv", "lv_LV", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            env.remove(QLatin1String(v));
        for (const auto &v : r.vars)
            env.insert(v.first, v.second);
        env.insert(QStringLiteral("EXPECT_CODE"), QString::fromUtf8(r.code));
        env.insert(QStringLiteral("EXPECT_LOCALE"), QString::fromUtf8(r.locale));
        env.insert(QStringLiteral("EXPECT_CANCEL"), QString::fromUtf8(r.cancel));
        QString output;
        EXPECT_EQ(runSelf(QStringLiteral("app_language_child.DISABLED_System"), env, &output), 0) << output.toStdString();
    }
}

TEST(app_language_child, DISABLED_System)
{
    const QString code = qEnvironmentVariable("EXPECT_CODE");
    EXPECT_EQ(systemLanguage(), code) << QLocale::system().uiLanguages().join(',').toStdString();
    EXPECT_EQ(applyLanguage(qApp, QString()), code);
    EXPECT_EQ(currentLanguage(), code);
    if (!qEnvironmentVariable("EXPECT_LOCALE").isEmpty()) {
        EXPECT_EQ(QLocale().name(), qEnvironmentVariable("EXPECT_LOCALE"));
    }
    if (!qEnvironmentVariable("EXPECT_CANCEL").isEmpty()) {
        QDialogButtonBox box(QDialogButtonBox::Cancel);
        EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), qEnvironmentVariable("EXPECT_CANCEL"));
    }
}

// "--lang" wins for the run and leaves the stored value alone; values that
// are no code give English.
TEST(app_language, StoredLanguageAndCommandLine)
{
    saveLanguage(QStringLiteral("fr"));
    EXPECT_EQ(savedLanguage(), QStringLiteral("fr"));
    EXPECT_EQ(applyLanguageSetting(qApp, QStringLiteral("ja")), QStringLiteral("ja"));
    EXPECT_EQ(currentLanguage(), QStringLiteral("ja"));
    EXPECT_EQ(hello(), QStringLiteral("こんにちは"));
    const QByteArray ini = readAll(settingsFile());
    EXPECT_TRUE(settingsFile().startsWith(qEnvironmentVariable("VXCONV_PROFILE_DIR"))) << settingsFile().toStdString();
    EXPECT_TRUE(ini.contains("[ui]\nlanguage=fr\n")) << ini.toStdString();
    EXPECT_EQ(applyLanguageSetting(qApp, QString()), QStringLiteral("fr"));

    struct Row {
        const char *name;
        QByteArray iniLine;
        const char *applied;
    } rows[] = {
        {"not in the list", "language=xx", "en"},
        {"upper case", "language=DE", "en"},
        {"a list, not a text", "language=de, fr", "en"},
        {"a number", "language=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)", "en"},
        {"10 KB", "language=" + QByteArray(10240, 'd'), "en"},
        {"zh_CN exactly", "language=zh_CN", "zh_CN"},
        {"zh_TW is not in the list", "language=zh_TW", "en"},
    };
    // Qt reads a settings file again only when its size or time stamp
    // changed; two rows written within one tick of the clock with the same
    // length (zh_CN, zh_TW) would be served from its cache. Each row's file
    // gets a length of its own.
    int row = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        {
            QFile f(settingsFile());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("[ui]\n" + r.iniLine + "\n[row]\nn=" + QByteArray(++row, 'r') + "\n");
        }
        EXPECT_EQ(applyLanguageSetting(qApp, QString()), QString::fromUtf8(r.applied));
    }

    // "System language" stores an empty value and follows the system.
    saveLanguage(QString());
    EXPECT_EQ(savedLanguage(), QString());
    EXPECT_TRUE(readAll(settingsFile()).contains("[ui]\nlanguage=\n"));
    EXPECT_EQ(applyLanguageSetting(qApp, QString()), systemLanguage());
}

// Arabic turns the application right-to-left and tells every window; English
// turns it back and tells every widget.
TEST(app_language, ArabicAndBack)
{
    Listener top;
    Listener *child = new Listener(&top);
    top.show();
    EXPECT_EQ(applyLanguage(qApp, QStringLiteral("ar")), QStringLiteral("ar"));
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    EXPECT_TRUE(top.isRightToLeft());
    EXPECT_EQ(QLocale().name(), QStringLiteral("ar_MA"));
    EXPECT_EQ(top.locale().name(), QStringLiteral("ar_MA"));
    EXPECT_EQ(hello(), QStringLiteral("مرحبا"));
    QCoreApplication::processEvents();
    EXPECT_GE(top.changes, 1);
    EXPECT_GE(child->changes, 1);

    top.changes = child->changes = 0;
    Listener hidden;  // never shown: English reaches it too
    EXPECT_EQ(applyLanguage(qApp, QStringLiteral("en")), QStringLiteral("en"));
    QCoreApplication::processEvents();
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_FALSE(top.isRightToLeft());
    EXPECT_EQ(QLocale().name(), QStringLiteral("en_US"));
    EXPECT_EQ(hello(), QStringLiteral("Hello"));
    EXPECT_GE(top.changes, 1);
    EXPECT_GE(child->changes, 1);
    EXPECT_GE(hidden.changes, 1);
}

// Without a translation file, or with a damaged one, the language's code,
// locale and direction still apply and the texts stay English.
TEST(app_language, MissingOrDamagedTranslation)
{
    struct Row {
        const char *code;
        const char *locale;
    } rows[] = {{"fr", "fr_FR"}, {"uk", "uk_UA"}, {"ko", "ko_KR"}, {"hi", "hi_IN"}, {"id", "id_ID"}};
    applyLanguage(qApp, QStringLiteral("de"));
    EXPECT_EQ(hello(), QStringLiteral("Hallo"));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(applyLanguage(qApp, QString::fromUtf8(r.code)), QString::fromUtf8(r.code));
        EXPECT_EQ(currentLanguage(), QString::fromUtf8(r.code));
        EXPECT_EQ(QLocale().name(), QString::fromUtf8(r.locale));
        EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
        EXPECT_EQ(hello(), QStringLiteral("Hello"));  // the German translator is gone
    }
    EXPECT_EQ(applyLanguage(qApp, QStringLiteral("de_DE")), QStringLiteral("en"));
}

// Every switch tells the windows, so that their texts follow the language's
// number forms even when it has no translation file or only a damaged one.
// Before, a switch that neither removed nor installed a translator (English
// to French without French files) told nobody: the frame rates stayed
// "23.976 fps" under a French locale.
TEST(app_language, EverySwitchTellsTheWindows)
{
    struct Row {
        const char *code;
        const char *why;
        const char *number;
    } rows[] = {
        {"fr", "no files, after English", "23,976"},
        {"es", "no files, after a language without files", "23,976"},
        {"ko", "damaged file", "23.976"},
        {"de", "translated", "23,976"},
        {"it", "no files, after a translated language", "23,976"},
        {"en", "English", "23.976"},
    };
    Listener top;
    Listener *child = new Listener(&top);
    top.show();
    applyLanguage(qApp, QStringLiteral("en"));
    QCoreApplication::processEvents();
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.code) + ": " + r.why);
        top.changes = child->changes = 0;
        top.number.clear();
        child->number.clear();
        ASSERT_EQ(applyLanguage(qApp, QString::fromUtf8(r.code)), QString::fromUtf8(r.code));
        QCoreApplication::processEvents();
        EXPECT_GE(top.changes, 1);
        EXPECT_GE(child->changes, 1);
        EXPECT_EQ(top.number, QString::fromUtf8(r.number));
        EXPECT_EQ(child->number, QString::fromUtf8(r.number));
    }
}

// Without VXCONV_PROFILE_DIR the value goes to the native settings file that
// the tray program reads.
TEST(app_language, NativeSettingsFile)
{
    QTemporaryDir config;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("VXCONV_PROFILE_DIR"));
    env.insert(QStringLiteral("LANGUAGE_TEST_NATIVE"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    QString output;
    EXPECT_EQ(runSelf(QStringLiteral("app_language_child.DISABLED_SaveGerman"), env, &output), 0) << output.toStdString();
    const QByteArray conf = readAll(config.path() + QStringLiteral("/orvistudio/orvistudio RAW Converter.conf"));
    EXPECT_TRUE(conf.contains("[ui]\nlanguage=de\n")) << conf.toStdString();
}

TEST(app_language_child, DISABLED_SaveGerman)
{
    saveLanguage(QStringLiteral("de"));
    EXPECT_EQ(savedLanguage(), QStringLiteral("de"));
}

// lupdate over the application's sources lists the texts of the About box and
// of the conversion job in their contexts, and the kept translation files
// hold them.
TEST(app_language, LupdateListsTheTexts)
{
    QTemporaryDir tmp;
    const QString ts = tmp.path() + QStringLiteral("/check.ts");
    QString said;
    ASSERT_EQ(lupdateSources(QStringLiteral(LUPDATE_PROGRAM), QStringLiteral(APP_SOURCE_DIR), ts, &said), 0)
        << said.toStdString();
    const QByteArray text = readAll(ts);
    for (const char *needle : {"<name>AboutDialog</name>", "<name>ConvertJob</name>", "<source>Could not write the file</source>",
                               "<source>File not found: %1</source>", "<source>Cancelled</source>"})
        EXPECT_TRUE(text.contains(needle)) << needle;
    for (const LanguageEntry &l : languages()) {
        if (l.code == QLatin1String("en"))
            continue;
        SCOPED_TRACE(l.code.toStdString());
        const QByteArray kept = readAll(QStringLiteral(APP_SOURCE_DIR "/translations/vxconv_") + l.code + QStringLiteral(".ts"));
        EXPECT_TRUE(kept.contains("<source>Could not write the file</source>"));
        EXPECT_TRUE(kept.contains("<name>AboutDialog</name>"));
    }
}
