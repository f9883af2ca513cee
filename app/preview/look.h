// A clip's look: the development choices a user makes for one clip
// (exposure, white balance, lens and vignetting correction, noise reduction,
// hot pixels, stabilisation, output curve and an optional .cube LUT). A plain
// value: the look panel edits it, the preview applies it, the main window
// keeps one per queued clip, stores it beside the clip as a look file and
// turns it into the converter's arguments. Presets are look files of the same
// format in the presets folder.
#pragma once
#include <QFileInfo>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

struct Look {
    double ev = 0;           // exposure in EV, -4..4
    bool wbKelvin = false;   // false: white balance as shot; true: temp and tint
    int temp = 5600;         // kelvin, 2000..15000
    int tint = 0;            // -150..150
    int warp = 100;          // lens distortion correction in %, 0..100
    int vignette = 100;      // vignetting correction in %, 0..100
    int nr = 0;              // noise reduction in %, 0 = off, up to 150
    bool hot = false;        // hot-pixel correction
    bool stab = false;       // gyro stabilisation
    int curve = 3;           // output curve id; 3 is rec709
    QString lutPath;         // .cube LUT in native separators; empty = none
    QString lutSha256;       // the LUT's SHA-256 when saved; empty = not recorded

    // ev closer than 1e-9, temp and tint only while wbKelvin, the LUT path
    // character for character; the recorded hash is not compared.
    bool operator==(const Look &o) const;
    bool operator!=(const Look &o) const { return !(*this == o); }

    // The look file object (version 1).
    QJsonObject toJson() const;
    // Writes the look to path through QSaveFile. When the LUT can be hashed
    // now, the written copy records the LUT's current hash. False with the
    // save file's error text (error may be null).
    bool save(const QString &path, QString *error) const;
    // 0 no LUT; 1 usable (no hash stored, or the stored one matches, letter
    // case aside); 2 the LUT is missing, cannot be read or is too large to be
    // a LUT; 3 the LUT changed.
    int lutState() const;
    // The converter arguments of the look, in the converter's order.
    QStringList toArgs() const;
    // The curve's short display name.
    QString curveName() const;
};
Q_DECLARE_METATYPE(Look)

// Reads a look file object: defaults first, every key clamped to its range.
// *versionOk (when given) tells whether "version" is an integer of 1 or more.
Look lookFromJson(const QJsonObject &o, bool *versionOk = nullptr);
// Reads a look file (a regular file of at most 1 MiB, opened without
// blocking). *out receives the look whenever the file is a JSON object; the
// result is false with an error text for an unreadable or malformed file
// and, with "version", for a file without an accepted version.
bool readLookFile(const QString &path, Look *out, QString *error);
// Reads the whole regular file at path into *out when it holds at most
// maxBytes; false for anything else (missing, a FIFO or device, too large),
// never waiting for a writer.
bool readSmallFile(const QString &path, qint64 maxBytes, QByteArray *out);
// The clip's own look file: the clip path with ".look.json" appended.
QString lookSidecarPath(const QString &clipPath);
// SHA-256 of a regular file as 64 lower-case hex digits, read in pieces;
// empty when it is not a regular file or cannot be read.
QString fileSha256(const QString &path);
// The hash a look records for its LUT: fileSha256, but empty, without reading
// the file, when it is larger than any .cube file the preview and the
// converter load (LUT_FILE_BYTES_MAX).
QString lutFileSha256(const QString &path);

// The presets folder: $VXCONV_PROFILE_DIR/presets, or "presets" in the
// application's per-user configuration folder.
QString presetsDir();
// The preset's file name: the name trimmed, with \ / : * ? " < > | replaced
// by '_', and ".json"; empty when nothing but those characters and blanks
// was typed.
QString presetFileName(const QString &name);
// presetsDir() joined with presetFileName(name); empty for an empty file name.
QString presetPath(const QString &name);
// The presets: every *.json file of the folder (hidden ones too), by name.
QFileInfoList presetFiles();
// The preset names: the complete base names of the folder's *.json files.
QStringList presetNames();
// Saves a look as the named preset, making the folder first. False with the
// save file's error text.
bool savePreset(const Look &look, const QString &name, QString *error);
