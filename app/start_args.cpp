// The command line of vxconv_app.
#include "app/start_args.h"

#include <QFile>

namespace {

// Turns the process's raw arguments into a StartArgs. decodedArguments makes text of the bytes;
// parseStartArgs then takes the option pairs out of a working copy and matches what is left
// against kModes. startModeSwitch reads the same table the other way, from mode to switch, so a
// new self-test mode needs its row there for both directions.
struct ModeRow {
    const char *name;
    StartMode mode;
    int minArgs;  // counted with the switch
};

// Tested in this order; a switch needs at least minArgs arguments, itself included.
const ModeRow kModes[] = {
    {"--autotest-texts", StartMode::Texts, 2},
    {"--autotest-i18n", StartMode::I18n, 3},
    {"--autotest-batch", StartMode::Batch, 4},
    {"--autotest-look", StartMode::Look, 6},
    {"--autotest-play", StartMode::Play, 4},
    {"--autotest-drop", StartMode::Drop, 4},
    {"--autotest-guide", StartMode::Guide, 2},
    {"--autotest-sizes", StartMode::Sizes, 4},
    {"--autotest-scancancel", StartMode::ScanCancel, 3},
    {"--autotest-remove", StartMode::Remove, 6},
    {"--autotest-view", StartMode::View, 6},
    {"--autotest", StartMode::Convert, 4},
};

// Takes the first exact "name" and the argument after it out of the list;
// a name with nothing after it stays.
QString takeOption(QStringList &args, const QString &name)
{
    // {"--lang", "de", "a"} gives "de" and leaves {"a"}. The value is taken whatever it looks
    // like, and a second pair of the same name stays in the list.
    const qsizetype i = args.indexOf(name);
    if (i < 0 || i + 1 >= args.size())
        return QString();
    const QString value = args.at(i + 1);
    args.remove(i, 2);
    return value;
}

qint64 number64(const QString &text)
{
    bool ok = false;
    // Text with trailing letters ("12x") or out of range also clears ok and so counts as 0.
    const qint64 v = text.toLongLong(&ok, 10);
    return ok ? v : 0;
}

int number32(const QString &text)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

}  // namespace

QStringList decodedArguments(int argc, const char *const *argv, QStringList *lost)
{
    QStringList out;
    for (int i = 1; i < argc; i++) {
        const QByteArray raw(argv[i]);
        const QString text = QFile::decodeName(raw);
        // The round trip finds undecodable bytes: FF becomes U+FFFD, which encodes as EF BF BD and
        // no longer equals the input.
        if (QFile::encodeName(text) == raw) {
            out << text;
            continue;
        }
        QString shown;
        for (const char c : raw) {
            const uchar b = uchar(c);
            // The backslash is escaped too (\x5c), so that a literal "\x41" in a name cannot be
            // taken for an escaped byte.
            shown += b >= 0x20 && b < 0x7f && b != '\\' ? QString(QLatin1Char(c))
                                                       : QStringLiteral("\\x%1").arg(uint(b), 2, 16, QLatin1Char('0'));
        }
        if (lost)
            *lost << shown;
    }
    return out;
}

StartArgs parseStartArgs(const QStringList &arguments, bool multiSet)
{
    StartArgs a;
    a.args = arguments;
    // Renamed before the test below, so that both spellings turn test mode on.
    for (QString &arg : a.args)
        if (arg == QLatin1String("--stand-shot"))
            arg = QStringLiteral("--shot");
    // Looks at every position and only at the prefix, so test mode can be on although no row of
    // kModes matches later.
    for (const QString &arg : a.args)
        if (arg.startsWith(QLatin1String("--autotest")) || arg == QLatin1String("--shot"))
            a.testMode = true;
    a.singleInstance = !a.testMode && !multiSet;

    QStringList rest = a.args;
    // The order of these steps matters: "--lang --log-verbose" makes "--log-verbose" the language,
    // while "--relang --log-verbose x" yields "x", as the flag is gone by then.
    a.lang = takeOption(rest, QStringLiteral("--lang"));
    rest.removeAll(QStringLiteral("--log-verbose"));
    a.relang = takeOption(rest, QStringLiteral("--relang"));
    a.shot = takeOption(rest, QStringLiteral("--shot"));
    a.shotLut = takeOption(rest, QStringLiteral("--shot-lut"));
    a.rest = rest;

    if (!a.shot.isEmpty()) {
        a.mode = StartMode::Shot;
        a.modeArgs = rest;
        return a;
    }
    if (rest.isEmpty())
        return a;
    for (const ModeRow &row : kModes) {
        // The switch counts only as the first remaining argument. minArgs also guards the at()
        // calls below: Look needs 6, which leaves 5 in modeArgs.
        if (rest.first() != QLatin1String(row.name) || rest.size() < row.minArgs)
            continue;
        a.mode = row.mode;
        a.modeArgs = rest.mid(1);
        switch (row.mode) {
        case StartMode::Look:
        case StartMode::View:
            a.number = number64(a.modeArgs.at(1));
            break;
        case StartMode::ScanCancel:
            a.number = number32(a.modeArgs.at(1));
            break;
        case StartMode::Play: {
            bool ok = false;
            a.seconds = a.modeArgs.at(1).toDouble(&ok);
            // An overflow such as 1e999 comes back as infinity with ok false, hence the explicit
            // 0.
            if (!ok)
                a.seconds = 0;
            break;
        }
        case StartMode::Convert:
            // The time is optional: "--autotest clip out log 500" leaves four modeArgs and gives
            // 500, without the last one 0.
            a.number = a.modeArgs.size() >= 4 ? number32(a.modeArgs.at(3)) : 0;
            break;
        default:
            break;
        }
        return a;
    }
    a.mode = StartMode::Paths;
    a.modeArgs = rest;
    return a;
}

QString startModeSwitch(StartMode mode)
{
    for (const ModeRow &row : kModes)
        if (row.mode == mode)
            return QLatin1String(row.name);
    return QString();
}
