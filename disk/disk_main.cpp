// The dngdisk command line: the option table, and the dump of one clip's
// disk files into a folder.
#include "disk/disk_main.h"

#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "disk/config/disk_config.h"
#include "disk/config/disk_exit.h"
#include "disk/config/disk_text.h"
#include "disk/disk_check.h"
#include "disk/disk_mount.h"
#include "disk/disk_print.h"
#include "disk/disk_run.h"
#include "disk/plan.h"
#include "disk/plan_internal.h"
#include "disk/slot_build.h"
#include "platform/vx_file.h"

namespace {

// Turns the argument list into one mode and runs it. Parsing fills a single option record with
// pointers into argv, and the entry point then settles the cache folder and hands over to the
// first mode asked for, whose result becomes the exit code. Dumping a clip, adding a folder to the
// saved list and preparing a mount are done here; checking, run mode and stopping are passed on
// with converted paths. Paths arrive as UTF-8 and are converted to UTF-16 with a length check
// before use, while files written here are opened by their UTF-8 names.
constexpr int MAX_FOLDERS = 32;
constexpr u64 WRITE_PIECE_BYTES = 16ull << 20;

const char USAGE[] =
    "dngdisk --run [--config-dir DIR] [--log FILE]            the disk for the tray icon (exit code DNGDISK_EXIT_*)\n"
    "dngdisk --stop                                            unmount the running disk\n"
    "dngdisk --mount X [--config FILE] [--folder DIR ...] [--cache DIR] [--threads N]\n"
    "dngdisk --dump clip.lirvo OUTDIR [--cache DIR]\n";

// The strings are argv's own, not copies, so argv must outlive this record. A null pointer means
// the option was not given; the mode choice and the defaults rest on that.
struct Options {
    const char *dump_clip = nullptr, *dump_out = nullptr;
    const char *check = nullptr, *fastcheck = nullptr, *mount = nullptr, *add_folder = nullptr;
    const char *cache = nullptr, *config = nullptr, *config_dir = nullptr, *log = nullptr, *threads = nullptr;
    const char *folders[MAX_FOLDERS] = {};
    int run = 0, stop = 0, n_folders = 0;
};

// The options that take one value, and where it goes.
const char **value_slot(Options *o, const char *a)
{
    // Pointers to members let one branch of parse store every option of this kind: a new one needs
    // a field and a row here, no new branch. Names match whole, so "--mount=X" is not found.
    static const struct {
        const char *name;
        const char *Options::*member;
    } table[] = {
        {"--mount", &Options::mount},       {"--config", &Options::config},   {"--cache", &Options::cache},
        {"--threads", &Options::threads},   {"--config-dir", &Options::config_dir}, {"--log", &Options::log},
        {"--add-folder", &Options::add_folder}, {"--check", &Options::check}, {"--fastcheck", &Options::fastcheck},
    };
    for (const auto &t : table)
        if (!strcmp(a, t.name))
            return &(o->*t.member);
    return nullptr;
}

// The argument may be invalid UTF-8, so a cleaned copy limited to the buffer is printed. The
// failure code is returned so that callers can report and leave in one statement.
int unknown(const char *a)
{
    char clean[1024];
    disk_utf8_clean(a, clean, sizeof clean);
    disk_print(stderr, "unknown argument %s\n", clean);
    return DNGDISK_EXIT_FAILED;
}

// Only the verdict counts; the cleaned text goes into a scratch buffer and is dropped.
bool valid_utf8(const char *a)
{
    char scratch[8];
    return disk_utf8_clean(a, scratch, sizeof scratch) == 1;
}

// Parses argv into o: 0, or the exit code after "unknown argument".
int parse(int argc, char **argv, Options *o)
{
    // Each pass takes an option together with its values by moving i past them. An option with too
    // few values after it matches no branch and is reported as unknown itself, as is a --folder
    // beyond MAX_FOLDERS. When a single-value option is repeated, the last value stands.
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!valid_utf8(a))
            return unknown(a);
        const char **slot = value_slot(o, a);
        if (!strcmp(a, "--dump") && i + 2 < argc) {
            o->dump_clip = argv[++i];
            o->dump_out = argv[++i];
        } else if (!strcmp(a, "--run")) {
            o->run = 1;
        } else if (!strcmp(a, "--stop")) {
            o->stop = 1;
        } else if (!strcmp(a, "--folder") && i + 1 < argc && o->n_folders < MAX_FOLDERS) {
            o->folders[o->n_folders++] = argv[++i];
        } else if (slot && i + 1 < argc) {
            *slot = argv[++i];
        } else {
            return unknown(a);
        }
        // A value that is not UTF-8 cannot name a path or a number here.
        for (const char *v : {o->dump_clip, o->dump_out})
            if (v && !valid_utf8(v))
                return unknown(v);
        // A non-null slot was filled in this very pass, since the branches above either store its
        // value or return; *slot is therefore never null here.
        if (slot && !valid_utf8(*slot))
            return unknown(*slot);
        // Looking at the newest folder is enough: the earlier ones were tested in the passes that
        // added them.
        if (o->n_folders && !valid_utf8(o->folders[o->n_folders - 1]))
            return unknown(o->folders[o->n_folders - 1]);
    }
    return 0;
}

