// The .lirvo frame source: frames decoded to 16-bit samples, slices that fail
// their checks repaired from the latest frame read clean, which the source
// keeps decoded (lazily) for that purpose.
#include <algorithm>
#include <cstdlib>

#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/source/frame_source_internal.h"

const FrameSourceOps FSRC_LIRVO_OPS = {
    fsrc_lirvo_frame_count, fsrc_lirvo_frame_rate, fsrc_lirvo_first_dng,
    fsrc_lirvo_read_frame,  fsrc_lirvo_last_error, fsrc_lirvo_destroy,
};

static LirvoSource *state(FrameSource *src)
{
    return (LirvoSource *)src->self;
}

// Leading frames the clip open tries for its first whole frame; the
// description is looked for among the same frames.
constexpr int DESCRIPTION_TRIES = 8;

// The source's description: the clip's first whole frame when a file of the
// clip's size could hold it, else the first later leading frame that loads
// whole and that it could hold (a head may claim a frame of gigabytes in a
// clip of kilobytes, and readers and editors size their frames by this
// description). 0, or -1 with the first frame's failure in s->error when no
// leading frame is such a frame.
static int find_description(LirvoSource *s)
{
    ClipContext *clip = &s->clip;
    LirvoReader *r = clip->lirvo;
    const LirvoFrame *first = clip->first_frame;
    if (lirvo_frame_fits_file(r, first))
        return 0;
    vx_err(s->error, sizeof s->error, "frame %d: a %ux%u frame takes at least %llu bytes, the file holds %llu",
           first->frame_index, first->width, first->height,
           (unsigned long long)lirvo_frame_least_payload(first), (unsigned long long)r->file_size);
    const int tries = std::min(clip->frame_count, lirvo_first_frame_tries(DESCRIPTION_TRIES));
    for (int i = first->frame_index + 1; i < tries; i++) {
        LirvoFrame *f = &s->described;
        if (lirvo_frame_load(r, i, &clip->raw_tables, f) == 0 && f->decodable && f->tags_built &&
            lirvo_frame_fits_file(r, f)) {
            s->described_ok = 1;
            s->error[0] = 0;
            return 0;
        }
        lirvo_frame_free(f);
    }
    return -1;
}

int fsrc_lirvo_create(FrameSource **out, int fd, char *err, int errlen)
{
    *out = nullptr;
    LirvoSource *s = (LirvoSource *)calloc(1, sizeof(LirvoSource));
    const char *msg = nullptr;
    if (!s) {
        vx_err(err, errlen, "out of memory");
        return -1;
    }
    if (clip_open_nocache(&s->clip, fd, CLIP_OPEN_LIRVO | CLIP_OPEN_NO_WARP_SCAN) != 0) {
        msg = s->clip.error;
        goto fail;
    }
    if (s->clip.container != CLIP_CONTAINER_LIRVO) {
        msg = "not .lirvo";
        goto fail;
    }
    if (!s->clip.first_dng_ok || !s->clip.first_frame || s->clip.frame_count <= 0) {
        msg = s->clip.error[0] ? s->clip.error : "no frames in the recording";
        goto fail;
    }
    if (find_description(s) != 0) {
        msg = s->error;
        goto fail;
    }
    s->ref_index = -1;
    s->ref_held = -1;
    s->base.ops = &FSRC_LIRVO_OPS;
    s->base.self = s;
    *out = &s->base;
    return 0;

fail:
    vx_err(err, errlen, "%s", msg);
    lirvo_frame_free(&s->described);
    clip_close(&s->clip);
    free(s);
    return -1;
}

int fsrc_lirvo_frame_count(FrameSource *src)
{
    return state(src)->clip.frame_count;
}

double fsrc_lirvo_frame_rate(FrameSource *src)
{
    return state(src)->clip.fps;
}

const DngInfo *fsrc_lirvo_first_dng(FrameSource *src)
{
    LirvoSource *s = state(src);
    if (s->described_ok)
        return &s->described.dng;
    return s->clip.first_dng_ok ? &s->clip.first_dng : nullptr;
}

const char *fsrc_lirvo_last_error(FrameSource *src)
{
    return state(src)->error;
}

void fsrc_lirvo_destroy(FrameSource *src)
{
    if (!src)
        return;
    LirvoSource *s = state(src);
    lirvo_decoded_free(&s->ref);
    lirvo_frame_free(&s->described);
    clip_close(&s->clip);
    free(s);
}

void fsrc_lirvo_frame_release(void *attachment)
{
    DecodedFrame *d = (DecodedFrame *)attachment;
    lirvo_decoded_free(d);
    free(d);
}

