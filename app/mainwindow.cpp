// The main window's construction: the widget tree, the option widgets with
// their item data and defaults, the menus and the shortcuts.
#include "app/mainwindow.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app_info.h"
#include "app/drop_hint.h"
#include "app/fit_filters.h"
#include "app/install_kind.h"
#include "app/language.h"
#include "app/pci_check.h"
#include "app/preview/look_panel.h"
#include "app/preview/preview_widget.h"
#include "app/preview/time_ruler.h"
#include "app/section.h"
#include "app/size_combo.h"
#include "app/test_answer.h"
#include "app/update_bar.h"
#include "app/updater.h"

namespace {

// The size while the panes are being built; the constructor replaces it with the start size below
// once the menus exist.
constexpr int kFirstWidthPx = 1100;
constexpr int kFirstHeightPx = 680;
constexpr int kStartWidthPx = 1500;
constexpr int kStartHeightPx = 820;
constexpr int kSidecarDelayMs = 800;  // a clip's look file is written this long after the last change
constexpr int kClipInfoMinHeightPx = 150;
// Both progress bars run from 0 to this, so one step is a tenth of a percent: a job a quarter done
// stands at 250.
constexpr int kWindowProgressSteps = 1000;
constexpr int kTransportButtonWidthPx = 40;
constexpr int kBitrateMinMbps = 1;
constexpr int kBitrateMaxMbps = 800;
constexpr int kBitrateDefaultMbps = 100;
// The longest the destructor blocks while it waits for the killed encoder query to end.
constexpr int kProcessEndMs = 5000;

// Hands back the pointer with its own type, so a widget can be made, named and assigned in one
// expression.
template <class W>
W *named(W *w, const char *name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

// A combo box with (data, text) items; an empty text is set by retranslate.
QComboBox *optionCombo(QWidget *parent, const char *name, std::initializer_list<std::pair<const char *, const char *>> items,
                       const char *defaultData)
{
    // Data and text are both stored as QString. Code identifies a choice by its data, as the
    // constructor does with "own", because the texts change with the language.
    auto *combo = named(new QComboBox(parent), name);
    for (const auto &[data, text] : items)
        combo->addItem(QString::fromUtf8(text), QString::fromLatin1(data));
    // The default has to be the data of one of the items: "edit" among econ, edit, max selects
    // index 1. For data that is not in the list findData gives -1, which leaves the box with
    // nothing selected.
    combo->setCurrentIndex(combo->findData(QString::fromLatin1(defaultData)));
    return combo;
}

// A disabled, word-wrapped note under an option, half a line of room below it.
QLabel *noteLabel(QWidget *parent, const char *name)
{
    // Disabling the label only gives it the greyed colours. The room below is half the font height
    // in whole pixels, so a height of 17 gives 8.
    auto *note = named(new QLabel(parent), name);
    note->setEnabled(false);
    note->setWordWrap(true);
    note->setContentsMargins(0, 0, 0, note->fontMetrics().height() / 2);
    return note;
}

// A container holding widgets one under another (or side by side), no margins.
QWidget *wrapper(QWidget *parent, Qt::Orientation orientation, std::initializer_list<QWidget *> widgets)
{
    // The layout takes over its widgets: after this call a child's parentWidget() is the new
    // container and no longer the panel. buildActionRows relies on that when it watches the
    // parents of the notes.
    auto *w = new QWidget(parent);
    QBoxLayout *box = orientation == Qt::Vertical ? static_cast<QBoxLayout *>(new QVBoxLayout(w))
                                                  : static_cast<QBoxLayout *>(new QHBoxLayout(w));
    box->setContentsMargins(0, 0, 0, 0);
    for (QWidget *child : widgets)
        box->addWidget(child);
    return w;
}

// A form row whose label gets its text from retranslate.
void addOptionRow(QFormLayout *form, QWidget *field)
{
    // No pointer to the label is kept here; it can be reached later only through the form, which
    // is why buildForms stores the forms.
    form->addRow(new QLabel(field->parentWidget()), field);
}

// The widgets under a layout that Tab stops at, in the order the layout
// shows them: a form row by row, any other layout item by item; a widget
// with a layout of its own comes before what that layout holds.
void layoutOrder(QLayout *layout, QList<QWidget *> *out)
{
    // Calls itself through layoutOrder for nested containers. Hidden and disabled widgets are
    // listed too: Qt passes over them when Tab is pressed, so the order already fits when they
    // appear later.
    auto take = [out](QLayoutItem *item) {
        if (!item)
            return;
        // An item is a widget, a layout or a spacer; a spacer matches neither branch and adds
        // nothing.
        if (QWidget *w = item->widget()) {
            // A bit test, because StrongFocus contains the TabFocus bit while a click-only policy
            // does not.
            if (w->focusPolicy() & Qt::TabFocus)
                out->append(w);
            if (w->layout())
                layoutOrder(w->layout(), out);
        } else if (QLayout *inner = item->layout()) {
            layoutOrder(inner, out);
        }
    };
    if (auto *form = qobject_cast<QFormLayout *>(layout)) {
        // An empty cell gives a null item, for instance the label cell of a row that has only a
        // field; the lambda skips it.
        for (int row = 0; row < form->rowCount(); ++row)
            for (QFormLayout::ItemRole role : {QFormLayout::LabelRole, QFormLayout::FieldRole, QFormLayout::SpanningRole})
                take(form->itemAt(row, role));
        return;
    }
    for (int i = 0; i < layout->count(); ++i)
        take(layout->itemAt(i));
}

}  // namespace

// Replacements for the look panel and the preview. An empty member means the normal widget is
// made. They are read while MainWindow is being constructed, so they must be set before that;
// later changes do not reach an existing window.
WindowWidgetMakers windowWidgetMakers;

// The order of the steps matters. The option widgets exist before buildForms places them, the
// forms before buildActionRows watches the notes, and the finished layout before the Tab order is
// read. Texts come last, because retranslate needs the widgets and menus to be there.
MainWindow::MainWindow(bool testMode, QWidget *parent) : QMainWindow(parent), testRun(testMode)
{
    // A test run answers every question without a dialog.
    if (testRun)
        testAnswer = 1;

    setAcceptDrops(true);
    resize(kFirstWidthPx, kFirstHeightPx);

    // The three panes are made without a parent; the splitter, and for the panel the scroll area,
    // becomes their owner further down.
    QWidget *left = buildQueuePane();

    panel = named(new QWidget, "panel");
    auto *panelBox = new QVBoxLayout(panel);
    clipInfo = named(new QLabel(panel), "clipInfo");
    // The text here is markup, unlike in clipStatusLabel: a "<" in a plain text put here would
    // start a tag unless it is escaped.
    clipInfo->setTextFormat(Qt::RichText);
    clipInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    clipInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    clipInfo->setMinimumHeight(kClipInfoMinHeightPx);
    clipInfo->setWordWrap(true);
    panelBox->addWidget(clipInfo);
    lookPanel = named(windowWidgetMakers.lookPanel ? windowWidgetMakers.lookPanel(panel) : new LookPanel(panel),
                      "lookPanel");
    // An explicit hide is needed: a child that was merely never shown would appear together with
    // the window.
    lookPanel->hide();
    lookPanel->setEditable(false);
    sidecarTimer = named(new QTimer(this), "sidecarTimer");
    // Starting a running timer again begins its interval anew, so a burst of changes ends in one
    // write: changes at 0, 300 and 600 ms that each start it let it fire once, at 1400 ms.
    sidecarTimer->setSingleShot(true);
    sidecarTimer->setInterval(kSidecarDelayMs);

    buildOptionWidgets();
    buildForms();
    buildActionRows();
    QWidget *middle = buildMiddlePane();

    auto *splitter = named(new QSplitter(Qt::Horizontal), "splitter");
    panelScroll = named(new QScrollArea, "panelScroll");
    splitter->addWidget(left);
    splitter->addWidget(middle);
    splitter->addWidget(panelScroll);
    // The indexes are those of the three addWidget calls above. The factors share out extra width,
    // most of it to the middle pane; QSplitter also weighs them by each pane's first size, so
    // 1:4:2 is not the exact ratio of the widths.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 4);
    splitter->setStretchFactor(2, 2);
    // The search goes through all levels below the panel and so takes in combo boxes nested in
    // containers. The policy lets a box follow its items whenever they change; Qt's default
    // measures them at the first show only. A box added to the panel after this loop does not get
    // it.
    for (QComboBox *combo : panel->findChildren<QComboBox *>())
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    panelScroll->setWidget(panel);
    // The panel follows the width of the viewport. With no horizontal bar, anything wider would be
    // cut off out of reach, which is why long labels give up their width in buildActionRows.
    panelScroll->setWidgetResizable(true);
    panelScroll->setFrameShape(QFrame::NoFrame);
    panelScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panelViewport = panelScroll->viewport();
    // One filter watches two objects, since a filter sees only the events of objects it is
    // installed on. The window owns it.
    auto *fit = new FitHeight(panel, this);
    panelViewport->installEventFilter(fit);
    panel->installEventFilter(fit);

    auto *central = new QWidget;
    auto *centralBox = new QVBoxLayout(central);
    centralBox->setSpacing(0);
    updateBar = new UpdateBar(central);
    // While hidden the bar takes no room, and with zero spacing the splitter then fills the whole
    // central widget.
    updateBar->hide();
    centralBox->addWidget(updateBar);
    centralBox->addWidget(splitter, 1);
    setCentralWidget(central);

    // The panel's widgets were made in another order than they are shown
    // (the look panel's rows first, the option boxes in option-table order):
    // Tab follows the rows from the top down.
    QList<QWidget *> panelOrder;
    // Reads the finished layout, so a row added to the panel after this point is not in the chain.
    layoutOrder(panel->layout(), &panelOrder);
    // Links neighbours: a, b, c gives (a, b) and (b, c). A list of none or one does nothing.
    // setTabOrder needs both widgets in the same window, which holds since setCentralWidget.
    for (int i = 1; i < panelOrder.size(); ++i)
        setTabOrder(panelOrder[i - 1], panelOrder[i]);

    buildMenus();
    resize(kStartWidthPx, kStartHeightPx);
    // The saved options are applied before the change connections exist, so
    // that loading them writes nothing back.
    loadOptions();
    connectOptions();
    connectQueue();
    // The transport, its shortcuts, the queue's rows and the menus.
    connectActions();
    connectUpdates();

    // Loading the options ran before any change connection existed, so nothing has yet matched the
    // folder row to the loaded choice. It is done once by hand here: "own" enables the path and
    // its button, any other choice disables both.
    const bool ownFolder = folderCombo->currentData().toString() == QLatin1String("own");
    folderEdit->setEnabled(ownFolder);
    chooseFolderButton->setEnabled(ownFolder);

    // Fills in the texts that were left empty during construction, those of the menus included.
    // changeEvent calls it again on a language change, so it has to be repeatable.
    retranslate();

    // An installed copy clears out old installers and, when allowed, asks
    // whether there is a newer version.
    if (!testRun)
        Updater::instance()->startup();
}

// The body runs while the members and child objects are still whole; Qt deletes the children only
// afterwards, in the base class.
MainWindow::~MainWindow()
{
    // No damage scan reports into a window that is being taken down.
    joinScans();
    // A converter still listing its encoders is ended without reporting to
    // a window that is being taken down.
    if (encodersProcess) {
        // This comes before the kill because waitForFinished can emit finished and errorOccurred
        // from inside the call, and their handlers would run readEncoderList on the dying window.
        encodersProcess->disconnect(this);
        encodersProcess->kill();
        // The wait lets the process end before its QProcess is deleted; one deleted while still
        // running warns and blocks by itself. For a process that is not running this returns at
        // once.
        encodersProcess->waitForFinished(kProcessEndMs);
    }
}

// Returns a pane without a parent; the caller has to put it into the splitter, which then owns it.
QWidget *MainWindow::buildQueuePane()
{
    auto *left = new QWidget;
    auto *box = new QVBoxLayout(left);
    openButton = named(new QPushButton(left), "openButton");
    queueList = named(new QListWidget(left), "queueList");
    queueList->setSelectionMode(QAbstractItemView::SingleSelection);
    // Together with the missing horizontal bar this makes long entries wrap inside the pane
    // instead of scrolling sideways.
    queueList->setWordWrap(true);
    queueList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With this policy the list shows no menu itself but emits customContextMenuRequested; without
    // a connection to that signal a right click does nothing.
    queueList->setContextMenuPolicy(Qt::CustomContextMenu);
    clearButton = named(new QPushButton(left), "clearButton");
    box->addWidget(openButton);
    box->addWidget(queueList, 1);
    box->addWidget(clearButton);
    return left;
}

void MainWindow::buildOptionWidgets()
{
    // Makes the widgets only; buildForms decides where they stand. Until then each is a direct
    // child of the panel, outside its layout.
    formatCombo = optionCombo(panel, "formatCombo", {{"cineform", ""}, {"video", ""}, {"cdng", ""}}, "cineform");
    cineformQualityCombo = optionCombo(panel, "cineformQualityCombo", {{"econ", ""}, {"edit", ""}, {"max", ""}}, "edit");
    chromaCombo = optionCombo(panel, "chromaCombo", {{"444", "4:4:4"}, {"422", "4:2:2"}}, "444");
    sizeCombo = named(new SizeCombo(panel), "sizeCombo");
    filterCombo = optionCombo(panel, "filterCombo", {{"box", ""}, {"catrom", ""}}, "box");
    timingCombo = optionCombo(panel, "timingCombo", {{"shot", ""}, {"grid", ""}, {"ignore", ""}}, "shot");
    debayerCombo = optionCombo(panel, "debayerCombo", {{"mhc", "MHC"}, {"ahd", "AHD"}, {"ahdnr", ""}, {"bil", ""}}, "mhc");
    soundCombo = optionCombo(panel, "soundCombo", {{"on", ""}, {"off", ""}}, "on");
    codecCombo = optionCombo(panel, "codecCombo", {{"hevc", ""}, {"hevc8", ""}, {"h264", ""}}, "hevc");
    profileCombo = optionCombo(panel, "profileCombo", {{"sdr", "SDR/LOG"}, {"hlg", ""}, {"pq", ""}}, "sdr");
    videoQualityCombo = optionCombo(panel, "videoQualityCombo", {{"econ", ""}, {"edit", ""}, {"max", ""}}, "edit");
    // Lossless coding is offered by NVIDIA's encoder only.
    if (nvidiaAdapterPresent())
        videoQualityCombo->addItem(QString(), QStringLiteral("lossless"));
    // Its index depends on the machine: 4 when "lossless" was added, 3 when not. Items of this box
    // must be looked up by data, never by a fixed index.
    videoQualityCombo->addItem(QString(), QStringLiteral("bitrate"));
    // findData compares whole strings by default, so "1" and "1s" stay distinct choices.
    keyframesCombo = optionCombo(panel, "keyframesCombo", {{"1", ""}, {"1s", ""}, {"2s", ""}}, "1s");
    bframesCombo = optionCombo(panel, "bframesCombo", {{"0", ""}, {"1", "1"}, {"2", "2"}, {"3", "3"}}, "2");
    peakCombo = optionCombo(panel, "peakCombo", {{"1000", ""}, {"2000", ""}, {"4000", ""}}, "1000");
    // Starts with "auto" alone, so there is a valid choice before the converter has answered.
    encoderCombo = optionCombo(panel, "encoderCombo", {{"auto", ""}}, "auto");
    bitrateSpin = named(new QSpinBox(panel), "bitrateSpin");
    // The range is set before the value: a new QSpinBox ends at 99 and would cut the default of
    // 100 down to 99.
    bitrateSpin->setRange(kBitrateMinMbps, kBitrateMaxMbps);
    bitrateSpin->setValue(kBitrateDefaultMbps);
    rateCombo = named(new QComboBox(panel), "rateCombo");
    otherRateCombo = named(new QComboBox(panel), "otherRateCombo");
    otherRateCombo->hide();  // shown only while the frame-rate choice is "other"
    folderCombo = optionCombo(panel, "folderCombo", {{"clip", ""}, {"own", ""}}, "clip");
    folderEdit = named(new QLineEdit(panel), "folderEdit");
    // The path cannot be typed; it changes only when code sets it.
    folderEdit->setReadOnly(true);
    chooseFolderButton = named(new QPushButton(panel), "chooseFolderButton");

    cineformNote = noteLabel(panel, "cineformNote");
    profileNote = noteLabel(panel, "profileNote");
    timingNote = noteLabel(panel, "timingNote");
    rateNote = noteLabel(panel, "rateNote");

    // The list is read once, whichever of the two signals comes first; a
    // converter that is not there gives the reader an empty list. A start
    // that fails at once (no descriptors left for the pipes, no process to be
    // had) reports its error from inside start(), before the rest of the
    // window exists: the error is read from the event loop.
    encodersProcess = named(new QProcess(this), "encodersProcess");
    // Standard error is never read: nothing of it is kept.
    encodersProcess->setStandardErrorFile(QProcess::nullDevice());
    // The output arrives through the event loop, so nothing of it has been taken when the
    // constructor goes on to loadOptions.
    connect(encodersProcess, &QProcess::readyReadStandardOutput, this, [this] { takeEncoderOutput(); });
    connect(encodersProcess, &QProcess::finished, this, [this] { readEncoderList(); });
    connect(encodersProcess, &QProcess::errorOccurred, this, [this] { readEncoderList(); }, Qt::QueuedConnection);
    // An empty path means there is no converter to run. The zero timer then calls readEncoderList
    // from the event loop, so that it finds a finished window on this path too.
    const QString converter = converterPath();
    if (!converter.isEmpty())
        encodersProcess->start(converter, {QStringLiteral("--encoders")}, QIODevice::ReadWrite);
    else
        QTimer::singleShot(0, this, [this] { readEncoderList(); });
}

void MainWindow::buildForms()
{
    // The cast holds because the constructor gave the panel a QVBoxLayout.
    auto *panelBox = static_cast<QVBoxLayout *>(panel->layout());
    auto *lookForm = new QFormLayout;
    // The look panel's rows 0 to 10 are each handed out once: 0 and 1 to this form, 2 to 7 to the
    // develop section, 8 to 10 to the colour section. The order of the calls in this method is the
    // order on screen and, through layoutOrder, the order of Tab.
    lookPanel->addRow(0, lookForm);
    lookPanel->addRow(1, lookForm);
    panelBox->addLayout(lookForm);

    developSection = named(new Section(panel), "developSection");
    colorSection = named(new Section(panel), "colorSection");
    outputSection = named(new Section(panel), "outputSection");

    QFormLayout *develop = developSection->form();
    lookPanel->addRow(2, develop);
    lookPanel->addRow(3, develop);
    // Placed between the look panel's rows 3 and 4, so it cannot move out of this sequence without
    // changing the section's order.
    addOptionRow(develop, debayerCombo);
    for (int row : {4, 5, 6, 7})
        lookPanel->addRow(row, develop);

    QFormLayout *color = colorSection->form();
    lookPanel->addRow(8, color);
    // Choice and note form a single field, so the row has one label and the note sits directly
    // under its box.
    addOptionRow(color, wrapper(panel, Qt::Vertical, {profileCombo, profileNote}));
    addOptionRow(color, peakCombo);
    lookPanel->addRow(9, color);
    lookPanel->addRow(10, color);

    QFormLayout *output = outputSection->form();
    addOptionRow(output, formatCombo);
    pictureRule = named(outputSection->addSeparator(), "pictureRule");
    addOptionRow(output, sizeCombo);
    addOptionRow(output, filterCombo);
    addOptionRow(output, chromaCombo);
    // otherRateCombo takes no room while it is hidden, so the note then follows rateCombo
    // directly.
    addOptionRow(output, wrapper(panel, Qt::Vertical, {rateCombo, otherRateCombo, rateNote}));
    videoRule = named(outputSection->addSeparator(), "videoRule");
    addOptionRow(output, codecCombo);
    addOptionRow(output, wrapper(panel, Qt::Vertical, {cineformQualityCombo, cineformNote}));
    addOptionRow(output, videoQualityCombo);
    addOptionRow(output, bitrateSpin);
    addOptionRow(output, keyframesCombo);
    addOptionRow(output, bframesCombo);
    addOptionRow(output, encoderCombo);
    deliveryRule = named(outputSection->addSeparator(), "deliveryRule");
    addOptionRow(output, wrapper(panel, Qt::Vertical, {timingCombo, timingNote}));
    addOptionRow(output, soundCombo);
    addOptionRow(output, folderCombo);
    auto *folderLine = wrapper(panel, Qt::Horizontal, {folderEdit, chooseFolderButton});
    // Index 0 is folderEdit: it takes the spare width and the button keeps its own.
    static_cast<QBoxLayout *>(folderLine->layout())->setStretch(0, 1);
    // The empty label text leaves the line in the field column, under folderCombo.
    output->addRow(QString(), folderLine);

    // The four forms from the top down, kept for access to their row labels after this method
    // returns.
    forms = {lookForm, develop, color, output};
    for (Section *s : {developSection, colorSection, outputSection})
        panelBox->addWidget(s);
}

void MainWindow::buildActionRows()
{
    auto *panelBox = static_cast<QVBoxLayout *>(panel->layout());
    convertButton = named(new QPushButton(panel), "convertButton");
    convertAllButton = named(new QPushButton(panel), "convertAllButton");
    openFolderButton = named(new QPushButton(panel), "openFolderButton");
    cancelButton = named(new QPushButton(panel), "cancelButton");
    cancelAllButton = named(new QPushButton(panel), "cancelAllButton");
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(convertButton);
    buttons->addWidget(convertAllButton);
    buttons->addWidget(openFolderButton);
    // The stretch keeps the two cancel buttons at the far end, apart from the buttons that start
    // work.
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    buttons->addWidget(cancelAllButton);
    panelBox->addLayout(buttons);

    clipProgress = named(new QProgressBar(panel), "clipProgress");
    clipStatusLabel = named(new QLabel(panel), "clipStatusLabel");
    // Clip names and paths (and the converter's messages) are never read as
    // markup.
    clipStatusLabel->setTextFormat(Qt::PlainText);
    clipStatusLabel->setWordWrap(true);
    batchProgress = named(new QProgressBar(panel), "batchProgress");
    batchStatusLabel = named(new QLabel(panel), "batchStatusLabel");
    for (QProgressBar *bar : {clipProgress, batchProgress}) {
        bar->setRange(0, kWindowProgressSteps);
        bar->setValue(0);
        // The bars carry no percentage; the label below each one is there for the words.
        bar->setTextVisible(false);
    }
    panelBox->addWidget(clipProgress);
    panelBox->addWidget(clipStatusLabel);
    panelBox->addWidget(batchProgress);
    panelBox->addWidget(batchStatusLabel);
    // Takes the spare height when the panel is taller than its rows, which would otherwise be
    // spread apart.
    panelBox->addStretch();

    // Long texts wrap or are cut instead of widening the panel.
    for (QLabel *label : {clipInfo, clipStatusLabel, batchStatusLabel, timingNote, profileNote, rateNote})
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Needs buildForms to have run: by now each note's parent is the container made by wrapper, so
    // the filter watches the note and the box that gives it its width. Before that the parent
    // would be the whole panel.
    for (QLabel *note : {cineformNote, timingNote, profileNote, rateNote}) {
        auto *fit = new WrapFit(note, this);
        note->installEventFilter(fit);
        note->parentWidget()->installEventFilter(fit);
    }
}

QWidget *MainWindow::buildMiddlePane()
{
    auto *middle = new QWidget;
    auto *box = new QVBoxLayout(middle);
    stage = named(new QStackedWidget(middle), "stage");
    dropHint = named(new DropHint(stage), "dropHint");
    preview = named(windowWidgetMakers.preview ? windowWidgetMakers.preview(stage) : new PreviewWidget(stage),
                    "preview");
    // The order gives the pages their indexes: 0 is the hint and 1 the preview. The stage starts
    // on the hint.
    stage->addWidget(dropHint);
    stage->addWidget(preview);
    stage->setCurrentIndex(0);
    box->addWidget(stage, 1);

    // The transport keeps its order in right-to-left languages.
    auto *transport = new QWidget(middle);
    // Child widgets without a direction of their own inherit this one, so setting it on the
    // container is enough for the ruler and the button row.
    transport->setLayoutDirection(Qt::LeftToRight);
    auto *transportBox = new QVBoxLayout(transport);
    transportBox->setContentsMargins(0, 0, 0, 0);
    ruler = named(new TimeRuler(transport), "ruler");
    transportBox->addWidget(ruler);

    positionLeft = named(new QLabel(transport), "positionLeft");
    prevButton = named(new QPushButton(transport), "prevButton");
    playButton = named(new QPushButton(transport), "playButton");
    nextButton = named(new QPushButton(transport), "nextButton");
    saveFrameButton = named(new QPushButton(transport), "saveFrameButton");
    positionRight = named(new QLabel(transport), "positionRight");
    auto *leftPart = new QHBoxLayout;
    leftPart->addWidget(positionLeft);
    leftPart->addStretch();
    auto *centrePart = new QHBoxLayout;
    centrePart->addWidget(prevButton);
    centrePart->addWidget(playButton);
    centrePart->addWidget(nextButton);
    auto *rightPart = new QHBoxLayout;
    rightPart->addStretch();
    rightPart->addWidget(saveFrameButton);
    rightPart->addSpacing(8);
    rightPart->addWidget(positionRight);
    auto *row = new QHBoxLayout;
    // Equal stretch on both sides keeps the buttons in the middle although the two position texts
    // differ in width. In a row of 600 px with 120 px of buttons, each side gets 240, spacing
    // aside, as long as its contents fit.
    row->addLayout(leftPart, 1);
    row->addLayout(centrePart, 0);
    row->addLayout(rightPart, 1);
    transportBox->addLayout(row);
    box->addWidget(transport);

    // Comes before the sizes are fixed below.
    playIcon(false);
    for (QPushButton *b : {prevButton, playButton, nextButton, saveFrameButton}) {
        b->setIconSize(QSize(16, 16));
        // The height is read after the icon size is set, because the size hint depends on it. The
        // fixed size keeps the row still when a button's icon changes.
        b->setFixedSize(kTransportButtonWidthPx, b->sizeHint().height());
    }
    ruler->setEnabled(false);
    playButton->setEnabled(false);
    saveFrameButton->setEnabled(false);
    return middle;
}

// Sets names and checks only. The language entries show their own native names, which need no
// translation; the other texts stay empty until retranslate.
void MainWindow::buildMenus()
{
    languageMenu = named(menuBar()->addMenu(QString()), "languageMenu");
    auto *group = new QActionGroup(languageMenu);
    group->setExclusive(true);
    // The check marks follow the stored setting, not currentLanguage: a run started with "--lang"
    // still shows the stored choice.
    const QString saved = savedLanguage();
    systemLanguageAction = languageMenu->addAction(QString());
    systemLanguageAction->setCheckable(true);
    // Empty data is the code that saveLanguage and applyLanguage take as the system's language, so
    // this entry can be handled like the others.
    systemLanguageAction->setData(QString());
    systemLanguageAction->setChecked(saved.isEmpty());
    group->addAction(systemLanguageAction);
    languageMenu->addSeparator();
    for (const LanguageEntry &lang : languages()) {
        QAction *a = languageMenu->addAction(lang.nativeName);
        a->setCheckable(true);
        a->setData(lang.code);
        // With "zh_CN" stored, that entry is checked and the system entry is not. A stored value
        // that is no code of the list, such as "?", leaves every entry unchecked.
        a->setChecked(lang.code == saved);
        group->addAction(a);
    }

    helpMenu = named(menuBar()->addMenu(QString()), "helpMenu");
    // For other kinds checkUpdatesAction is not set here and the menu begins with aboutAction, so
    // code that uses the action has to allow for its absence.
    if (installKind() > 0) {
        checkUpdatesAction = helpMenu->addAction(QString());
        helpMenu->addSeparator();
    }
    aboutAction = helpMenu->addAction(QString());
    aboutQtAction = helpMenu->addAction(QString());
    helpMenu->addSeparator();
    logFolderAction = helpMenu->addAction(QString());
}

void MainWindow::changeEvent(QEvent *e)
{
    // Qt sends this event when a translator is installed or removed, so a new language reaches the
    // open window without a restart.
    if (e->type() == QEvent::LanguageChange) {
        retranslate();
        refreshTexts();
    }
    // The base class gets every change event, the language change included, after the window's own
    // texts are renewed.
    QMainWindow::changeEvent(e);
}

