// The Stand: opening a clip with its engine and workers, its sound format and
// sound reads, closing.
#include "app/preview/stand/stand.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app/preview/clip_file.h"
#include "app/preview/stand/stand_pace.h"
#include "core/base/vx_base.h"

namespace {

// The sound format, when the clip's own sound is PCM with a rate and a block
// size (and, for a clip played at another speed than it was captured, a
// stretch factor).
void fill_audio(StandAudioFormat *a, const ClipContext *c)
{
    *a = StandAudioFormat{};
    if (c->sound_kind != CLIP_SOUND_LIRVO || c->sound_rate <= 0 || c->sound_block_align <= 0)
        return;
    if (c->speed_changed && !(c->audio_stretch > 0))
        return;
    a->present = 1;
    a->sampleRate = c->sound_rate;
    a->channels = c->sound_channels;
    a->bitsPerSample = c->sound_bits;
    a->format = c->sound_format;
    a->blockAlign = c->sound_block_align;
    a->frames = c->sound_frames;
    a->startOffset = c->sync_source != CLIP_SYNC_NONE ? -c->sound_offset : 0;
}

}  // namespace

Stand *stand_open(const char *path, char *err, int errlen)
{
    vx_err(err, errlen, "%s", "");
    char text[512] = "";
    Stand *s = (Stand *)calloc(1, sizeof *s);
    if (!s) {
        vx_err(err, errlen, "out of memory");
        return nullptr;
    }
    s->fd = preview_open_clip_file(path);
    if (s->fd < 0) {
        vx_err(text, sizeof text, "cannot open the file");
        goto fail;
    }
    s->clipPath = strdup(path);
    if (!s->clipPath) {
        vx_err(text, sizeof text, "out of memory");
        goto fail;
    }
    s->engine = stand_engine_open(s->fd, nullptr, text, sizeof text);
    close(s->fd);
    s->fd = -1;
    if (!s->engine) {
        if (!text[0])
            vx_err(text, sizeof text, "out of memory");
        goto fail;
    }
    if (!s->engine->isLirvo) {
        vx_err(text, sizeof text, "not .lirvo");
        goto fail;
    }
    if (stand_plan_threads(s->engine, nullptr) != 0) {
        vx_err(text, sizeof text, "reader threads not started");
        goto fail;
    }
    {
        std::lock_guard<std::mutex> lock(s->engine->clipLock);
        fill_audio(&s->audio, &s->engine->clip);
    }
    return s;
fail:
    vx_err(err, errlen, "%s", text);
    stand_close(s);
    return nullptr;
}

void stand_close(Stand *s)
{
    if (!s)
        return;
    s->closing = 1;
    if (s->engine) {
        // The GPU side's hook goes with it (none is installed before it exists).
        if (s->gpu)
            stand_display_hook_remove(s->engine, s->gpu);
        stand_stop_workers(s->engine);
        stand_engine_free(s->engine);
    }
    if (s->fd >= 0)
        close(s->fd);
    free(s->clipPath);
    free(s);
}

const StandAudioFormat *stand_audio_format(Stand *s)
{
    return &s->audio;
}

int64_t stand_read_audio(Stand *s, int64_t firstSampleFrame, int64_t count, void *out)
{
    return clip_read_audio(&s->engine->clip, firstSampleFrame, count, out);
}