// --threads N: a decimal number, taken up to its first other character
// (none gives 0, the processor count); one beyond the range of an int is
// the nearest end of it, never another number.
int threads_value(const char *v)
{
    if (!v)
        return 0;
    // strtoll stops at its own limits on overflow, so the clamp below also holds for numbers too
    // long for 64 bits. "8x" gives 8 and "99999999999" gives INT_MAX. Zero and negative values
    // pass through, and disk_mount replaces those below 1 with the processor count.
    const long long n = strtoll(v, nullptr, 10);
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : (int)n;
}

int usage()
{
    fputs(USAGE, stderr);
    return 1;
}

// A result that fills the buffer may have been cut, so it counts as a failure: with cap 260 the
// longest accepted text has 258 units. This keeps a shortened path from naming some other file.
bool to_u16(const char *s, char16_t *out, size_t cap)
{
    return disk_u16_from_utf8(out, cap, s, strlen(s)) > 0 && disk_u16_len(out) < cap - 1;
}

// Writes the bytes to a new file of that path (created, truncated) in
// pieces of at most 16 MiB. 0 / -1.
int write_file(const std::string &path, const u8 *data, i64 n)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    int rc = 0;
    for (i64 at = 0; at < n && rc == 0;) {
        // For 40 MiB the pieces are 16, 16 and 8 MiB. With n = 0 the loop does not run and an
        // empty file is left.
        const u64 piece = (u64)(n - at) < WRITE_PIECE_BYTES ? (u64)(n - at) : WRITE_PIECE_BYTES;
        rc = vx_write_all(fd, data + at, piece);
        at += (i64)piece;
    }
    // A delayed write error may show only at close, so a failed close makes the whole write fail.
    if (close(fd) != 0)
        rc = -1;
    return rc;
}

// Copies a file over dst through a temporary name and a rename. 0 / -1.
int copy_file(const char *src, const std::string &dst)
{
    const std::string tmp = dst + ".tmp";
    const int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    const int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int rc = out < 0 ? -1 : 0;
    // Static to keep 1 MiB off the stack, which means two threads must not copy at the same time.
    static u8 buf[1 << 20];
    for (u64 at = 0; rc == 0;) {
        const int64_t got = vx_pread(in, buf, sizeof buf, at);
        if (got < 0)
            rc = -1;
        if (got <= 0)
            break;
        rc = vx_write_all(out, buf, (u64)got);
        at += (u64)got;
    }
    close(in);
    if (out >= 0 && close(out) != 0)
        rc = -1;
    // The rename comes only after every byte is written and the file closed, so dst holds either
    // its former content or the whole copy. On failure the temporary file is removed and dst stays
    // untouched.
    if (rc == 0 && rename(tmp.c_str(), dst.c_str()) == 0)
        return 0;
    unlink(tmp.c_str());
    return -1;
}

