// The window's handlers on X: the transport's shortcuts while the queue has
// the focus and the keys they leave to a focused control, the folder choice with a cancelled dialog, the chosen folder
// kept in a normal run, the language menu in a normal and a test run, a look
// applied to every clip, the row menu and the Help menu's entries.
#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QActionGroup>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>

#include "actions_util.h"
#include "app/app_log.h"
#include "app/language.h"
#include "app/preview/look_panel.h"
#include "tests/app/queue/queue_access.h"

using namespace actions;

namespace {

// Calls run with the modal widget of type T once one is active.
template <class T>
class OnModal {
public:
    explicit OnModal(std::function<void(T *)> run)
    {
        QObject::connect(&poll, &QTimer::timeout, [this, run] {
            auto *w = qobject_cast<T *>(QApplication::activeModalWidget());
            if (!w)
                return;
            poll.stop();
            seen++;
            run(w);
        });
        poll.start(20);
    }
    int seen = 0;

private:
    QTimer poll;
};

QAction *languageAction(MainWindow &w, const QString &code)
{
    auto *menu = child<QMenu>(w, "languageMenu");
    for (QAction *a : menu->actions())
        if (!a->isSeparator() && a->data().toString() == code)
            return a;
    return nullptr;
}

// ui/language as Python's configparser reads the settings file.
QString storedLanguage()
{
    const QString file = QSettings().fileName();
    QString out;
    shell(QStringLiteral("/usr/bin/python3 -c \"import configparser, sys; c = configparser.ConfigParser(); "
                         "c.read(sys.argv[1]); print(c.get('ui', 'language', fallback='<none>'))\" '%1'")
              .arg(file),
          &out);
    return out.trimmed();
}

// Records the look panel's warnings instead of showing them.
class QuietDialogs : public LookDialogs {
public:
    void warn(QWidget *, const QString &, const QString &text) override { warnings << text; }
    QStringList warnings;
};

// Records the URLs handed to the desktop.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};

}  // namespace

TEST(app_handlers, ShortcutsWithTheFocusInTheQueue)
{
    QueueCase c;
    const QString clip = c.path(QStringLiteral("a.lirvo"));
    ASSERT_TRUE(makeClip(clip, false));
    MainWindow w(true);
    ASSERT_TRUE(showWindow(w));
    w.addPaths({clip});
    ASSERT_TRUE(shows(w, 0)) << preview(w)->lastError.toStdString();
    auto *list = child<QListWidget>(w, "queueList");
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, 30000));
    list->setFocus();
    ASSERT_TRUE(waitUntil([&] { return list->hasFocus(); }));

    const struct {
        Qt::Key key;
        qint64 frame;
    } steps[] = {{Qt::Key_Right, 1}, {Qt::Key_Right, 2}, {Qt::Key_Left, 1}, {Qt::Key_End, kClipFrames - 1}, {Qt::Key_Home, 0}};
    for (const auto &s : steps) {
        SCOPED_TRACE(s.frame);
        QTest::keyClick(list, s.key);
        EXPECT_TRUE(shows(w, s.frame));
    }
    EXPECT_EQ(list->currentRow(), 0);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return preview(w)->isPlaying(); }));
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return !preview(w)->isPlaying(); }));

    // Without a shown clip nothing happens.
    w.clearQueue();
    QTest::keyClick(list, Qt::Key_Space);
    QTest::keyClick(list, Qt::Key_Right);
    EXPECT_FALSE(preview(w)->isPlaying());
}

