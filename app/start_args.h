// The command line of vxconv_app as start-up reads it: renames, the switches
// that turn the single window off, the option pairs it takes out, and the mode
// the rest selects. A pure function of the arguments, so any thread.
#pragma once

#include <QString>
#include <QStringList>

enum class StartMode {
    Window,      // nothing left: the empty window
    Paths,       // the rest are clips and folders to queue
    Shot,        // "--shot NAME": a screenshot page
    Convert,     // "--autotest clip outdir log [ms]"
    Texts,       // "--autotest-texts file [clips...]"
    I18n,        // "--autotest-i18n prefix report [clips...]"
    Batch,       // "--autotest-batch spec report [clips...]"
    Look,        // "--autotest-look clip frame look base report"
    Play,        // "--autotest-play clip seconds report"
    Drop,        // "--autotest-drop image report clips..."
    Guide,       // "--autotest-guide folder [clips...]"
    Sizes,       // "--autotest-sizes clip prefix report"
    ScanCancel,  // "--autotest-scancancel clip ms"
    Remove,      // "--autotest-remove outdir report clip clip clip..."
    View,        // "--autotest-view clip frame dump image report"
};

struct StartArgs {
    // The arguments without the program path, "--stand-shot" renamed to
    // "--shot": what a second start hands to the first instance.
    QStringList args;
    bool testMode = false;        // an argument begins with "--autotest" or is "--shot"
    bool singleInstance = false;  // neither test mode nor VXCONV_MULTI
    QString lang;                 // the value after "--lang" (empty: the stored language)
    QString relang;               // the value after "--relang" (the text-fit mode's second language)
    QString shot;                 // the value after "--shot"
    QString shotLut;              // the value after "--shot-lut"
    // What is left once the option pairs and "--log-verbose" came out.
    QStringList rest;
    StartMode mode = StartMode::Window;
    // Paths: the paths. Shot: the clips. A self-test mode: the arguments after
    // its switch (a1, a2, ...), numbers still as text.
    QStringList modeArgs;
    qint64 number = 0;    // Look, View: the frame (a2); ScanCancel: ms (a2); Convert: ms (a4, else 0)
    double seconds = 0;   // Play: a2
};

// The arguments after the program path as text. Names are read as UTF-8,
// and bytes that are no UTF-8 text come back as U+FFFD, which spells
// another file (or none): such an argument is left out, and its bytes, with
// every byte that is no printable ASCII written as \xHH, go to *lost.
QStringList decodedArguments(int argc, const char *const *argv, QStringList *lost);

// Reads the arguments (without the program path); multiSet tells whether
// VXCONV_MULTI is set. A switch with fewer arguments than it needs selects no
// mode, and everything goes to the queue; unparsable numbers count as 0.
StartArgs parseStartArgs(const QStringList &arguments, bool multiSet);

// The switch that selects a self-test mode ("--autotest-look", ...); empty for
// Window, Paths and Shot.
QString startModeSwitch(StartMode mode);