int dump(const char *clip, const char *outdir, const char16_t *cache)
{
    static char16_t clip16[PLAN_CLIP_PATH_UNITS];
    static ClipPlan plan;
    if (!to_u16(clip, clip16, PLAN_CLIP_PATH_UNITS)) {
        disk_print(stderr, "plan: the clip is not there\n");
        return 1;
    }
    // The files go into a folder named after the clip inside OUTDIR: a clip
    // name that names a folder ("..lirvo" gives ".") would put them into
    // OUTDIR itself or above it.
    char name[PLAN_UTF8_PATH_BYTES];
    plan_clip_name(clip16, name, sizeof name);
    if (!name[0] || !strcmp(name, ".") || !strcmp(name, "..")) {
        disk_print(stderr, "the clip name cannot name a folder: %s\n", name);
        return 1;
    }
    // The null stands where the mount's workers pass a record's gone flag: nothing cancels a plan
    // made for a dump.
    if (plan_get(clip16, cache, nullptr, &plan) != 0) {
        disk_print(stderr, "plan: %s\n", plan.err);
        return 1;
    }
    // Printed before the export code is tested, so a clip that does not export still reports its
    // code and counts.
    disk_print_out("{\"ev\":\"plan\",\"code\":%d,\"slots\":%lld,\"frames\":%d,\"extra\":%d,\"buildMs\":%.0f}\n",
           plan.export_code, (long long)plan.slot_count, plan.frame_count, plan.extra_count, plan.export_ms);
    if (plan.export_code != 0) {
        disk_print(stderr, "the clip does not export: %s\n", plan.err);
        plan_free(&plan);
        return 2;
    }
    const std::string folder = std::string(outdir) + "/" + name;
    // The results are not looked at because an existing folder is fine; a folder that could not be
    // made shows up as failed writes below. Parents of OUTDIR are not created.
    mkdir(outdir, 0755);
    mkdir(folder.c_str(), 0755);

    int bad = 0;
    double total_ms = 0;
    // Slots are built one after another, so one build at a time is asked for. Without a pool every
    // slot counts as bad, yet the extras are still copied.
    SlotBuilderPool *pool = slot_pool_create(clip16, 1, 0);
    u8 *buf = nullptr;
    i64 cap = 0;
    for (i64 k = 0; k < plan.slot_count; k++) {
        i64 size = 0;
        double ms = 0;
        const int rc = pool ? slot_build(pool, &plan, k, &buf, &cap, &size, &ms) : -1;
        total_ms += ms;
        // The build result is tested first, so buf is not read after a failed build. One failure
        // does not end the dump; it is counted and the next slot follows.
        if (rc != 0 || write_file(folder + "/" + plan.slots[k].name, buf, size) != 0) {
            disk_print(stderr, "slot %lld (%s): build failed\n", (long long)k, plan.slots[k].name);
            bad++;
        }
    }
    free(buf);
    slot_pool_free(pool);
    for (int i = 0; i < plan.extra_count; i++) {
        char src[PLAN_UTF8_PATH_BYTES];
        if (plan_extra_path(&plan, i, src, sizeof src) != 0 ||
            copy_file(src, folder + "/" + plan.extras[i].name) != 0) {
            disk_print(stderr, "extra %s: copy failed\n", plan.extras[i].name);
            bad++;
        }
    }
    // The average divides by all slots, failed ones included, and a plan without slots gives 0
    // instead of a division by zero.
    disk_print_out("{\"ev\":\"done\",\"slots\":%lld,\"bad\":%d,\"avgBuildMs\":%.2f}\n", (long long)plan.slot_count, bad,
           plan.slot_count > 0 ? total_ms / (double)plan.slot_count : 0.0);
    plan_free(&plan);
    return bad ? DNGDISK_EXIT_DIFFER : DNGDISK_EXIT_OK;
}

int add_folder(const char *dir, const char *config_dir)
{
    char16_t path[DISK_FILE_PATH_UNITS], folder[DISK_LAST_PATH_UNITS];
    if (config_dir) {
        // The same rule as in to_u16: a joined path that fills the buffer is refused, since it may
        // have lost its end.
        if (!to_u16(config_dir, path, DISK_FILE_PATH_UNITS) ||
            disk_u16_append(path, DISK_FILE_PATH_UNITS, u"/folders.txt") + 1 >= (size_t)DISK_FILE_PATH_UNITS) {
            disk_print(stderr, "%s: cannot save the folder list\n", dir);
            return DNGDISK_EXIT_FAILED;
        }
    } else {
        disk_folders_path(path, DISK_FILE_PATH_UNITS);
    }
    if (!to_u16(dir, folder, DISK_LAST_PATH_UNITS)) {
        disk_print(stderr, "%s: not a folder\n", dir);
        return DNGDISK_EXIT_FAILED;
    }
    // Held from the load to the save: two adds at once both end in the list.
    const int lock = disk_config_lock(path);
    DiskFolders list;
    // Zeroed before the load, because the list is freed even when loading fails.
    memset(&list, 0, sizeof list);
    if (disk_folders_load(&list, path) != 0) {
        disk_print(stderr, "%s: cannot read the folder list\n", dir);
        disk_folders_free(&list);
        disk_config_unlock(lock);
        return DNGDISK_EXIT_FAILED;
    }
    char err[256] = "";
    const int index = disk_folders_add(&list, folder, err, sizeof err);
    // A folder added but not saved is a failure here: nothing else keeps it.
    int rc = DNGDISK_EXIT_OK;
    // A valid index with text in err means the folder was added but not saved, so both are tested.
    if (index < 0 || err[0]) {
        disk_print(stderr, "%s: %s\n", dir, err[0] ? err : "not a folder");
        rc = DNGDISK_EXIT_FAILED;
    } else {
        disk_print_out("%s\n", DiskU8(list.items[index].name).c_str());
    }
    disk_folders_free(&list);
    disk_config_unlock(lock);
    return rc;
}

