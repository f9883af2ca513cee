// The About box; see about_dialog.h.
#include "about_dialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextOption>
#include <QUrl>
#include <QVBoxLayout>

#include "app_info.h"
#include "install_kind.h"
#include "language.h"
#include "updater.h"

namespace {

// A line without a letter of the Arabic block keeps left-to-right order
// inside a right-to-left view when it is wrapped in an isolate.
bool hasArabic(const QString &line)
{
    for (const QChar ch : line)
        if (ch.unicode() >= 0x0600 && ch.unicode() <= 0x06FF)
            return true;
    return false;
}

// Splits at LF and joins again, so the number of lines stays the same. "MIT." with a CR becomes
// U+2066, "MIT.", U+2069, CR; blank lines and lines with Arabic come back as they were.
QString isolateLatinLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (hasArabic(line) || line.trimmed().isEmpty())
            continue;
        // The CR of a CR LF line end stays after the isolate: inside it, it
        // would end the line there and put the closing mark on a line of its
        // own.
        const bool cr = line.endsWith(QLatin1Char('\r'));
        if (cr)
            line.chop(1);
        // U+2066 opens a left-to-right isolate and U+2069 closes it. Without the pair the full
        // stop of "MIT." would take the paragraph's right-to-left direction and show at the left
        // end.
        line = QChar(0x2066) + line + QChar(0x2069);
        if (cr)
            line += QLatin1Char('\r');
    }
    return lines.join(QLatin1Char('\n'));
}

QPlainTextEdit *newLegalView(QWidget *parent)
{
    auto *view = new QPlainTextEdit(parent);
    view->setReadOnly(true);
    return view;
}

}  // namespace

QString legalFolder()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("legal"));
}

// With the language "ar", "LICENSE" gives "LICENSE.ar.txt", the ending by which loadLegalText
// tells an Arabic file.
QString translatedLegalName(const QString &baseName)
{
    return baseName + QLatin1Char('.') + currentLanguage() + QStringLiteral(".txt");
}

void loadLegalText(QPlainTextEdit *view, const QString &fileName)
{
    // The file name decides, not the interface language: "LICENSE.txt" stays left-to-right in an
    // Arabic interface. Both cases set every property, because one view is loaded again when its
    // "English original" box changes.
    const bool rtl = fileName.endsWith(QLatin1String(".ar.txt"));
    view->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    view->setLineWrapMode(rtl ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    view->setFont(QFontDatabase::systemFont(rtl ? QFontDatabase::GeneralFont : QFontDatabase::FixedFont));
    // defaultTextOption returns a copy, so the changed option has to be written back. Starting
    // from the current one keeps its other settings.
    QTextOption option = view->document()->defaultTextOption();
    option.setAlignment(rtl ? Qt::AlignRight : Qt::AlignLeft);
    option.setTextDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    view->document()->setDefaultTextOption(option);

    const QString path = QDir(legalFolder()).filePath(fileName);
    QFile file(path);
    QString text;
    if (file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.readAll());  // invalid bytes become U+FFFD
    else
        text = QCoreApplication::translate("AboutDialog", "File not found: %1").arg(QDir::toNativeSeparators(path));
    // Only the translated notices get isolates; an Arabic licence text goes into the view
    // unchanged.
    if (rtl && fileName.startsWith(QLatin1String("THIRD-PARTY-NOTICES")))
        text = isolateLatinLines(text);
    view->setPlainText(text);
    view->setObjectName(fileName);
}

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("About orvistudio RAW Converter"));
    resize(900, 680);
    auto *layout = new QVBoxLayout(this);

    auto *header = new QLabel(this);
    header->setTextFormat(Qt::RichText);
    header->setOpenExternalLinks(true);
    // The last arg belongs to the third literal alone. Its %2 stands twice and both get the
    // website, once as the link's target and once as its text.
    header->setText(QStringLiteral("<h2>orvistudio RAW Converter</h2>") + tr("Version %1").arg(QLatin1String(kAppVersion)) +
                    QStringLiteral("<br>%1 · <a href=\"%2\">%2</a> · <a href=\"mailto:%3\">%3</a>")
                        .arg(QLatin1String(kMakerName), QLatin1String(kMakerWebsite), QLatin1String(kMakerContact)));
    layout->addWidget(header);

    if (canSelfUpdate())
        addUpdateArea(layout);

    // qVersion names the Qt library loaded at run time, so the note stays right after the user has
    // replaced the libraries.
    auto *qtNote = new QLabel(
        tr("This program uses Qt %1 under the GNU Lesser General Public License version 3. You can replace the Qt "
           "libraries in the program folder with your own build of Qt. “Third-party notices” explains how to do this "
           "and where to get the Qt source code.")
            .arg(QLatin1String(qVersion())),
        this);
    qtNote->setWordWrap(true);
    layout->addWidget(qtNote);

    auto *tabs = new QTabWidget(this);
    // The numbers 0 and 1 are slots of legal and the values that hasTranslatedLegal and
    // setEnglishOriginal take. The order of the tabs matters too: autotestI18nClips opens tab 1 to
    // reach the notices.
    tabs->addTab(makeLegalTab(0, QStringLiteral("LICENSE")), tr("License agreement"));
    tabs->addTab(makeLegalTab(1, QStringLiteral("THIRD-PARTY-NOTICES")), tr("Third-party notices"));
    auto *lgpl = newLegalView(tabs);
    loadLegalText(lgpl, QStringLiteral("LGPL-3.0.txt"));
    tabs->addTab(lgpl, QStringLiteral("GNU LGPL v3"));
    auto *gpl = newLegalView(tabs);
    loadLegalText(gpl, QStringLiteral("GPL-3.0.txt"));
    tabs->addTab(gpl, QStringLiteral("GNU GPL v3"));
    layout->addWidget(tabs, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton *openFolder = buttons->addButton(tr("Open license folder"), QDialogButtonBox::ActionRole);
    QPushButton *aboutQt = buttons->addButton(tr("About Qt"), QDialogButtonBox::ActionRole);
    connect(openFolder, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl::fromLocalFile(legalFolder())); });
    connect(aboutQt, &QPushButton::clicked, this, [this] { QMessageBox::aboutQt(this); });
    // Close has the reject role and ends the dialog here; the two ActionRole buttons emit neither
    // accepted nor rejected, so the dialog stays open.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Return closes the box: without a default Qt would take the first
    // button in the focus order, which opens the license folder.
    buttons->button(QDialogButtonBox::Close)->setDefault(true);
    layout->addWidget(buttons);
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::addUpdateArea(QVBoxLayout *layout)
{
    Updater *u = Updater::instance();
    auto *state = new QLabel(this);
    state->setObjectName(QStringLiteral("updateState"));
    // The offered version comes from the service: never read as markup.
    state->setTextFormat(Qt::PlainText);
    state->setText(u->hasUpdate() ? tr("Version %1 is available").arg(u->offer().version)
                                  : tr("You have the latest version: %1.").arg(appVersion()));
    // Until an update is offered or the settings hold this key, the label stays hidden and claims
    // nothing about the latest version. Only the key's presence counts, not its value. The state
    // is read once, while the dialog is built.
    state->setVisible(u->hasUpdate() || QSettings().contains(QStringLiteral("update/checked")));
    layout->addWidget(state);

    auto *row = new QHBoxLayout;
    auto *autoBox = new QCheckBox(tr("Check for updates automatically"), this);
    autoBox->setObjectName(QStringLiteral("autoCheck"));
    // Set before the connection below, so that showing the stored choice does not call
    // setAutoCheck.
    autoBox->setChecked(u->autoCheck());
    connect(autoBox, &QCheckBox::toggled, u, &Updater::setAutoCheck);
    auto *checkButton = new QPushButton(tr("Check for updates…"), this);
    checkButton->setObjectName(QStringLiteral("checkUpdates"));
    connect(checkButton, &QPushButton::clicked, this, &AboutDialog::checkUpdates);
    row->addWidget(autoBox);
    row->addSpacing(12);
    row->addWidget(checkButton);
    row->addStretch(1);
    layout->addLayout(row);
}

