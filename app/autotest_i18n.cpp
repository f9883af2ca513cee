// The language check ("--autotest-i18n prefix report [clips…]"): the drop
// hint with a valid and an invalid drag, then the language, direction, Qt
// libraries and number forms in force, the text fit of the main views and the
// About box, pictures of each, and the menus.
#include <QAction>
#include <QComboBox>
#include <QDragLeaveEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <link.h>

#include "app/about_dialog.h"
#include "app/autotest.h"
#include "app/drop_hint.h"
#include "app/mainwindow.h"
#include "app/picture_file.h"
#include "app/size_combo.h"
#include "app/widget_texts.h"

namespace {

constexpr int kI18nDelayMs = 300;
constexpr int kSecondHalfDelayMs = 600;
// The notices' searches; this build writes MOV itself, so the first finds
// nothing and leaves the view where it is.
const char kLsmashNotice[] = "L-SMASH";
const char kQtCoreNotice[] = "double-conversion - Qt Core";

// The full path of the loaded shared object whose file name is name; empty
// when none is loaded.
QString loadedModule(const QString &name)
{
    struct Search {
        QByteArray name;
        QString path;
    } search{name.toLocal8Bit(), QString()};
    // The C callback takes no captures, so the lambda gets its search through the void pointer.
    // Returning 0 goes on to the next object, 1 ends the walk.
    dl_iterate_phdr(
        [](struct dl_phdr_info *info, size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            if (!info->dlpi_name || !*info->dlpi_name)
                return 0;
            const QByteArray path(info->dlpi_name);
            // For "/usr/lib/libQt6Core.so.6" slash is 8 and the name starts at 9; without a slash
            // lastIndexOf gives -1 and the whole string is compared.
            const qsizetype slash = path.lastIndexOf('/');
            if (path.mid(slash + 1) != s->name)
                return 0;
            s->path = QFile::decodeName(path);
            return 1;
        },
        &search);
    return search.path;
}

// Ends the drag that sendDragEnter began. sendEvent returns after the window has handled the
// event, so the next step sees its effect.
void sendDragLeave(QWidget *window)
{
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(window, &leave);
}

}  // namespace

void MainWindow::autotestI18n(const QString &prefix, const QString &report, const QStringList &clips)
{
    // The step runs after this call has returned, so the arguments are captured by value.
    QTimer::singleShot(kI18nDelayMs, this, [this, prefix, report, clips] { dropHintStep(prefix, report, clips); });
}

void MainWindow::dropHintStep(const QString &prefix, const QString &report, const QStringList &clips)
{
    QFile out;
    if (!openReport(&out, report)) {
        exitSoon(3);
        return;
    }
    // The empty state is recorded first, because it is gone once addPaths has put clips in the
    // queue.
    writeReportLine(&out, QStringLiteral("hint shown %1").arg(reportFlag(stage->currentWidget() == dropHint)));
    reportTextFit(this, &out, QStringLiteral("empty"));
    savePicture(grab().toImage(), prefix + QStringLiteral(".empty.png"));

    bool accepted = sendDragEnter(this, clips.value(0));
    writeReportLine(&out, QStringLiteral("drop valid accepted %1 highlight %2").arg(reportFlag(accepted), reportFlag(dropHint->isActive())));
    reportTextFit(this, &out, QStringLiteral("drop"));
    savePicture(grab().toImage(), prefix + QStringLiteral(".drop.png"));
    // Ends the first drag before the second one starts, so that the highlight reported next
    // belongs to the invalid drag alone.
    sendDragLeave(this);

    accepted = sendDragEnter(this, QCoreApplication::applicationDirPath() + QStringLiteral("/legal/LICENSE.txt"));
    writeReportLine(&out, QStringLiteral("drop invalid accepted %1 highlight %2").arg(reportFlag(accepted), reportFlag(dropHint->isActive())));
    sendDragLeave(this);

    if (!clips.isEmpty())
        addPaths(clips);
    writeReportLine(&out, QStringLiteral("hint shown after clips %1").arg(reportFlag(stage->currentWidget() == dropHint)));
    // The second half opens the same path again, in append mode, so this half's lines have to be
    // in the file first.
    out.close();
    QTimer::singleShot(kSecondHalfDelayMs, this, [this, prefix, report] { autotestI18nClips(prefix, report); });
}

