// vxdev nmodel CLIP [--samples N] [--hot-fraction F] [--position P]
// [--ignore-iso] [--params FRAME]: the noise model of a clip (.lirvo or
// RAW-ZIP) as JSON: what the estimate found per camera module; with
// --params, the noise parameters and the hot count of that frame.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/container/source/frame_source.h"
#include "core/develop/nmodel.h"
#include "tools/vxdev/vxdev.h"

namespace {

const char k_usage[] =
    "usage: vxdev nmodel CLIP [--samples N] [--hot-fraction F] [--position P] [--ignore-iso] [--params FRAME]";

// Any kind other than the two named ones is shown as FIT.
const char *fit_name(int kind)
{
    return kind == NMODEL_DARK ? "DARK" : kind == NMODEL_BLACK ? "BLACK" : "FIT";
}

// Goes through a double, so 4.0 is accepted as 4 while 4.5 is refused. The range test is written
// as a negated "inside" so that NaN fails it too, and it comes before the cast, which is undefined
// for values an int cannot hold. out is left alone on failure.
bool parse_int(const char *text, int lo, int hi, int *out)
{
    double v;
    if (!vxdev_parse_double(text, &v) || !(v >= lo && v <= hi) || v != (int)v)
        return false;
    *out = (int)v;
    return true;
}

// Prints one element of the "module" array. noise holds the three slopes first, then the three
// intercepts.
void print_module(const NmodelStatsModule &s)
{
    vxdev_print("{\"samples\":%d,\"curve_axis\":\"%s\",\"iso_rejected\":%d,\"points\":%d,\"fit_kind\":\"%s\","
                "\"black_kind\":\"%s\",\"hot\":%d,\"histogram\":[",
                s.samples, s.iso_axis ? "ISO" : "frame", s.iso_rejected, s.n_points, fit_name(s.fit_kind),
                s.black_kind == NMODEL_FLOOR ? "FLOOR" : "KEEP", s.hot_count);
    for (int k = 0; k < NMODEL_HISTOGRAM; k++)
        vxdev_print("%s%d", k ? "," : "", s.histogram[k]);
    vxdev_print("],\"slope\":[%.9g,%.9g,%.9g],\"intercept\":[%.9g,%.9g,%.9g]}", s.noise[0], s.noise[1],
                s.noise[2], s.noise[3], s.noise[4], s.noise[5]);
}

}  // namespace

// Parses the options, estimates the model over the opened clip, and prints the JSON piece by
// piece. Returns 2 for bad arguments and 1 for a failure while opening, estimating or fetching the
// frame's parameters.
int vxdev_cmd_nmodel(int argc, char **argv)
{
    const char *path = nullptr;
    NmodelOptions o;
    // Options not given on the command line reach nmodel_estimate as 0.
    memset(&o, 0, sizeof o);
    // -1 stands for "not requested"; --params accepts only 0 and up, so frame 0 remains a valid
    // request.
    int params_frame = -1;
    for (int i = 0; i < argc; i++) {
        double v;
        if (!strcmp(argv[i], "--samples") && i + 1 < argc) {
            if (!parse_int(argv[++i], 1, 16, &o.frames)) {
                vxdev_fail("--samples must be 1..16");
                return 2;
            }
        } else if (!strcmp(argv[i], "--hot-fraction") && i + 1 < argc) {
            // Negated in the same way as in parse_int, so NaN is refused.
            if (!vxdev_parse_double(argv[++i], &v) || !(v >= -1 && v <= 1)) {
                vxdev_fail("--hot-fraction must be -1..1");
                return 2;
            }
            o.hot_fraction = (float)v;
        } else if (!strcmp(argv[i], "--position") && i + 1 < argc) {
            if (!vxdev_parse_double(argv[++i], &v) || !(v >= 0 && v <= 1)) {
                vxdev_fail("--position must be 0..1");
                return 2;
            }
            o.position = (float)v;
        } else if (!strcmp(argv[i], "--ignore-iso")) {
            o.ignore_iso = 1;
        } else if (!strcmp(argv[i], "--params") && i + 1 < argc) {
            if (!parse_int(argv[++i], 0, 1 << 30, &params_frame)) {
                vxdev_fail("--params needs a frame index");
                return 2;
            }
        } else if (argv[i][0] == '-' || path) {
            vxdev_fail("%s", k_usage);
            return 2;
        } else {
            path = argv[i];
        }
    }
    if (!path) {
        vxdev_fail("%s", k_usage);
        return 2;
    }
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        vxdev_fail("%s: %s", path, strerror(errno));
        return 1;
    }
    char err[256];
    FrameSource *src = nullptr;
    if (fsrc_open(&src, fd, err, sizeof err) != 0) {
        vxdev_fail("%s: %s", path, err);
        // The descriptor is closed here when opening the source fails; after success it stays open
        // until the source has been destroyed.
        close(fd);
        return 1;
    }
    NmodelStats st;
    NoiseModel *m = nmodel_estimate(src, &o, &st, err, sizeof err);
    int rc = 0;
    if (!m) {
        vxdev_fail("%s: %s", path, err);
        rc = 1;
    } else {
        // The object stays open after the module array, because --params may add one more member
        // before the closing brace.
        vxdev_print("{\"modules\":%d,\"samples_used\":%d,\"samples_failed\":%d,\"module\":[", st.modules,
                    st.samples_used, st.samples_failed);
        for (int i = 0; i < st.modules; i++) {
            vxdev_print("%s", i ? "," : "");
            print_module(st.module[i]);
        }
        vxdev_print("]");
        if (params_frame >= 0) {
            SourceFrame f;
            // Cleared first because fsrc_frame_release below runs on every path, including the one
            // where read_frame failed.
            memset(&f, 0, sizeof f);
            NrFrameParams p;
            memset(&p, 0, sizeof p);
            int hot = 0;
            // The order matters: the parameters are computed from f.dng, which read_frame fills,
            // and the || skips that step when the read fails.
            if (src->ops->read_frame(src, params_frame, &f, FSRC_READ_UNPACK16) != 0 ||
                nmodel_frame_params(m, params_frame, &f.dng, &p, nullptr, &hot) != 0) {
                vxdev_fail("%s: frame %d has no noise parameters", path, params_frame);
                // The JSON is still closed after this, so the output holds the modules without
                // "params" and the exit code tells of the failure.
                rc = 1;
            } else {
                vxdev_print(",\"params\":{\"frame\":%d,\"slope\":[%.9g,%.9g,%.9g],\"intercept\":[%.9g,%.9g,%.9g],"
                            "\"black_kind\":\"%s\",\"hot\":%d}",
                            params_frame, p.slope_r, p.slope_g, p.slope_b, p.intercept_r, p.intercept,
                            p.intercept_b, p.black_kind == NMODEL_FLOOR ? "FLOOR" : "KEEP", hot);
            }
            fsrc_frame_release(&f);
        }
        vxdev_print("}\n");
    }
    // Released in reverse order of creation: model, source, then the descriptor the source was
    // opened on. m is null here when the estimate failed.
    nmodel_free(m);
    src->ops->destroy(src);
    close(fd);
    return rc;
}