// index must be 0 or 1. The slot is filled first, since showLegal reads baseName and uses both the
// box and the view. The page passes to the tab widget when it is added there.
QWidget *AboutDialog::makeLegalTab(int index, const QString &baseName)
{
    LegalTab &tab = legal[index];
    tab.baseName = baseName;
    auto *page = new QWidget(this);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(6, 4, 6, 2);
    tab.englishOriginal = new QCheckBox(tr("English original"), page);
    tab.englishOriginal->setObjectName(QStringLiteral("englishOriginal"));
    row->addWidget(tab.englishOriginal);
    row->addStretch(1);
    column->addLayout(row);
    tab.view = newLegalView(page);
    column->addWidget(tab.view, 1);
    connect(tab.englishOriginal, &QCheckBox::toggled, this, [this, index] { showLegal(index); });
    showLegal(index);
    return page;
}

// English never counts as a translation, even if "LICENSE.en.txt" lies in the folder. The file is
// looked for at each call, and makeLegalTab must have filled the slot before.
bool AboutDialog::hasTranslatedLegal(int index) const
{
    return currentLanguage() != QLatin1String("en") &&
           QFileInfo::exists(QDir(legalFolder()).filePath(translatedLegalName(legal[index].baseName)));
}

// With Arabic in force and "LICENSE.ar.txt" present, the clear box shows that file and the ticked
// box "LICENSE.txt". Without a translation the box is hidden and the plain ".txt" is shown
// whatever its state.
void AboutDialog::showLegal(int index)
{
    LegalTab &tab = legal[index];
    const bool translated = hasTranslatedLegal(index);
    tab.englishOriginal->setVisible(translated);
    tab.shownFile = translated && !tab.englishOriginal->isChecked() ? translatedLegalName(tab.baseName)
                                                                    : tab.baseName + QStringLiteral(".txt");
    loadLegalText(tab.view, tab.shownFile);
}

void AboutDialog::setEnglishOriginal(int index, bool on)
{
    // toggled comes only on a change, so setting the state the box already has loads nothing.
    legal[index].englishOriginal->setChecked(on);
}
