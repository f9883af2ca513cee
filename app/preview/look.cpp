// Look values, look files and presets. JSON goes through QJsonDocument and
// numbers through QString::number, so nothing here follows the locale.
#include "app/preview/look.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cmath>

#include "core/develop/cube_lut.h"
#include "core/develop/curves.h"

namespace {

// Look files are small; anything bigger is not one.
constexpr qint64 kLookFileMax = 1 << 20;
// Hashing reads this much at a time.
constexpr qint64 kHashPiece = 1 << 20;

// Run for its side effect during static initialisation: it registers the type under its name,
// which queued signals carrying a Look may need. The constant itself is not read.
[[maybe_unused]] const int kLookTypeId = qRegisterMetaType<Look>("Look");

// Opens a path for reading without blocking on a FIFO or a device, and
// accepts only regular files. -1 with the reason in *why.
int openRegular(const QString &path, qint64 *size, QString *why)
{
    const QByteArray native = QFile::encodeName(path);
    // With O_NONBLOCK, opening a FIFO that has no writer returns at once instead of hanging the
    // caller. O_NOCTTY keeps a terminal device from becoming the controlling terminal.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *why = qt_error_string(errno);
        return -1;
    }
    // The check is made on the open descriptor, not on the path, so the file that was tested is
    // the file that gets read, even if the path is replaced in between.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = QStringLiteral("not a regular file");
        return -1;
    }
    *size = st.st_size;
    // From here the caller owns the descriptor and has to close it. The size is the one at open
    // time, and the file may still grow.
    return fd;
}

// Reads up to max bytes; false on a read error.
bool readUpTo(int fd, qint64 max, QByteArray *out)
{
    out->clear();
    char buf[64 * 1024];
    while (out->size() < max) {
        // Each read asks for no more than is still allowed. With max at 1 MiB + 1 and full reads,
        // that is 16 pieces of 64 KiB and then a single byte.
        const qint64 want = qMin<qint64>((qint64)sizeof buf, max - out->size());
        const ssize_t n = ::read(fd, buf, (size_t)want);
        // A signal interrupted the call before any data came, so this is no failure and the read
        // is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // End of file before max still counts as success; the caller sees it from the shorter
        // result.
        if (n == 0)
            break;
        out->append(buf, (qsizetype)n);
    }
    return true;
}

// An integer key: missing, not a number, not integral or not finite give the
// default; otherwise clamped to lo..hi.
int readInt(const QJsonObject &o, const char *key, int def, int lo, int hi)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return def;
    // The range tests run on the double, so a huge number such as 1e300 is clamped before the
    // cast, which would be undefined for a value outside int. For warp (0..100), 400 gives 100, -3
    // gives 0 and 7.5 gives the default 100.
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::floor(d))
        return def;
    if (d < lo)
        return lo;
    if (d > hi)
        return hi;
    return (int)d;
}

}  // namespace

// A field added to Look has to be added here as well as in toJson and lookFromJson, or a change to
// it goes unnoticed or is lost on saving.
bool Look::operator==(const Look &o) const
{
    // Written as a negated "less than", so a NaN exposure makes two looks unequal instead of
    // slipping through.
    if (!(std::fabs(ev - o.ev) < 1e-9) || wbKelvin != o.wbKelvin)
        return false;
    if (wbKelvin && (temp != o.temp || tint != o.tint))
        return false;
    return warp == o.warp && vignette == o.vignette && nr == o.nr && hot == o.hot && stab == o.stab &&
           curve == o.curve && lutPath == o.lutPath;
}

// Counterpart of lookFromJson: whatever is left out here must be what that function assumes for a
// missing key.
QJsonObject Look::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("version"), 1);
    o.insert(QStringLiteral("ev"), ev);
    QJsonObject wb;
    wb.insert(QStringLiteral("mode"), wbKelvin ? QStringLiteral("kelvin") : QStringLiteral("asshot"));
    // Written for "asshot" too, so the numbers come back when the user returns to kelvin after a
    // reload.
    wb.insert(QStringLiteral("temp"), temp);
    wb.insert(QStringLiteral("tint"), tint);
    o.insert(QStringLiteral("wb"), wb);
    o.insert(QStringLiteral("warp"), warp);
    o.insert(QStringLiteral("vignette"), vignette);
    // nr, hot and stab appear only when on; a missing key reads back as 0 or false.
    if (nr > 0)
        o.insert(QStringLiteral("nr"), nr);
    if (hot)
        o.insert(QStringLiteral("hot"), true);
    if (stab)
        o.insert(QStringLiteral("stab"), true);
    o.insert(QStringLiteral("curve"), QString::fromLatin1(curve_option_name(curve)));
    // The hash goes out only together with a path, so a look whose LUT is turned off loses its
    // recorded hash on saving.
    if (!lutPath.isEmpty()) {
        QJsonObject lut;
        lut.insert(QStringLiteral("path"), lutPath);
        lut.insert(QStringLiteral("sha256"), lutSha256);
        o.insert(QStringLiteral("lut"), lut);
    }
    return o;
}