void MainWindow::autotestI18nClips(const QString &prefix, const QString &report)
{
    QFile out;
    if (!openReport(&out, report, true)) {
        exitSoon(3);
        return;
    }
    // A default-built QLocale is the application's default locale, which can differ from the
    // system's.
    const QLocale locale;
    writeReportLine(&out, QStringLiteral("lang %1 dir %2")
                              .arg(locale.name(), layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                                      : QStringLiteral("ltr")));
    // The last entry names the platform plugin: "xcb" gives "libqxcb.so". A library that is not
    // loaded gets a line with nothing after the tab.
    const QStringList modules = {QStringLiteral("libQt6Core.so.6"), QStringLiteral("libQt6Gui.so.6"),
                                 QStringLiteral("libQt6Widgets.so.6"), QStringLiteral("libQt6OpenGLWidgets.so.6"),
                                 QStringLiteral("libq%1.so").arg(QGuiApplication::platformName())};
    for (const QString &module : modules)
        writeReportLine(&out, QStringLiteral("module %1\t%2").arg(module, loadedModule(module)));
    writeReportLine(&out, QStringLiteral("qt %1 | %2").arg(QLatin1String(qVersion()), QLatin1String(QLibraryInfo::build())));
    // The two numbers show the digits, group separator, minus and decimal sign in force; American
    // English gives "5,600 -0.50".
    writeReportLine(&out, QStringLiteral("num %1 %2").arg(locale.toString(5600), locale.toString(-0.5, 'f', 2)));

    // A standard state with sample status texts in the current language.
    formatCombo->setCurrentIndex(0);
    sizeCombo->setCurrentIndex(sizeCombo->count() - 1);
    if (!items.isEmpty())
        setRowStatus(0, [] { return tr("converting %1%").arg(37); });
    setStatus([] { return tr("Frame not saved (%1)").arg(-4); });
    setBatchStatus([] { return tr("Finished: %1 done, %2 cancelled, %3 failed").arg(2).arg(1).arg(0); });

    // A reference into the run's state: the views checked from here share one count, which the
    // "clipped" line reports. The first half's checks are not given it.
    int &problems = autotestRun()->fitProblems;
    reportTextFitCounted(this, &out, problems, QStringLiteral("main"));
    savePicture(grab().toImage(), prefix + QStringLiteral(".main.png"));

    // Found by the item's data, not by its text, which changes with the language.
    formatCombo->setCurrentIndex(formatCombo->findData(QStringLiteral("cdng")));
    reportTextFitCounted(this, &out, problems, QStringLiteral("cdng"));
    savePicture(grab().toImage(), prefix + QStringLiteral(".cdng.png"));

    formatCombo->setCurrentIndex(formatCombo->findData(QStringLiteral("video")));
    codecCombo->setCurrentIndex(0);
    profileCombo->setCurrentIndex(2);
    videoQualityCombo->setCurrentIndex(videoQualityCombo->findData(QStringLiteral("bitrate")));
    reportTextFitCounted(this, &out, problems, QStringLiteral("video"));
    savePicture(grab().toImage(), prefix + QStringLiteral(".video.png"));
    formatCombo->setCurrentIndex(0);

    // Each menu title is followed by its entries, indented by two spaces. Only one level is
    // walked: a submenu shows as its title alone.
    for (QAction *top : menuBar()->actions()) {
        writeReportLine(&out, QStringLiteral("menu ") + top->text());
        if (QMenu *menu = top->menu()) {
            for (QAction *a : menu->actions())
                if (!a->isSeparator())
                    writeReportLine(&out, QStringLiteral("  ") + a->text());
        }
    }

    // On the stack and opened with show, not exec, so the steps below run while it is open.
    AboutDialog about(this);
    about.show();
    reportTextFitCounted(&about, &out, problems, QStringLiteral("about"));
    savePicture(about.grab().toImage(), prefix + QStringLiteral(".about.png"));
    if (auto *tabs = about.findChild<QTabWidget *>()) {
        tabs->setCurrentIndex(1);
        QCoreApplication::processEvents();
        savePicture(about.grab().toImage(), prefix + QStringLiteral(".about_notices.png"));
        QWidget *page = tabs->widget(1);
        // Searched under the page, not the dialog, which holds a text view in each of its four
        // tabs.
        if (auto *view = page ? page->findChild<QPlainTextEdit *>() : nullptr) {
            view->find(QString::fromLatin1(kLsmashNotice));
            view->centerCursor();
            QCoreApplication::processEvents();
            savePicture(about.grab().toImage(), prefix + QStringLiteral(".about_notices_lsmash.png"));
            // find goes forward from the cursor; as the failed search left it at the start, the
            // whole text is searched.
            view->find(QString::fromLatin1(kQtCoreNotice));
            view->centerCursor();
            QCoreApplication::processEvents();
            savePicture(about.grab().toImage(), prefix + QStringLiteral(".about_notices_qt.png"));
        }
        tabs->setCurrentIndex(0);
    }
    // Both arrays follow the slot numbers of AboutDialog, 0 licence and 1 notices.
    const char *const words[2] = {"license", "notices"};
    const char *const bases[2] = {"LICENSE", "THIRD-PARTY-NOTICES"};
    for (int i = 0; i < 2; i++) {
        const QString word = QLatin1String(words[i]);
        const QString base = QLatin1String(bases[i]);
        writeReportLine(&out, QStringLiteral("about %1 %2 translated %3").arg(word, base, reportFlag(about.hasTranslatedLegal(i))));
        // The box's signal is handled inside the call, so the next line is written after the
        // English text has been loaded. Without a translation the same file is loaded again.
        about.setEnglishOriginal(i, true);
        writeReportLine(&out, QStringLiteral("about %1 english %2").arg(word, base));
        about.setEnglishOriginal(i, false);
    }
    about.hide();
    // The state before clearQueue, to set against the line written after it.
    writeReportLine(&out, QStringLiteral("clear enabled %1").arg(reportFlag(clearButton->isEnabled())));

    clearQueue();
    QCoreApplication::processEvents();
    writeReportLine(&out, QStringLiteral("hint shown after clear %1 clips %2 clear enabled %3")
                              .arg(reportFlag(stage->currentWidget() == dropHint))
                              .arg(items.size())
                              .arg(reportFlag(clearButton->isEnabled())));
    writeReportLine(&out, QStringLiteral("clipped %1").arg(problems));
    out.close();
    // Clipped texts do not change the exit code; their count is in the report.
    exitSoon(0);
}