// A focused check box, push button, combo box or look slider takes Space,
// the arrows, Home and End as every such control does; before, the window's
// transport took them, so Space on "Hot pixel correction" started playback
// and left the box as it was, Right on the exposure slider stepped a frame
// and End on a combo box went to the last frame.
TEST(app_handlers, FocusedControlsKeepTheirKeys)
{
    QueueCase c;
    const QString clip = c.path(QStringLiteral("a.lirvo"));
    ASSERT_TRUE(makeClip(clip, false));
    MainWindow w(true);
    ASSERT_TRUE(showWindow(w));
    w.addPaths({clip});
    ASSERT_TRUE(shows(w, 0)) << preview(w)->lastError.toStdString();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, 30000));
    LookPanel *panel = child<LookPanel>(w, "lookPanel");
    QPushButton *reset = nullptr;
    for (QPushButton *b : w.findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("Reset look"))
            reset = b;
    ASSERT_NE(reset, nullptr);
    auto *timing = child<QComboBox>(w, "timingCombo");

    // The keypad's keys (Num Lock off) come with the keypad modifier.
    const Qt::KeyboardModifiers pad = Qt::KeypadModifier;
    const struct {
        const char *name;
        QWidget *control;
        Qt::Key key;
        std::function<bool()> took;
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    } steps[] = {
        {"hot pixel box", panel->hotCheck, Qt::Key_Space, [&] { return panel->hotCheck->isChecked(); }},
        {"reset button", reset, Qt::Key_Space, [&] { return !panel->hotCheck->isChecked(); }},
        {"exposure slider right", panel->evSlider, Qt::Key_Right, [&] { return panel->evSlider->value() == 1; }},
        {"exposure slider left", panel->evSlider, Qt::Key_Left, [&] { return panel->evSlider->value() == 0; }},
        {"exposure slider keypad right", panel->evSlider, Qt::Key_Right,
         [&] { return panel->evSlider->value() == 1; }, pad},
        {"exposure slider keypad left", panel->evSlider, Qt::Key_Left, [&] { return panel->evSlider->value() == 0; },
         pad},
        {"warp slider home", panel->warpSlider, Qt::Key_Home, [&] { return panel->warpSlider->value() == 0; }},
        {"timing combo end", timing, Qt::Key_End, [&] { return timing->currentIndex() == timing->count() - 1; }},
        {"timing combo home", timing, Qt::Key_Home, [&] { return timing->currentIndex() == 0; }},
        {"timing combo keypad end", timing, Qt::Key_End,
         [&] { return timing->currentIndex() == timing->count() - 1; }, pad},
        {"timing combo keypad home", timing, Qt::Key_Home, [&] { return timing->currentIndex() == 0; }, pad},
        {"timing combo space", timing, Qt::Key_Space, [&] { return timing->view()->isVisible(); }},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        s.control->setFocus();
        ASSERT_TRUE(waitUntil([&] { return s.control->hasFocus(); }));
        QTest::keyClick(s.control, s.key, s.modifiers);
        EXPECT_TRUE(waitUntil(s.took));
        QTest::qWait(100);
        EXPECT_FALSE(preview(w)->isPlaying());
        EXPECT_EQ(preview(w)->currentFrame(), 0);
        EXPECT_EQ(ruler(w)->value(), 0);
    }
    timing->hidePopup();

    // Outside such controls the keys stay the transport's.
    auto *list = child<QListWidget>(w, "queueList");
    list->setFocus();
    ASSERT_TRUE(waitUntil([&] { return list->hasFocus(); }));
    QTest::keyClick(list, Qt::Key_Right);
    EXPECT_TRUE(shows(w, 1));
}

TEST(app_handlers, CancelledFolderDialogGoesBackToTheClipFolder)
{
    MainWindow w(true);
    ASSERT_TRUE(showWindow(w));
    auto *folder = child<QComboBox>(w, "folderCombo");
    auto *edit = child<QLineEdit>(w, "folderEdit");
    ASSERT_TRUE(edit->text().isEmpty());
    QString title;
    OnModal<QFileDialog> cancel([&title](QFileDialog *d) {
        title = d->windowTitle();
        d->reject();
    });
    folder->setCurrentIndex(folder->findData(QStringLiteral("own")));
    EXPECT_EQ(cancel.seen, 1);
    EXPECT_EQ(title, QStringLiteral("Output folder"));
    EXPECT_EQ(folder->currentData().toString(), QStringLiteral("clip"));
    EXPECT_FALSE(edit->isEnabled());

    // A chosen folder stays, in native form. The user opens the folder and
    // takes it: selecting its entry in the parent instead would race with
    // the dialog's background listing of that parent.
    QueueCase c;
    OnModal<QFileDialog> choose([&c](QFileDialog *d) {
        d->setDirectory(c.dir());
        static_cast<QDialog *>(d)->accept();  // QFileDialog keeps its accept protected
    });
    folder->setCurrentIndex(folder->findData(QStringLiteral("own")));
    EXPECT_EQ(choose.seen, 1);
    EXPECT_EQ(folder->currentData().toString(), QStringLiteral("own"));
    EXPECT_EQ(edit->text(), QDir::toNativeSeparators(c.dir()));
}