Look lookFromJson(const QJsonObject &o, bool *versionOk)
{
    Look lk;
    // The exposure is the one fractional number, so it does not pass through readInt. An ev of -9
    // becomes -4, and text in its place leaves the default 0.
    const QJsonValue ev = o.value(QLatin1String("ev"));
    if (ev.isDouble() && std::isfinite(ev.toDouble()))
        lk.ev = qBound(-4.0, ev.toDouble(), 4.0);
    // A missing or mistyped "wb" turns into an empty object, and the three reads below then yield
    // their defaults.
    const QJsonObject wb = o.value(QLatin1String("wb")).toObject();
    lk.wbKelvin = wb.value(QLatin1String("mode")).toString() == QLatin1String("kelvin");
    lk.temp = readInt(wb, "temp", 5600, 2000, 15000);
    lk.tint = readInt(wb, "tint", 0, -150, 150);
    lk.warp = readInt(o, "warp", 100, 0, 100);
    lk.vignette = readInt(o, "vignette", 100, 0, 100);
    lk.nr = readInt(o, "nr", 0, 0, 150);
    lk.hot = o.value(QLatin1String("hot")).toBool(false);
    lk.stab = o.value(QLatin1String("stab")).toBool(false);
    const QJsonValue curve = o.value(QLatin1String("curve"));
    // Curves are stored by name, not by id. An unknown name gives a negative id and falls back to
    // 3, the same default as in Look.
    const int id = curve.isString() ? curve_id_by_name(curve.toString().toUtf8().constData()) : -1;
    lk.curve = id >= 0 ? id : 3;
    const QJsonValue lut = o.value(QLatin1String("lut"));
    if (lut.isObject()) {
        lk.lutPath = lut.toObject().value(QLatin1String("path")).toString();
        lk.lutSha256 = lut.toObject().value(QLatin1String("sha256")).toString();
    }
    // The clamp to 0..1 lets later versions pass: 3 is read as 1 and accepted, while 0, 1.5, "1"
    // as text or a missing key give 0 and are refused.
    if (versionOk)
        *versionOk = readInt(o, "version", 0, 0, 1) >= 1;
    return lk;
}

bool readSmallFile(const QString &path, qint64 maxBytes, QByteArray *out)
{
    out->clear();
    if (path.isEmpty())
        return false;
    QString why;
    qint64 size = 0;
    const int fd = openRegular(path, &size, &why);
    if (fd < 0)
        return false;
    // The size from the open may be out of date, so one byte more than allowed is requested. With
    // a limit of 10, a file that has since grown to 12 yields 11 bytes and is refused instead of
    // being cut to 10 unnoticed.
    const bool ok = size <= maxBytes && readUpTo(fd, maxBytes + 1, out) && out->size() <= maxBytes;
    ::close(fd);
    if (!ok)
        out->clear();
    return ok;
}

bool readLookFile(const QString &path, Look *out, QString *error)
{
    QString why;
    qint64 size = 0;
    const int fd = openRegular(path, &size, &why);
    if (fd < 0) {
        if (error)
            *error = why;
        return false;
    }
    QByteArray data;
    bool ok = size <= kLookFileMax && readUpTo(fd, kLookFileMax + 1, &data);
    // Size is judged first, because ok is also false for an oversized file and errno then says
    // nothing about the cause. For a failed read, errno must be taken before close can change it.
    if (size > kLookFileMax || data.size() > kLookFileMax)
        why = QStringLiteral("file too large");
    else if (!ok)
        why = qt_error_string(errno);
    ::close(fd);
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &perr);
    // Catches both broken JSON, which gives a null document, and valid JSON whose top level is an
    // array; only the first has a parser message.
    if (!doc.isObject()) {
        if (error)
            *error = perr.error != QJsonParseError::NoError ? perr.errorString()
                                                            : QStringLiteral("the file holds no JSON object");
        return false;
    }
    bool versionOk = false;
    *out = lookFromJson(doc.object(), &versionOk);
    if (!versionOk && error)
        *error = QStringLiteral("version");
    return versionOk;
}

