// The preference requests (selectors 38 and 72): the size of block the
// importer wants, the silent defaults of a new clip, and otherwise the clip
// settings window over a preview session of its own; an accepted window
// writes the block with the next generation and asks the host to read the
// clip again.
#include <cstdlib>
#include <cstring>

#include "importer/host/imp_host.h"
#include "importer/host/imp_record.h"
#include "importer/imp_convert.h"
#include "importer/import_prefs.h"
#include "importer/ui/imp_window.h"
#include "importer/ui_text.h"

namespace {

constexpr int PREVIEW_ERR_BYTES = 256;

// The preview session of one window; used by the render callback on the
// preview thread only, opened before and closed after the window.
struct Preview {
    ImportClip *session;
    ImportClipInfo info;
    ImportSettings applied;
};

// Renders at the smallest level the clip has.
int preview_render(void *p, const ImportSettings *requested, int64_t frame, uint8_t **pixels, int32_t *width,
                   int32_t *height)
{
    auto *pv = (Preview *)p;
    ImportSettings s = *requested;
    s.narrowRange = imp_host_config().narrow_range ? 1 : 0;
    if (!imp_settings_equal(&s, &pv->applied)) {
        char err[PREVIEW_ERR_BYTES] = "";
        int r = imp_settings_apply(pv->session, &s, err, sizeof err);
        if (r == 1) {
            ImportClipInfo info = {};
            // The file the window was opened on, whatever its name gives by now.
            ImportClip *fresh = imp_clip_reopen(pv->session, &s, &info, err, sizeof err);
            r = fresh ? 0 : -1;
            if (fresh) {
                imp_clip_close(pv->session);
                pv->session = fresh;
                pv->info = info;
            }
        }
        if (r != 0) {
            imp_logf("preview: settings not applied: %s", err);
            return -1;
        }
        pv->applied = s;
    }
    const ImportClipInfo &i = pv->info;
    int level = IMP_LEVEL_FULL;
    int32_t w = i.width, h = i.height;
    if (i.quarterWidth > 0 && i.quarterHeight > 0) {
        level = IMP_LEVEL_QUARTER;
        w = i.quarterWidth;
        h = i.quarterHeight;
    } else if (i.halfWidth > 0 && i.halfHeight > 0) {
        level = IMP_LEVEL_HALF;
        w = i.halfWidth;
        h = i.halfHeight;
    }
    if (w <= 0 || h <= 0 || i.frames <= 0)
        return -1;
    auto *buf = (uint8_t *)malloc((size_t)w * (size_t)h * 4);
    if (!buf)
        return -1;
    const int64_t f = frame < 0 ? 0 : frame >= i.frames ? i.frames - 1 : frame;
    double ms = 0;
    const int rc = imp_get_frame(pv->session, f, f, level, IMP_PIXEL_BGRA8, buf, w * 4, nullptr, &ms);
    imp_logf("preview: frame %lld, ev %.2f, curve %d -> %d (%.1f ms)", (long long)frame, (double)s.ev, (int)s.curve,
             rc, ms);
    if (rc != 0) {
        free(buf);
        return -1;
    }
    *pixels = buf;
    *width = w;
    *height = h;
    return 0;
}

int preview_nr_state(void *p)
{
    return imp_nr_state(((Preview *)p)->session);
}

// Asks the host to read the clip again.
void refresh(const char *name, const char16_t *path)
{
    ImpBasicSuite *basic = imp_current_basic();
    const void *suite = nullptr;
    if (basic && basic->acquire_suite &&
        basic->acquire_suite(IMP_FILE_MANAGER_SUITE, IMP_FILE_MANAGER_VERSION, &suite) == 0 && suite) {
        const auto *files = (const ImpFileManagerSuite *)suite;
        const int32_t rc = files->refresh_file ? files->refresh_file(path) : -1;
        if (basic->release_suite)
            basic->release_suite(IMP_FILE_MANAGER_SUITE, IMP_FILE_MANAGER_VERSION);
        imp_logf("refresh %s -> %d", name, (int)rc);
        return;
    }
    imp_logf("refresh %s: no Importer File Manager Suite", name);
}

// Writes the block; a LUT path that does not fit is dropped (with the line
// when asked for) and the block written again without it.
void write_block(ImportSettings *s, uint32_t generation, void *block, int32_t length, const char *sel_name)
{
    if (imp_prefs_write(s, generation, block, (size_t)length) == 0)
        return;
    if (sel_name)
        imp_logf("%s: LUT path does not fit the %d-byte prefs block of this clip — saved without LUT", sel_name,
                 (int)length);
    s->lutPath[0] = 0;
    imp_prefs_write(s, generation, block, (size_t)length);
}

// The request once the block is known; shown is the path for log lines.
int32_t answer(void *prefs, const char16_t *path, const char *shown, const char *sel_name, bool instance)
{
    void *block = imp_rec_get<void *>(prefs, imp_prefs_rec::BLOCK);
    const int32_t length = imp_rec_get<int32_t>(prefs, imp_prefs_rec::LENGTH);
    const uint8_t first = imp_rec_get<uint8_t>(prefs, imp_prefs_rec::FIRST_TIME);
    imp_logf("%s %s: prefs %p, length %d, firstTime %d", sel_name, shown, block, (int)length, (int)first);
    if (!block) {
        imp_rec_set<int32_t>(prefs, imp_prefs_rec::LENGTH, (int32_t)IMP_PREFS_BLOCK_BYTES);
        return IMP_OK;
    }
    if (length < (int32_t)IMP_PREFS_MIN_BYTES) {
        imp_logf("%s: prefs block %d bytes is too small", sel_name, (int)length);
        return IMP_OTHER;
    }
    ImportSettings s;
    if (first && !instance) {
        imp_defaults_read(&s);
        write_block(&s, 1, block, length, nullptr);
        imp_logf("%s: defaults, no window", sel_name);
        return IMP_OK;
    }
    const uint32_t generation = imp_prefs_generation(block, (size_t)length);
    if (imp_prefs_read(block, (size_t)length, &s) != 0)
        imp_defaults_read(&s);
    void *owner = nullptr;
    if (imp_window_owner(&owner) != 0) {
        imp_logf("%s: window: no display", sel_name);
        return IMP_CANCELLED;
    }
    imp_logf("%s: window, owner %p", sel_name, owner);
    Preview pv = {nullptr, {}, s};
    pv.applied.narrowRange = imp_host_config().narrow_range ? 1 : 0;
    char err[PREVIEW_ERR_BYTES] = "";
    pv.session = imp_clip_open(path, &pv.applied, &pv.info, err, sizeof err);
    if (!pv.session)
        imp_logf("%s: no preview: %s", sel_name, err);
    const ImpPreviewSource source = {&pv, pv.info.frames, pv.info.fpsNum, pv.info.fpsDen, preview_render,
                                     preview_nr_state};
    int32_t use_default = 0;
    const int r =
        imp_window_run(owner, path, &s, &use_default, pv.session ? &source : nullptr, imp_host_language());
    imp_clip_close(pv.session);
    if (r < 0) {
        imp_logf("%s: window: no display", sel_name);
        return IMP_CANCELLED;
    }
    if (r == 0) {
        imp_logf("%s: window cancelled", sel_name);
        return IMP_CANCELLED;
    }
    // Generation 0 marks a block that carries nothing to apply (the default
    // for new clips): after the largest one the count starts again at 1.
    const uint32_t next = generation + 1 != 0 ? generation + 1 : 1;
    write_block(&s, next, block, length, sel_name);
    // A default that could not be stored (a full disk, a folder that cannot
    // be made) is logged as such; the earlier default stays.
    const char *as_default = !use_default                 ? ""
                             : imp_defaults_write(&s) == 0 ? ", saved as default"
                                                           : ", not saved as default";
    imp_logf("%s: window OK, gen %u, curve %d, lut %s, ev %.2f, wb %d (%.0f K, %.0f), algo %d, warp %d, "
             "vignette %d, nr %d, hot %d, cpu %d%s",
             sel_name, next, (int)s.curve, s.lutPath[0] ? "on" : "off", (double)s.ev, (int)s.wbKelvin,
             s.temperature, s.tint, (int)s.debayer, (int)s.warp, (int)s.vignette, (int)s.nr, (int)s.hotPixels,
             (int)s.cpuOnly, as_default);
    refresh(shown, path);
    return IMP_OK;
}

int32_t prefs_request(ImpStdParams *std_params, void *param1, void *prefs, const char *sel_name, bool instance)
{
    if (std_params) {
        ImpBasicSuite *basic = imp_basic_suite_of(std_params);
        imp_set_current_basic(basic);
        imp_host_detect(basic);
    }
    if (!prefs)
        return IMP_OTHER;
    static const char16_t NO_PATH[] = u"";
    const char16_t *path = param1 ? imp_rec_get<const char16_t *>(param1, imp_prefs_rec::FILE_NAME) : nullptr;
    if (!path)
        path = NO_PATH;
    char *name = imp_path_utf8(path);
    const int32_t result = answer(prefs, path, name ? name : "?", sel_name, instance);
    free(name);
    return result;
}

}  // namespace

// Selector 38: the prefs record is param2.
int32_t imp_sel_prefs(ImpStdParams *std_params, void *param1, void *param2)
{
    return prefs_request(std_params, param1, param2, "imGetPrefs8", false);
}

// Selector 72: the prefs record sits 8 bytes into param2.
int32_t imp_sel_instance_prefs(ImpStdParams *std_params, void *param1, void *param2)
{
    return prefs_request(std_params, param1, param2 ? (uint8_t *)param2 + 8 : nullptr, "imGetInstancePrefs", true);
}