// In a normal run the folder is kept with the options however it was
// chosen: through the folder choice, or later through the button alone.
TEST(app_handlers, ChosenFolderIsKept)
{
    QueueCase first, second;
    first.clip(QStringLiteral("a.lirvo"));
    {
        MainWindow w(false);
        ASSERT_TRUE(showWindow(w));
        // The option panel works while a clip is shown.
        w.addPaths({first.path(QStringLiteral("a.lirvo"))});
        auto *folder = child<QComboBox>(w, "folderCombo");
        for (const QueueCase *c : {&first, &second}) {
            SCOPED_TRACE(c->dir().toStdString());
            OnModal<QFileDialog> choose([c](QFileDialog *d) {
                d->setDirectory(c->dir());
                static_cast<QDialog *>(d)->accept();
            });
            if (c == &first)
                folder->setCurrentIndex(folder->findData(QStringLiteral("own")));
            else
                child<QPushButton>(w, "chooseFolderButton")->click();
            EXPECT_EQ(choose.seen, 1);
            EXPECT_EQ(child<QLineEdit>(w, "folderEdit")->text(), QDir::toNativeSeparators(c->dir()));
            EXPECT_EQ(QSettings().value(QStringLiteral("convert/folder")).toString(), QDir::toNativeSeparators(c->dir()));
        }
    }
    MainWindow again(false);
    EXPECT_EQ(child<QComboBox>(again, "folderCombo")->currentData().toString(), QStringLiteral("own"));
    EXPECT_EQ(child<QLineEdit>(again, "folderEdit")->text(), QDir::toNativeSeparators(second.dir()));
}

TEST(app_handlers, LanguageIsStoredOnlyInANormalRun)
{
    {
        MainWindow w(false);
        QAction *de = languageAction(w, QStringLiteral("de"));
        ASSERT_NE(de, nullptr);
        de->trigger();
        EXPECT_EQ(currentLanguage(), QStringLiteral("de"));
        EXPECT_EQ(storedLanguage(), QStringLiteral("de"));
        // Once the new texts are in, the panel is at least as wide as its
        // content and the scroll bar.
        auto *scroll = child<QScrollArea>(w, "panelScroll");
        const int wanted = child<QWidget>(w, "panel")->minimumSizeHint().width() +
                           scroll->verticalScrollBar()->sizeHint().width();
        EXPECT_TRUE(waitUntil([&] { return scroll->minimumWidth() == wanted; })) << scroll->minimumWidth();
    }
    {
        MainWindow w(true);
        QAction *fr = languageAction(w, QStringLiteral("fr"));
        ASSERT_NE(fr, nullptr);
        fr->trigger();
        EXPECT_EQ(currentLanguage(), QStringLiteral("fr"));
        EXPECT_EQ(storedLanguage(), QStringLiteral("de"));
        languageAction(w, QStringLiteral("en"))->trigger();
    }
}