bool Look::save(const QString &path, QString *error) const
{
    // The method is const, so the fresh hash goes into a copy and this look keeps its old one. If
    // the LUT cannot be hashed now, the earlier hash is written unchanged.
    Look copy = *this;
    if (!copy.lutPath.isEmpty()) {
        const QString hash = lutFileSha256(copy.lutPath);
        if (!hash.isEmpty())
            copy.lutSha256 = hash;
    }
    // QSaveFile writes to a temporary file and puts it in place at commit, so each failure before
    // that leaves an existing look file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    // Unbuffered, so that a short write (a full disk) shows here: the
    // buffered road loses the rest at the commit and still reports success.
    const QByteArray text = QJsonDocument(copy.toJson()).toJson(QJsonDocument::Indented);
    if (f.write(text) != text.size()) {
        // A short write need not set an error, hence the text of our own.
        if (error)
            *error = f.error() != QFileDevice::NoError ? f.errorString()
                                                       : QStringLiteral("the file could not be written whole");
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

// The clip's extension stays in the name, so a.mov and a.mp4 in one folder get separate look
// files: a.mov.look.json and a.mp4.look.json.
QString lookSidecarPath(const QString &clipPath)
{
    return clipPath + QStringLiteral(".look.json");
}

namespace {

// SHA-256 of the rest of an open file, read in pieces; empty on a read error.
// Closes fd.
QString hashAndClose(int fd)
{
    // An empty file still gives 64 digits, so an empty result stands for failure alone.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece;
    bool ok = true;
    for (;;) {
        if (!readUpTo(fd, kHashPiece, &piece)) {
            ok = false;
            break;
        }
        if (piece.isEmpty())
            break;
        hash.addData(piece);
        // readUpTo comes back short only at the end of the file. A file of exactly 1 MiB fills the
        // first piece and ends on the empty second one.
        if (piece.size() < kHashPiece)
            break;
    }
    ::close(fd);
    return ok ? QString::fromLatin1(hash.result().toHex()) : QString();
}

}  // namespace

QString fileSha256(const QString &path)
{
    QString why;
    qint64 size = 0;
    const int fd = openRegular(path, &size, &why);
    return fd < 0 ? QString() : hashAndClose(fd);
}

QString lutFileSha256(const QString &path)
{
    QString why;
    qint64 size = 0;
    const int fd = openRegular(path, &size, &why);
    if (fd < 0)
        return QString();
    // Neither the preview nor the converter loads a bigger file, so it is no
    // usable LUT, and reading it whole would hold the caller (the GUI) up
    // for as long as the file is big.
    if ((quint64)size > LUT_FILE_BYTES_MAX) {
        ::close(fd);
        return QString();
    }
    return hashAndClose(fd);
}

// Hashes the LUT file anew on each call, so the answer holds for this moment and costs a read of
// the whole file.
int Look::lutState() const
{
    if (lutPath.isEmpty())
        return 0;
    const QString hash = lutFileSha256(lutPath);
    if (hash.isEmpty())
        return 2;
    // Without a recorded hash there is nothing to compare, so a readable LUT counts as usable.
    if (lutSha256.isEmpty() || lutSha256.compare(hash, Qt::CaseInsensitive) == 0)
        return 1;
    return 3;
}

QStringList Look::toArgs() const
{
    QStringList a;
    // Two decimals, always with a point: 0.5 becomes "0.50", and a finer exposure such as 0.333 is
    // passed as "0.33".
    a << QStringLiteral("--ev") << QString::number(ev, 'f', 2);
    a << QStringLiteral("--wb")
      << (wbKelvin ? QStringLiteral("%1,%2").arg(QString::number(temp), QString::number(tint))
                   : QStringLiteral("asshot"));
    a << QStringLiteral("--warp") << QString::number(warp);
    a << QStringLiteral("--vignette") << QString::number(vignette);
    // Options that are off are left out entirely; no "off" is passed.
    if (nr > 0)
        a << QStringLiteral("--nr") << QString::number(nr);
    if (hot)
        a << QStringLiteral("--hot") << QStringLiteral("on");
    if (stab)
        a << QStringLiteral("--stab") << QStringLiteral("on");
    a << QStringLiteral("--curve") << QString::fromLatin1(curve_option_name(curve));
    if (!lutPath.isEmpty())
        a << QStringLiteral("--lut") << QDir::toNativeSeparators(lutPath);
    return a;
}

QString Look::curveName() const
{
    return QString::fromUtf8(curve_short_name(curve));
}

// A variable that is set but empty counts as not set.
QString presetsDir()
{
    const QString profile = qEnvironmentVariable("VXCONV_PROFILE_DIR");
    const QString base =
        !profile.isEmpty() ? profile : QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return base + QStringLiteral("/presets");
}

QString presetFileName(const QString &name)
{
    static const QString kReplaced = QStringLiteral("\\/:*?\"<>|");
    QString clean = name.trimmed();
    bool own = false;  // a character the user typed survives
    for (QChar &c : clean) {
        if (kReplaced.contains(c))
            c = QLatin1Char('_');
        else if (!c.isSpace())
            own = true;
    }
    return own ? clean + QStringLiteral(".json") : QString();
}

QString presetPath(const QString &name)
{
    const QString file = presetFileName(name);
    return file.isEmpty() ? QString() : presetsDir() + QLatin1Char('/') + file;
}

QFileInfoList presetFiles()
{
    // A name the user typed may start with a dot; its file is still a preset.
    return QDir(presetsDir()).entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden, QDir::Name);
}

QStringList presetNames()
{
    QStringList names;
    // Only the last suffix is cut, so "a.b.json" is listed as "a.b".
    for (const QFileInfo &fi : presetFiles())
        names << fi.completeBaseName();
    return names;
}

bool savePreset(const Look &look, const QString &name, QString *error)
{
    // The result is not checked: if the folder cannot be made, the save below fails and supplies
    // the error text.
    QDir().mkpath(presetsDir());
    return look.save(presetPath(name), error);
}