// --mount X: the folders of --config FILE, else of --folder alone (not
// saved), else of the default folders.txt, with every --folder added.
int mount(const Options &o, const char16_t *cache)
{
    // An empty path marks a list that lives only in memory: with "--folder A" alone nothing is
    // loaded, while "--config F --folder A" starts from F's list and adds A.
    char16_t path[DISK_FILE_PATH_UNITS] = {};
    if (o.config) {
        if (!to_u16(o.config, path, DISK_FILE_PATH_UNITS))
            return unknown(o.config);
    } else if (o.n_folders == 0) {
        disk_folders_path(path, DISK_FILE_PATH_UNITS);
    }
    static DiskFolders list;
    memset(&list, 0, sizeof list);
    // A list that cannot be read is not saved: the folders given here are
    // shown without it.
    if (path[0] && disk_folders_load(&list, path) != 0)
        disk_print(stderr, "%s: cannot read the folder list\n", DiskU8(path).c_str());
    for (int i = 0; i < o.n_folders; i++) {
        char16_t folder[DISK_LAST_PATH_UNITS];
        char err[256] = "";
        if (!to_u16(o.folders[i], folder, DISK_LAST_PATH_UNITS))
            vx_err(err, sizeof err, "not a folder");
        else if (disk_folders_add(&list, folder, err, sizeof err) >= 0 && !path[0])
            err[0] = 0;  // a list that is never saved cannot fail to save
        // A folder that cannot be added is reported and passed over; only an empty list stops the
        // mount.
        if (err[0])
            disk_print(stderr, "%s: %s\n", o.folders[i], err);
    }
    if (list.count == 0) {
        disk_print(stderr, "no folders: add one with --folder\n");
        disk_folders_free(&list);
        return DNGDISK_EXIT_FAILED;
    }
    // Only the first unit is used, so "X" and "X:" name the same drive.
    char16_t letter16[4];
    disk_u16_from_utf8(letter16, 4, o.mount, strlen(o.mount));
    const int threads = threads_value(o.threads);
    // This call lasts as long as the mount, which keeps a pointer to the list, so the list is
    // freed only after it returns. The null run configuration means no named stop event is made.
    const int rc = disk_mount(letter16[0], &list, cache, threads, nullptr);
    disk_folders_free(&list);
    return rc;
}

}  // namespace

int disk_main(int argc, char **argv)
{
    // Only character handling changes; the decimal sign in the printed JSON numbers still follows
    // the numeric locale, which is "C" at program start.
    setlocale(LC_CTYPE, "C.UTF-8");
    static Options o;
    // Reset on entry, so options of an earlier call do not carry over in the static record.
    o = Options();
    const int bad = parse(argc, argv, &o);
    if (bad)
        return bad;
    static char16_t cache[PLAN_DIR_UNITS];
    if (o.cache) {
        if (!to_u16(o.cache, cache, PLAN_DIR_UNITS))
            return unknown(o.cache);
    } else {
        // The default cache lies under the default configuration folder even when --config-dir
        // names another one.
        char16_t dir[PLAN_DIR_UNITS];
        disk_config_dir(dir, PLAN_DIR_UNITS);
        disk_u16_copy(cache, PLAN_DIR_UNITS, dir);
        disk_u16_append(cache, PLAN_DIR_UNITS, u"/cache");
    }
    static char16_t clip[PLAN_CLIP_PATH_UNITS];
    if (o.dump_clip)
        return dump(o.dump_clip, o.dump_out, cache);
    if (o.check || o.fastcheck) {
        // With both options given, the full check wins, here and in the call below.
        const char *c = o.check ? o.check : o.fastcheck;
        if (!to_u16(c, clip, PLAN_CLIP_PATH_UNITS)) {
            disk_print(stderr, "cannot open the clip\n");
            return DNGDISK_EXIT_FAILED;
        }
        return o.check ? disk_check(clip, cache) : disk_fastcheck(clip, cache);
    }
    if (o.mount)
        return mount(o, cache);
    if (o.run)
        return disk_run(o.config_dir, cache, threads_value(o.threads), o.log);
    if (o.add_folder)
        return add_folder(o.add_folder, o.config_dir);
    if (o.stop)
        return disk_stop();
    return usage();
}