int fsrc_frame_bad_slices(const SourceFrame *frame)
{
    if (!frame || !frame->attachment || frame->release != fsrc_lirvo_frame_release)
        return -1;
    return ((const DecodedFrame *)frame->attachment)->bad_slices;
}

// Decodes frame index into d (with the reference's samples when ref is
// given): 0, or -1 with the read's message set.
static int decode_or_fail(LirvoSource *s, int index, const DecodedFrame *ref, DecodedFrame *d)
{
    const int rc =
        lirvo_decode_frame(&s->clip, index, nullptr, nullptr, ref, ref ? ref->samples : nullptr, d);
    if (rc == -2)
        vx_err(s->error, sizeof s->error, "out of memory for frame %d", index);
    else if (rc != 0)
        vx_err(s->error, sizeof s->error, "frame %d: %s", index,
               d->frame_loaded && d->frame.error[0] ? d->frame.error : "cannot be read");
    return rc == 0 ? 0 : -1;
}

int fsrc_lirvo_read_frame(FrameSource *src, int index, SourceFrame *out, int /*flags*/)
{
    LirvoSource *s = state(src);
    ClipContext *clip = &s->clip;
    // Frame number checked.
    s->error[0] = 0;
    if (index < 0 || index >= clip->frame_count) {
        vx_err(s->error, sizeof s->error, "frame %d missing", index);
        return -1;
    }
    // 2. A record another kind of source attached to is handed back first.
    if (out->attachment && out->release != fsrc_lirvo_frame_release) {
        if (out->release)
            out->release(out->attachment);
        out->attachment = nullptr;
        out->release = nullptr;
    }
    if (!out->attachment) {
        DecodedFrame *d = (DecodedFrame *)calloc(1, sizeof(DecodedFrame));
        if (!d) {
            vx_err(s->error, sizeof s->error, "out of memory");
            return -1;
        }
        out->attachment = d;
        out->release = fsrc_lirvo_frame_release;
    }
    DecodedFrame *d = (DecodedFrame *)out->attachment;
    // The decode frees the arrays a shallow description of the previous read
    // points into: drop those pointers now, so that a failed read leaves none
    // dangling.
    if (!out->owns_dng)
        memset(&out->dng, 0, sizeof out->dng);
    out->samples_dng = nullptr;
    out->raw_data = nullptr;
    out->samples = nullptr;

    // 3. When the reference is already decoded, the first decode is given
    // it: a damaged frame is then repaired in one pass instead of two (the
    // decode ignores a reference of another format, and a clean frame takes
    // nothing from it).
    const bool held = s->ref_index >= 0 && s->ref_held == s->ref_index;
    if (decode_or_fail(s, index, held ? &s->ref : nullptr, d) != 0)
        return -1;
    // A frame whose slices are all bad fails.
    if (d->frame.slices > 0 && d->bad_slices >= d->frame.slices) {
        vx_err(s->error, sizeof s->error, "frame %d: all slices bad (%d)", index, d->bad_slices);
        return -1;
    }
    // Damaged slices repaired from the last clean frame when the first decode had no reference.
    const bool repaired = held && lirvo_decoded_same_format(d, &s->ref);
    if (d->bad_slices > 0 && s->ref_index >= 0 && !repaired) {
        bool usable = true;
        if (s->ref_held != s->ref_index) {
            s->ref_held = -1;
            if (lirvo_decode_frame(clip, s->ref_index, nullptr, nullptr, nullptr, nullptr,
                                   &s->ref) != 0 ||
                s->ref.bad_slices > 0)
                usable = false;
            else
                s->ref_held = s->ref_index;
        }
        // A reference of another format would be ignored by the decode, which
        // would then give the same frame once more.
        if (usable && lirvo_decoded_same_format(d, &s->ref)) {
            // The first decode of the same frame succeeded; one that now
            // fails would deliver a partly loaded frame, so the read fails.
            if (decode_or_fail(s, index, &s->ref, d) != 0)
                return -1;
        }
    }
    // A clean frame is the next reference.
    if (d->bad_slices == 0)
        s->ref_index = index;

    // The frame's place and description.
    out->index = index;
    out->time = clip_frame_time(clip, index);
    out->slot = clip_frame_pos(clip, index);
    if (out->owns_dng) {
        dng_info_free(&out->dng);
        out->owns_dng = 0;
    }
    out->dng = d->frame.dng;
    out->warp_source = out->dng.warp.planes > 0 ? index : -1;
    out->warp_known = 1;
    out->crc_status = d->frame.slice_crcs ? FSRC_CRC_EQUAL : FSRC_CRC_NONE;
    out->crc_ms = 0;
    out->samples_dng = &d->frame.dng16;
    out->raw_data = d->samples;
    out->samples = d->samples;
    return 0;
}
