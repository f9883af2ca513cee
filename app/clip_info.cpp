// A queue clip's facts; see clip_info.h.
#include "app/clip_info.h"

#include <QFileInfo>

#include "app/preview/probe_session.h"

namespace {

// A fixed text field of the probe, cut at its first NUL.
QString fieldText(const char *text, size_t cap)
{
    size_t n = 0;
    // The cap is tested before the byte is read, so a field filled to its end without a NUL is
    // never read past.
    while (n < cap && text[n])
        n++;
    return QString::fromUtf8(text, qsizetype(n));
}

}  // namespace

ClipInfo ClipInfo::fromPath(const QString &path)
{
    ClipInfo c;
    c.path = path;
    c.name = QFileInfo(path).completeBaseName();
    char err[512] = {};
    ProbeSession *probe = probe_open(path.toUtf8().constData(), err, int(sizeof err));
    if (!probe) {
        c.error = fieldText(err, sizeof err);
        // A failed open must leave some text in error, since an empty one means the clip could be
        // read.
        if (c.error.isEmpty())
            c.error = tr("Not a readable .lirvo clip");
        return c;
    }
    const ProbeInfo *info = probe_info(probe);
    c.width = info->source_width;
    c.height = info->source_height;
    // A negative depth becomes 0 here; cast directly it would wrap to a huge unsigned number.
    c.bits = quint32(qMax(0, info->bits));
    c.fps = info->fps;
    c.captureFps = info->capture_fps;
    c.duration = info->duration;
    c.slots = info->slots;
    c.frames = info->frames;
    c.level = fieldText(info->level, sizeof info->level);
    c.timing = fieldText(info->timing_name, sizeof info->timing_name);
    c.hasSound = info->sound_offered != 0;
    c.soundRate = info->sound_rate;
    c.soundChannels = info->sound_channels;
    c.soundBits = info->sound_bits;
    // The order matters: estimateBytes picks full size, 2160p and 1080p by position.
    for (const auto &size : info->out_size)
        c.sizes.append(QSize(int(size[0]), int(size[1])));
    c.fileSize = QFileInfo(path).size();
    probe_close(probe);
    // The clip opened but has no frames: the facts read above stay filled in, and readable() is
    // false.
    if (c.slots < 1)
        c.error = tr("Not a readable .lirvo clip");
    return c;
}