TEST(app_handlers, ApplyToAllWritesEveryLookFile)
{
    ACTIONS_REQUIRE_TOOLS(QStringLiteral("jq"));
    QuietDialogs dialogs;
    setLookDialogs(&dialogs);
    QueueCase c;
    for (const char *name : {"a.lirvo", "b.lirvo", "c.lirvo"})
        c.clip(QLatin1String(name));
    c.file(QStringLiteral("d.lirvo"), QByteArray(4096, 'x'));
    MainWindow w(true);
    QueueTestAccess q(w);
    ASSERT_TRUE(showWindow(w));
    w.addPaths({c.dir()});
    ASSERT_EQ(q.clips().size(), 4);
    ASSERT_FALSE(q.clips()[3].readable());
    Look look;
    look.ev = -0.5;
    Q_EMIT child<LookPanel>(w, "lookPanel")->applyToAll(look);
    for (const char *name : {"a.lirvo", "b.lirvo", "c.lirvo"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(shell(QStringLiteral("jq -e '.ev == -0.5' '%1' >/dev/null").arg(lookSidecarPath(c.path(QLatin1String(name))))),
                  0);
    }
    EXPECT_FALSE(QFileInfo::exists(lookSidecarPath(c.path(QStringLiteral("d.lirvo")))));
    for (int row = 0; row < 3; row++)
        EXPECT_TRUE(q.clips()[row].look == look) << row;
    setLookDialogs(nullptr);
}

TEST(app_handlers, RowMenuAndHelpEntries)
{
    QueueCase c;
    c.clip(QStringLiteral("a.lirvo"));
    c.clip(QStringLiteral("b.lirvo"));
    MainWindow w(true);
    QueueTestAccess q(w);
    ASSERT_TRUE(showWindow(w));
    w.addPaths({c.dir()});
    auto *list = child<QListWidget>(w, "queueList");

    // The row menu's one entry removes the row under the point.
    QString entry;
    QTimer::singleShot(0, [&] {
        waitUntil([] { return QApplication::activePopupWidget() != nullptr; });
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QAction *remove = menu->actions().value(0);
        ASSERT_NE(remove, nullptr);
        entry = remove->text() + QLatin1Char('|') + remove->shortcut().toString();
        menu->setActiveAction(remove);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    Q_EMIT list->customContextMenuRequested(list->visualItemRect(list->item(1)).center());
    EXPECT_EQ(entry, QStringLiteral("Remove from queue|Del"));
    ASSERT_EQ(q.clips().size(), 1);
    EXPECT_EQ(q.clips()[0].name, QStringLiteral("a"));
    // Below the rows: no menu.
    Q_EMIT list->customContextMenuRequested(QPoint(5, list->viewport()->height() - 2));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // Open log folder: the log's folder goes to the desktop.
    UrlSink sink;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &sink, "open");
    auto *help = child<QMenu>(w, "helpMenu");
    QStringList texts;
    for (QAction *a : help->actions())
        if (!a->isSeparator())
            texts << a->text();
    EXPECT_EQ(texts, QStringList({QStringLiteral("About orvistudio RAW Converter…"), QStringLiteral("About Qt"),
                                  QStringLiteral("Open log folder")}));
    help->actions().constLast()->trigger();
    ASSERT_EQ(sink.urls.size(), 1);
    EXPECT_EQ(sink.urls[0], QUrl::fromLocalFile(QFileInfo(logFilePath()).absolutePath()));

    // About Qt opens a box of Qt's; About the application's own.
    for (int i : {1, 0}) {
        OnModal<QDialog> close([](QDialog *d) { d->reject(); });
        help->actions()[i]->trigger();
        EXPECT_EQ(close.seen, 1) << i;
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

TEST(app_handlers, OpenFolderWithoutAFileManager)
{
    // No session bus answers: the desktop gets the output's folder.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    QueueCase c;
    c.setScenario(R"({"calls": [{"steps": [{"line": {"ev": "start", "out": "{o}/{name}.mov"}},
        {"file": "{o}/{name}.mov", "text": "x"}, {"line": {"ev": "done", "frames": 4}}], "exit": 0}]})");
    c.clip(QStringLiteral("it's a clip.lirvo"));
    MainWindow w(true);
    QueueTestAccess q(w);
    w.addPaths({c.dir()});
    UrlSink sink;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &sink, "open");
    w.showInExplorer();  // nothing converted yet: nothing opens
    EXPECT_TRUE(sink.urls.isEmpty());
    w.convertCurrent();
    ASSERT_TRUE(waitUntil([&] { return q.batchCompleted() == 1; }));
    ASSERT_EQ(q.rowText()[0], QStringLiteral("done"));
    EXPECT_TRUE(child<QPushButton>(w, "openFolderButton")->isEnabled());
    w.showInExplorer();
    ASSERT_TRUE(waitUntil([&] { return !sink.urls.isEmpty(); }));
    EXPECT_EQ(sink.urls, QList<QUrl>({QUrl::fromLocalFile(c.dir())}));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

#include "handlers_test.moc"
