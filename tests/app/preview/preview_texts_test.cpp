// lupdate finds every text of the time ruler and the look panel in their
// translation contexts.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace {

// The source texts lupdate lists for context, from the given sources.
QStringList lupdateTexts(const QStringList &sources, const QString &context)
{
    QTemporaryDir dir;
    const QString ts = dir.filePath("texts.ts");
    QProcess p;
    // Merging stderr into stdout lets the failure messages below show lupdate's errors too, since
    // readAll reads just the current channel.
    p.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args;
    for (const QString &s : sources)
        args << QStringLiteral(APP_SOURCE_DIR "/preview/") + s;
    // The sources go before -ts, because lupdate takes the names after it as the files to write.
    p.start(QStringLiteral(LUPDATE_PROGRAM), args << "-silent" << "-locations" << "none" << "-ts" << ts);
    // The limit is 120000 ms, two minutes. EXPECT is used because ASSERT needs a function that
    // returns void, so after a failure the code still runs on.
    EXPECT_TRUE(p.waitForFinished(120000)) << p.readAll().toStdString();
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    QFile f(ts);
    // An empty list makes expectAll report each expected text as missing.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    QXmlStreamReader xml(&f);
    QString name;
    // A context's name element comes before its messages, so name holds the current context until
    // the next one starts. Malformed XML also ends the loop, with the texts found so far.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"name")
            name = xml.readElementText();
        else if (xml.name() == u"source" && name == context)
            out << xml.readElementText();
    }
    return out;
}

// Checks one way only: extra texts in found pass. Whole strings are compared, so "Preset name"
// does not stand in for "Preset".
void expectAll(const QStringList &found, const QStringList &expected)
{
    for (const QString &e : expected)
        EXPECT_TRUE(found.contains(e)) << "missing: " << e.toStdString();
}

}  // namespace

TEST(time_ruler_texts, Lupdate)
{
    expectAll(lupdateTexts({"time_ruler.cpp", "time_ruler.h"}, "TimeRuler"),
              {"Damaged frame %1", "Damaged frame %1 (%2 of %3 slices)", "Dropped frames: %1", "Dropped frame",
               "Frame status: green is OK, orange is damaged, red is dropped, grey is not checked"});
}

TEST(look_panel_texts, Lupdate)
{
    // Literals are read as UTF-8 and must match the source exactly, including "…", "«%1»" and line
    // breaks; %1 stays unfilled.
    expectAll(lupdateTexts({"look_panel.cpp", "look_panel.h"}, "LookPanel"),
              {"Preset", "Vignetting correction", "White balance", "Lens distortion correction", "Noise reduction",
               "Exposure", "Curve", "Save as preset…", "Delete", "Reset look", "Apply to all clips",
               "Hot pixel correction", "Gyro stabilization", "LUT", "Choose .cube…", "As shot",
               "Temperature and tint", "100 % is the normal strength", "—", "off (output in the selected curve)",
               "LUT (*.cube)", "Save preset", "Preset name", "Not saved: %1", "Delete preset «%1»?",
               "preset «%1»", "The LUT file of %1 is not found:\n%2",
               "The LUT file of %1 has changed since the look was saved:\n%2", "Use the new file",
               "Turn LUT off"});
}
