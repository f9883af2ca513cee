// vxdev stab CLIP [--stab-smooth S] [--stab-zoom Z] [--stab-zoom-max M]
// [--stab-zoom-mode fixed|dynamic] [--stab-ois auto|full] [--per-frame]:
// the stabilisation set-up of a clip (options as the converter names them):
// the state's scalars and note as one JSON line; with --per-frame one line
// more per frame with its time, readout, orientation and correction. The
// clip and its timeline are closed right after the set-up, as the preview
// does, so everything printed comes from the state alone.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/json_buf.h"
#include "core/develop/stab.h"
#include "tools/vxdev/vxdev.h"

namespace {

// Reads the stabilisation options, has a StabState built for the clip and prints it as JSON lines.
// vxdev_cmd_stab offers each argument to vxdev_stab_option first and treats what that declines as
// --per-frame or the path. vxdev_stab_set_up then opens the clip, builds its timeline and fills
// the state, and gives up all but the state before it returns. The command zeroes the options and
// the state beforehand and frees the state whether or not the set-up worked.
const char k_usage[] =
    "usage: vxdev stab CLIP [--stab-smooth S] [--stab-zoom Z] [--stab-zoom-max M] [--stab-zoom-mode fixed|dynamic]"
    " [--stab-ois auto|full] [--per-frame]";

int usage()
{
    vxdev_fail("%s", k_usage);
    return 2;
}

}  // namespace

// Returns 0, or 1 after reporting the error. The state stays the caller's to free in both cases.
int vxdev_stab_set_up(const char *path, const StabOptions *o, StabState *st)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        vxdev_fail("%s: %s", path, strerror(errno));
        return 1;
    }
    int rc = 1;
    ClipContext clip;
    Timeline tl;
    // timeline_free runs below even if clip_open fails and timeline_build is never reached, so the
    // struct must not hold garbage.
    memset(&tl, 0, sizeof tl);
    char err[256];
    // Each step runs only if the one before succeeded, and each leaves its message in a different
    // place: the clip, the timeline or err.
    if (clip_open(&clip, fd, CLIP_OPEN_LIRVO, nullptr) != 0)
        vxdev_fail("%s: %s", path, clip.error);
    else if (timeline_build(&tl, &clip, 0) != 0)
        vxdev_fail("%s: %s", path, tl.error);
    else if (stab_setup(st, &clip, &tl, o, err, sizeof err) != 0)
        vxdev_fail("%s: %s", path, err);
    else
        rc = 0;
    // Undone in reverse order of the set-up, with the descriptor last because the clip was opened
    // on it.
    timeline_free(&tl);
    clip_close(&clip);
    close(fd);
    return rc;
}

// Returns 1 if the option was taken, 0 if the argument is none of these options, and -1 if its
// value is missing or bad. When taken, *i is left on the value, so the caller's own increment
// moves on: an option at index 3 leaves 4 and the loop goes on at 5.
int vxdev_stab_option(int argc, char **argv, int *i, StabOptions *o)
{
    const char *a = argv[*i];
    const char *v = *i + 1 < argc ? argv[*i + 1] : nullptr;
    double *number = !strcmp(a, "--stab-smooth")     ? &o->smooth_sec
                     : !strcmp(a, "--stab-zoom")     ? &o->zoom
                     : !strcmp(a, "--stab-zoom-max") ? &o->zoom_max
                                                     : nullptr;
    const bool mode = !strcmp(a, "--stab-zoom-mode"), ois = !strcmp(a, "--stab-ois");
    if (!number && !mode && !ois)
        return 0;
    // Tested only after the name is recognised; otherwise a clip path as the last argument would
    // count as an option without a value.
    if (!v)
        return -1;
    (*i)++;
    if (number)
        return vxdev_parse_double(v, number) ? 1 : -1;
    if (mode) {
        // An unknown word is refused before the field is written, since the comparison below would
        // take it for fixed.
        if (strcmp(v, "fixed") != 0 && strcmp(v, "dynamic") != 0)
            return -1;
        o->dynamic_zoom = !strcmp(v, "dynamic");
        return 1;
    }
    if (strcmp(v, "auto") != 0 && strcmp(v, "full") != 0)
        return -1;
    o->full_ois = !strcmp(v, "full");
    return 1;
}

namespace {

void print_state(const StabState &st)
{
    char note[sizeof st.note * 6 + 8], axes[64];
    json_escape_field(note, sizeof note, st.note, sizeof st.note);
    json_escape_field(axes, sizeof axes, st.axes, sizeof st.axes);
    vxdev_print("{\"frames\":%d,\"samples\":%d,\"fx\":%.17g,\"fy\":%.17g,\"cx\":%.17g,\"cy\":%.17g,\"lensW\":%d,"
                "\"lensH\":%d,\"zoom\":%.17g,\"zoomMax\":%.17g,\"dynamicZoom\":%u,\"smoothSec\":%.17g,\"axes\":\"%s\","
                "\"rollOnly\":%u,\"frameStepUs\":%.17g,\"rsFactor\":%.17g,\"adaptive\":%u,\"maxDeg\":%.17g,"
                "\"meanDeg\":%.17g,\"note\":\"%s\"}\n",
                st.frames, st.samples, st.fx, st.fy, st.cx, st.cy, st.lens_w, st.lens_h, st.zoom, st.zoom_max,
                st.dynamic_zoom, st.smooth_sec, axes, st.roll_only, st.frame_step_us, st.rs_factor, st.adaptive,
                st.max_deg, st.mean_deg, note);
}

void print_frames(const StabState &st)
{
    for (int i = 0; i < st.frames; i++) {
        const double *q = st.frame_orient[i], *c = st.corrections[i];
        vxdev_print("{\"frame\":%d,\"timeUs\":%.17g,\"readoutUs\":%.17g,\"orient\":[%.17g,%.17g,%.17g,%.17g],"
                    "\"correction\":[%.17g,%.17g,%.17g,%.17g]}\n",
                    i, st.frame_time_us[i], st.frame_readout_us[i], q[0], q[1], q[2], q[3], c[0], c[1], c[2], c[3]);
    }
}

}  // namespace

int vxdev_cmd_stab(int argc, char **argv)
{
    const char *path = nullptr;
    StabOptions o;
    memset(&o, 0, sizeof o);
    bool per_frame = false;
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i];
        const int opt = vxdev_stab_option(argc, argv, &i, &o);
        if (opt < 0)
            return usage();
        if (opt > 0)
            continue;
        if (!strcmp(a, "--per-frame")) {
            per_frame = true;
        } else if (a[0] == '-' || path) {
            // Reached for an unknown option or a second path. A clip whose name starts with a dash
            // has to be given as ./-name.
            return usage();
        } else {
            path = a;
        }
    }
    if (!path)
        return usage();
    StabState st;
    // stab_free below also runs when the set-up stopped before stab_setup, for instance on a file
    // that cannot be opened.
    memset(&st, 0, sizeof st);
    const int rc = vxdev_stab_set_up(path, &o, &st);
    if (rc == 0) {
        print_state(st);
        if (per_frame)
            print_frames(st);
    }
    stab_free(&st);
    return rc;
}
