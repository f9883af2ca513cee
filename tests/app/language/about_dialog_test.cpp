// The About box against the test legal texts beside this program: English,
// a Russian licence, Arabic notices, a missing file, large and damaged files,
// the layout of tabs and texts, and a grab that pngcheck accepts.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/about_dialog.h"
#include "app/language.h"
#include "tests/app/qt_print.h"

namespace {

// Builds AboutDialog under English, Russian and Arabic and compares what its tabs show with the
// files that legalText() reads from legalFolder(). The language is applied before the dialog is
// built, and tabOf() then finds a tab's view and check box. Two tests write their own files into
// the same folder and pass them to loadLegalText() directly. The last ones check a grabbed picture
// and the keys that close the box.
QString legalText(const QString &name)
{
    QFile f(legalFolder() + QLatin1Char('/') + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Takes the links the program opens instead of the system's browser.
class OpenedLinks : public QObject {
    Q_OBJECT
public:
    // QDesktopServices calls the handler by its name, "open", so that method has to stay invokable
    // through the meta-object. Only file links are caught; other schemes would still go to the
    // system.
    OpenedLinks() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedLinks() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    Q_INVOKABLE void open(const QUrl &url) { urls << url; }
    QList<QUrl> urls;
};

// Both pointers belong to the dialog, so a Tab must not be used after its AboutDialog is gone.
// They are null when the tab or the widget does not exist.
struct Tab {
    QString title;
    QPlainTextEdit *view = nullptr;
    QCheckBox *box = nullptr;
};

// The page may be the text view itself or a container holding it, so the page is cast first and
// searched only if that fails. The check box is found by its object name and stays null on a page
// without one.
Tab tabOf(AboutDialog &d, int i)
{
    auto *tabs = d.findChild<QTabWidget *>();
    Tab t;
    if (!tabs || i >= tabs->count())
        return t;
    t.title = tabs->tabText(i);
    QWidget *page = tabs->widget(i);
    t.view = qobject_cast<QPlainTextEdit *>(page);
    if (!t.view)
        t.view = page->findChild<QPlainTextEdit *>();
    t.box = page->findChild<QCheckBox *>(QStringLiteral("englishOriginal"));
    return t;
}

}  // namespace

TEST(app_about, EnglishLayoutAndTexts)
{
    applyLanguage(qApp, QStringLiteral("en"));
    AboutDialog d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("About orvistudio RAW Converter"));
    EXPECT_EQ(d.size(), QSize(900, 680));
    const QStringList titles{QStringLiteral("License agreement"), QStringLiteral("Third-party notices"),
                             QStringLiteral("GNU LGPL v3"), QStringLiteral("GNU GPL v3")};
    ASSERT_EQ(d.findChild<QTabWidget *>()->count(), 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(tabOf(d, i).title, titles[i]);

    // The texts of all labels are joined, so the checks below do not depend on which label holds
    // which sentence.
    QString labels;
    for (QLabel *l : d.findChildren<QLabel *>())
        labels += l->text() + QLatin1Char('\n');
    EXPECT_TRUE(labels.contains(QStringLiteral("<h2>orvistudio RAW Converter</h2>Version 0.7.0<br>"))) << labels.toStdString();
    EXPECT_TRUE(labels.contains(QStringLiteral("This program uses Qt %1 under the GNU Lesser General Public License version 3.")
                                    .arg(QLatin1String(qVersion()))));

    // Only the first two tabs have to carry the check box. With English there is no translation to
    // switch from, so the box exists but is hidden.
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const Tab t = tabOf(d, i);
        ASSERT_TRUE(t.view && t.box);
        // isHidden() tells whether the box itself was hidden. isVisible() would be false for any
        // child here, because the dialog is never shown.
        EXPECT_TRUE(t.box->isHidden());
        EXPECT_FALSE(d.hasTranslatedLegal(i));
        EXPECT_TRUE(t.view->isReadOnly());
        EXPECT_EQ(t.view->lineWrapMode(), QPlainTextEdit::NoWrap);
        EXPECT_EQ(t.view->layoutDirection(), Qt::LeftToRight);
    }
    // The view's object name carries the name of the file it shows, which tells a translation from
    // the original without comparing texts.
    EXPECT_EQ(tabOf(d, 0).view->objectName(), QStringLiteral("LICENSE.txt"));
    EXPECT_EQ(tabOf(d, 0).view->toPlainText(), legalText(QStringLiteral("LICENSE.txt")));
    EXPECT_EQ(tabOf(d, 1).view->objectName(), QStringLiteral("THIRD-PARTY-NOTICES.txt"));
    EXPECT_EQ(tabOf(d, 2).view->objectName(), QStringLiteral("LGPL-3.0.txt"));
    EXPECT_EQ(tabOf(d, 2).view->toPlainText(), legalText(QStringLiteral("LGPL-3.0.txt")));

    // No GPL text beside this program: the tab says which file is missing.
    EXPECT_EQ(tabOf(d, 3).view->toPlainText(),
              QStringLiteral("File not found: ") + QDir::toNativeSeparators(legalFolder() + QStringLiteral("/GPL-3.0.txt")));
}

// Only the licence has a Russian text here, so tab 0 offers the switch while tab 1 falls back to
// the English notices with its box hidden.
TEST(app_about, RussianLicenceWithEnglishOriginal)
{
    applyLanguage(qApp, QStringLiteral("ru"));
    AboutDialog d;
    const Tab licence = tabOf(d, 0);
    const Tab notices = tabOf(d, 1);
    EXPECT_TRUE(d.hasTranslatedLegal(0));
    EXPECT_FALSE(licence.box->isHidden());
    EXPECT_EQ(licence.box->text(), QStringLiteral("Английский оригинал"));
    EXPECT_EQ(licence.view->objectName(), QStringLiteral("LICENSE.ru.txt"));
    EXPECT_EQ(licence.view->toPlainText(), legalText(QStringLiteral("LICENSE.ru.txt")));
    d.setEnglishOriginal(0, true);
    EXPECT_EQ(licence.view->objectName(), QStringLiteral("LICENSE.txt"));
    EXPECT_EQ(licence.view->toPlainText(), legalText(QStringLiteral("LICENSE.txt")));
    // setChecked() signals only a change, so getting the Russian text back this way also needs
    // setEnglishOriginal() to have left the box checked.
    licence.box->setChecked(false);
    EXPECT_EQ(licence.view->objectName(), QStringLiteral("LICENSE.ru.txt"));
    EXPECT_FALSE(d.hasTranslatedLegal(1));
    EXPECT_TRUE(notices.box->isHidden());
    EXPECT_EQ(notices.view->objectName(), QStringLiteral("THIRD-PARTY-NOTICES.txt"));
    // The language belongs to the application and outlives the dialog, so English is put back for
    // tests that choose none.
    applyLanguage(qApp, QStringLiteral("en"));
}

TEST(app_about, ArabicNoticesRightToLeft)
{
    applyLanguage(qApp, QStringLiteral("ar"));
    AboutDialog d;
    const Tab notices = tabOf(d, 1);
    EXPECT_EQ(tabOf(d, 0).title, QStringLiteral("اتفاقية الترخيص"));
    EXPECT_TRUE(tabOf(d, 0).box->isHidden());  // no Arabic licence
    EXPECT_EQ(notices.view->objectName(), QStringLiteral("THIRD-PARTY-NOTICES.ar.txt"));
    EXPECT_FALSE(notices.box->isHidden());
    EXPECT_EQ(notices.view->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(notices.view->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    const QStringList shown = notices.view->toPlainText().split(QLatin1Char('\n'));
    const QStringList file = legalText(QStringLiteral("THIRD-PARTY-NOTICES.ar.txt")).split(QLatin1Char('\n'));
    // Stops here if lines were added or lost, since the checks below pair shown and file lines by
    // index.
    ASSERT_EQ(shown.size(), file.size());
    // U+2066 and U+2069 open and close a left-to-right isolate, which keeps the punctuation of a
    // Latin line, such as a link, in its place inside right-to-left text. Lines with Arabic in
    // them and blank lines get no marks.
    const QString lri(QChar(0x2066)), pdi(QChar(0x2069));
    EXPECT_EQ(shown[0], file[0]);                           // Arabic
    EXPECT_EQ(shown[1], lri + QStringLiteral("Qt 6 (LGPL-3.0)") + pdi);  // Latin only
    EXPECT_EQ(shown[2], QString());                         // blank
    EXPECT_EQ(shown[3], QStringLiteral("   "));             // blank after trimming
    EXPECT_EQ(shown[4], file[4]);                           // Arabic with a Latin word
    EXPECT_EQ(shown[5], lri + QStringLiteral("https://download.qt.io/") + pdi);
    // The original replaces the text in the same view, so direction, wrapping and isolates must
    // all be undone with it.
    d.setEnglishOriginal(1, true);
    EXPECT_EQ(notices.view->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(notices.view->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_FALSE(notices.view->toPlainText().contains(lri));
    applyLanguage(qApp, QStringLiteral("en"));
}

// Arabic notices written with CR LF line ends show as the same file with LF
// ends. Before, the CR of a Latin line stayed inside its isolate and ended the
// line there: every such line was followed by one holding only the closing
// mark (the notices' 7 lines showed as 9).
TEST(app_about, ArabicNoticesWithWindowsLineEnds)
{
    // The process id keeps the file names apart when several test processes use the same folder at
    // once.
    const QString tag = QString::number(QCoreApplication::applicationPid());
    const QString lf = QStringLiteral("THIRD-PARTY-NOTICES-lf-") + tag + QStringLiteral(".ar.txt");
    const QString crlf = QStringLiteral("THIRD-PARTY-NOTICES-crlf-") + tag + QStringLiteral(".ar.txt");
    const QByteArray text = legalText(QStringLiteral("THIRD-PARTY-NOTICES.ar.txt")).toUtf8();
    // With a CR already in the source, the LF copy would not be a clean reference, and the
    // replacement below would double the CR.
    ASSERT_FALSE(text.contains('\r'));
    for (const auto &[name, bytes] : {std::pair{lf, text}, std::pair{crlf, QByteArray(text).replace("\n", "\r\n")}}) {
        // Opened without the Text flag so that line ends reach the disk as given. The file closes
        // at the end of each round, before loadLegalText() reads it.
        QFile f(legalFolder() + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QPlainTextEdit withLf, withCrLf;
    loadLegalText(&withLf, lf);
    loadLegalText(&withCrLf, crlf);
    EXPECT_EQ(withCrLf.document()->blockCount(), withLf.document()->blockCount());
    EXPECT_EQ(withCrLf.toPlainText(), withLf.toPlainText());
    EXPECT_TRUE(withCrLf.toPlainText().contains(QChar(0x2066) + QStringLiteral("Qt 6 (LGPL-3.0)") + QChar(0x2069)));
    QFile::remove(legalFolder() + QLatin1Char('/') + lf);
    QFile::remove(legalFolder() + QLatin1Char('/') + crlf);
}

// A 20 MB file and bytes that are not UTF-8 are shown, the bad bytes replaced.
TEST(app_about, LargeAndDamagedFiles)
{
    const QString tag = QString::number(QCoreApplication::applicationPid());
    const QString big = QStringLiteral("big-") + tag + QStringLiteral(".txt");
    const QString bad = QStringLiteral("bad-") + tag + QStringLiteral(".ar.txt");
    {
        // The inner block closes both files, so buffered bytes are written out before they are
        // loaded.
        QFile f(legalFolder() + QLatin1Char('/') + big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray line = QByteArray(99, 'L') + '\n';
        for (int i = 0; i < 200000; i++)
            f.write(line);
        QFile g(legalFolder() + QLatin1Char('/') + bad);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        // 0xFF and 0xFE never occur in UTF-8, and 0xC0 0xAF is an overlong form that decoders must
        // refuse.
        g.write("ok \xff\xfe end\n\xc0\xaf\n");
    }
    QPlainTextEdit view;
    loadLegalText(&view, big);
    // 200000 lines of 100 bytes make 20,000,000 bytes. The line feed after the last one opens an
    // empty block, hence 200001.
    EXPECT_EQ(view.document()->blockCount(), 200001);
    loadLegalText(&view, bad);
    // QString::fromUtf8() puts U+FFFD in place of bad bytes, so the equality also shows that the
    // text after them survives.
    EXPECT_EQ(view.toPlainText(), QString::fromUtf8("ok \xff\xfe end\n\xc0\xaf\n"));
    EXPECT_TRUE(view.toPlainText().contains(QChar(0xFFFD)));
    QFile::remove(legalFolder() + QLatin1Char('/') + big);
    QFile::remove(legalFolder() + QLatin1Char('/') + bad);
}

TEST(app_about, GrabIsAValidPng)
{
    applyLanguage(qApp, QStringLiteral("en"));
    QTemporaryDir tmp;
    AboutDialog d;
    d.show();
    const QString png = tmp.path() + QStringLiteral("/about.png");
    ASSERT_TRUE(d.grab().save(png, "PNG"));
    QProcess p;
    // Joins pngcheck's error output to its normal output, so the failure message below holds both.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("pngcheck"), {png});
    ASSERT_TRUE(p.waitForFinished(60000)) << "pngcheck did not run";
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
}

// Return and Enter press Close, the box's default button, as Escape
// closes it; none of them opens the license folder.
TEST(app_about, ReturnEnterAndEscapeClose)
{
    applyLanguage(qApp, QStringLiteral("en"));
    // Declared before the loop so that file links are caught for as long as any of the dialogs
    // lives.
    OpenedLinks links;
    // Each key gets a new dialog, because the one before is already closed.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        AboutDialog d;
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        // The key goes where a user's key press would land; without a focus widget the dialog
        // takes it itself.
        QWidget *focus = d.focusWidget();
        QTest::keyClick(focus ? focus : &d, key);
        EXPECT_FALSE(d.isVisible()) << "key " << key;
        // Rejected is expected for Return and Enter too, so Close has to end the dialog as Escape
        // does and not accept it.
        EXPECT_EQ(d.result(), QDialog::Rejected) << "key " << key;
    }
    EXPECT_TRUE(links.urls.isEmpty()) << links.urls.value(0).toString().toStdString();
}

#include "about_dialog_test.moc"
