// The watched folders: folders.txt read and written, folders added from a
// path, and found again on whatever mount their volume sits now.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/base/vx_base.h"
#include "disk/config/disk_config.h"
#include "disk/config/disk_config_internal.h"
#include "disk/config/disk_text.h"
#include "platform/vx_volume.h"

namespace {

constexpr size_t LINE_BYTES = 8192;  // lines of up to 8191 bytes
constexpr int FIELDS = 7;
// folders.txt lines beyond this many folders are not loaded: every folder
// costs a record of several KiB, and both programs show at most 64.
constexpr int LOAD_MAX_FOLDERS = 1024;
constexpr int GROW_MAX_FOLDERS = 1 << 20;

const char HEADER[] =
    "# orvistudio Virtual Disk folders: name, volume serial, volume GUID, label, path inside the volume, "
    "last path, network\n";

bool name_char_bad(char16_t c)
{
    if (c < 32)
        return true;
    for (const char *p = "\\/:*?\"<>|"; *p; p++)
        if (c == (char16_t)*p)
            return true;
    return false;
}

// Makes a name valid in place: bad characters, a leading '#' and a final
// blank or dot become '_'; an empty name becomes "Drive".
void name_clean(char16_t *name)
{
    size_t n = disk_u16_len(name);
    if (n == 0) {
        disk_u16_copy(name, DISK_NAME_UNITS, u"Drive");
        return;
    }
    for (size_t i = 0; i < n; i++)
        if (name_char_bad(name[i]))
            name[i] = u'_';
    if (name[0] == u'#')
        name[0] = u'_';
    if (name[n - 1] == u' ' || name[n - 1] == u'.')
        name[n - 1] = u'_';
}

// Hexadecimal serial after optional blanks; stops at the first other
// character; values past 32 bits saturate.
uint32_t parse_serial(const char *s, size_t n)
{
    size_t i = 0;
    while (i < n && s[i] == ' ')
        i++;
    uint64_t v = 0;
    for (; i < n; i++) {
        int h = vx_hex_digit(s[i]);
        if (h < 0)
            break;
        v = v * 16 + (uint64_t)h;
        if (v > UINT32_MAX)
            v = UINT32_MAX + 1ull;
    }
    return v > UINT32_MAX ? UINT32_MAX : (uint32_t)v;
}

// One folders.txt line (UTF-8, no line end) into f. 0, or -1 for a line to
// skip: not UTF-8, fewer than seven fields, an empty or invalid name.
int parse_line(const char *line, size_t len, DiskFolder *f)
{
    if (disk_u16_from_utf8(nullptr, 0, line, len) < 0)
        return -1;
    const char *field[FIELDS];
    size_t flen[FIELDS];
    size_t start = 0;
    int nf = 0;
    for (size_t i = 0; i <= len && nf < FIELDS; i++) {
        if (i == len || line[i] == '\t') {
            field[nf] = line + start;
            flen[nf] = i - start;
            nf++;
            start = i + 1;
        }
    }
    if (nf < FIELDS || flen[0] == 0)
        return -1;
    memset(f, 0, sizeof *f);
    disk_u16_from_utf8(f->name, DISK_NAME_UNITS, field[0], flen[0]);
    f->serial = parse_serial(field[1], flen[1]);
    disk_u16_from_utf8(f->volume_id, DISK_VOLUME_ID_UNITS, field[2], flen[2]);
    disk_u16_from_utf8(f->label, DISK_LABEL_UNITS, field[3], flen[3]);
    disk_u16_from_utf8(f->inside, DISK_INSIDE_UNITS, field[4], flen[4]);
    disk_u16_from_utf8(f->last_path, DISK_LAST_PATH_UNITS, field[5], flen[5]);
    f->network = disk_parse_int(field[6], flen[6]);
    return disk_name_valid(f->name) ? 0 : -1;
}

int grow(DiskFolders *list, int limit)
{
    if (list->count < list->cap)
        return 0;
    int cap = list->cap ? list->cap * 2 : 8;
    if (cap > limit)
        cap = limit;
    if (cap <= list->count)
        return -1;
    DiskFolder *items = (DiskFolder *)realloc(list->items, (size_t)cap * sizeof(DiskFolder));
    if (!items)
        return -1;
    list->items = items;
    list->cap = cap;
    return 0;
}

// A text field as UTF-8 with TAB, CR and LF written as blanks, so that it
// cannot break the line apart.
void put_field(DiskBuf *b, const char16_t *s)
{
    char buf[DISK_UTF8_PATH_BYTES];
    size_t n = disk_u16_to_utf8(buf, sizeof buf, s);
    for (size_t i = 0; i < n; i++)
        if (buf[i] == '\t' || buf[i] == '\r' || buf[i] == '\n')
            buf[i] = ' ';
    disk_buf_put(b, buf, n);
}

int is_dir(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int is_dir16(const char16_t *path)
{
    char p[DISK_UTF8_PATH_BYTES];
    return disk_path_utf8(path, p, sizeof p) == 0 && is_dir(p);
}

// 1 when both paths lead to one directory now.
int same_dir(const char *a, const char *b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

int same_text(const char16_t *a, const char16_t *b)
{
    const size_t n = disk_u16_len(a);
    return n == disk_u16_len(b) && memcmp(a, b, n * sizeof(char16_t)) == 0;
}

// Two paths of a folder name the same folder when they are equal as they
// stand: these file systems tell names apart by case, so Clips and clips
// are two folders. On a volume that ignores case (FAT, exFAT, a case-folded
// ext4) they are one folder under two spellings, which shows as both paths
// leading to one directory; dir_a and dir_b (UTF-8, or null) are where the
// two can be reached now.
int same_spelling(const char16_t *a, const char16_t *b, const char *dir_a, const char *dir_b)
{
    if (same_text(a, b))
        return 1;
    return disk_u16_casecmp(a, b) == 0 && dir_a && dir_b && same_dir(dir_a, dir_b);
}

// Cuts trailing '/' (a lone "/" stays).
void strip_trailing_slashes(char *s)
{
    size_t n = strlen(s);
    while (n > 1 && s[n - 1] == '/')
        s[--n] = 0;
}

// The path from the file system's root to full, which lies under the mount
// point mp whose root inside the file system is root; no leading or
// trailing '/'.
int inside_of(const char *root, const char *mp, const char *full, char *out, size_t n)
{
    const char *rest = full;
    if (strcmp(mp, "/") != 0)
        rest = full + strlen(mp);
    while (*root == '/')
        root++;
    while (*rest == '/')
        rest++;
    int k = snprintf(out, n, "%s%s%s", root, (*root && *rest) ? "/" : "", rest);
    if (k < 0 || (size_t)k >= n)
        return -1;
    size_t len = (size_t)k;
    while (len > 0 && out[len - 1] == '/')
        out[--len] = 0;
    return 0;
}

// Where the path inside (from the file system's root) can be reached through
// a mount of that file system whose root is root at mp: "" when the mount
// shows another part of it.
int reach_through(const char *root, const char *mp, const char *inside, char *out, size_t n)
{
    while (*root == '/')
        root++;
    size_t rl = strlen(root);
    const char *rest = inside;
    if (rl) {
        if (strncmp(inside, root, rl) != 0 || (inside[rl] != 0 && inside[rl] != '/'))
            return -1;
        rest = inside + rl;
        while (*rest == '/')
            rest++;
    }
    size_t ml = strlen(mp);
    const char *sep = (*rest && !(ml && mp[ml - 1] == '/')) ? "/" : "";
    int k = snprintf(out, n, "%s%s%s", mp, sep, rest);
    return k >= 0 && (size_t)k < n ? 0 : -1;
}

// The last component of a path ("" for none).
const char16_t *last_component(const char16_t *path)
{
    const char16_t *last = path;
    for (const char16_t *p = path; *p; p++)
        if (*p == u'/')
            last = p + 1;
    return last;
}

int name_listed(const DiskFolders *list, const char16_t *name)
{
    for (int i = 0; i < list->count; i++)
        if (disk_u16_casecmp(list->items[i].name, name) == 0)
            return 1;
    return 0;
}

// The folder's name: the last component (of the path inside, or of the last
// path for network folders), else the label, else "Drive"; made unique in
// the list with " (label)", then " (2)", " (3)", ...
void choose_name(const DiskFolders *list, DiskFolder *f)
{
    char16_t base[DISK_NAME_UNITS];
    const char16_t *comp = last_component(f->network ? f->last_path : f->inside);
    if (!comp[0])
        comp = f->label;
    disk_u16_copy(base, DISK_ADD_NAME_UNITS + 1, comp);
    name_clean(base);
    disk_u16_copy(f->name, DISK_NAME_UNITS, base);
    if (!name_listed(list, f->name))
        return;
    if (f->label[0] && disk_u16_casecmp(f->label, base) != 0) {
        char16_t with_label[DISK_NAME_UNITS];
        disk_u16_copy(with_label, DISK_NAME_UNITS, base);
        disk_u16_append(with_label, DISK_NAME_UNITS, u" (");
        disk_u16_append(with_label, DISK_NAME_UNITS, f->label);
        disk_u16_append(with_label, DISK_NAME_UNITS, u")");
        name_clean(with_label);
        disk_u16_copy(f->name, DISK_NAME_UNITS, with_label);
    }
    // One of count + 1 numbers is always free.
    for (int k = 2; name_listed(list, f->name) && k <= list->count + 2; k++) {
        char num[24];
        char16_t num16[24];
        snprintf(num, sizeof num, " (%d)", k);
        disk_u16_from_utf8(num16, 24, num, strlen(num));
        disk_u16_copy(f->name, DISK_NAME_UNITS, base);
        disk_u16_append(f->name, DISK_NAME_UNITS, num16);
        name_clean(f->name);
    }
}

}  // namespace

int disk_name_valid(const char16_t *name)
{
    size_t n = disk_u16_len(name);
    // The name begins its line of folders.txt, where a line that begins
    // with '#' is a comment: such a folder would be gone once read back.
    if (n == 0 || name[0] == u'#')
        return 0;
    for (size_t i = 0; i < n; i++)
        if (name_char_bad(name[i]))
            return 0;
    return name[n - 1] != u' ' && name[n - 1] != u'.';
}

int disk_folders_load(DiskFolders *list, const char16_t *path)
{
    memset(list, 0, sizeof *list);
    DiskLineReader r;
    const int opened = disk_lines_open_kept(&r, list->path, path);
    if (opened != 0) {
        // A file that cannot be read must not be replaced by a list without
        // its folders.
        if (opened < 0)
            list->path[0] = 0;
        return opened < 0 ? -1 : 0;
    }
    char line[LINE_BYTES];
    size_t len;
    DiskFolder f;
    while (list->count < LOAD_MAX_FOLDERS && disk_lines_next(&r, line, sizeof line, &len, nullptr)) {
        while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == '\n'))
            line[--len] = 0;
        if (line[0] == '#' || parse_line(line, len, &f) != 0)
            continue;
        if (grow(list, LOAD_MAX_FOLDERS) != 0)
            break;
        list->items[list->count++] = f;
    }
    disk_lines_close(&r);
    return 0;
}

int disk_folders_save(const DiskFolders *list)
{
    if (!list || !list->path[0])
        return 0;
    DiskBuf b = {};
    disk_buf_puts(&b, HEADER);
    for (int i = 0; i < list->count; i++) {
        const DiskFolder &f = list->items[i];
        char num[32];
        put_field(&b, f.name);
        snprintf(num, sizeof num, "\t%08X\t", (unsigned)f.serial);
        disk_buf_puts(&b, num);
        put_field(&b, f.volume_id);
        disk_buf_puts(&b, "\t");
        put_field(&b, f.label);
        disk_buf_puts(&b, "\t");
        put_field(&b, f.inside);
        disk_buf_puts(&b, "\t");
        put_field(&b, f.last_path);
        snprintf(num, sizeof num, "\t%d\n", (int)f.network);
        disk_buf_puts(&b, num);
    }
    return disk_save_buf(list->path, &b);
}

void disk_folders_free(DiskFolders *list)
{
    if (!list)
        return;
    free(list->items);
    memset(list, 0, sizeof *list);
}

int disk_folder_same(const DiskFolder *a, const DiskFolder *b)
{
    if ((a->network != 0) != (b->network != 0) || (!a->network && a->serial != b->serial))
        return 0;
    char now_a[DISK_UTF8_PATH_BYTES], now_b[DISK_UTF8_PATH_BYTES];
    const int online = disk_path_utf8(a->current_path, now_a, sizeof now_a) == 0 &&
                       disk_path_utf8(b->current_path, now_b, sizeof now_b) == 0;
    const char *dir_a = online ? now_a : nullptr, *dir_b = online ? now_b : nullptr;
    if (a->network)
        return same_spelling(a->last_path, b->last_path, dir_a, dir_b);
    return same_spelling(a->inside, b->inside, dir_a, dir_b);
}

int disk_folders_add(DiskFolders *list, const char16_t *folder, char *err, int errlen)
{
    vx_err(err, errlen, "%s", "");
    char in8[DISK_UTF8_PATH_BYTES], full[PATH_MAX];
    char16_t full16[DISK_LAST_PATH_UNITS + 1];
    if (!folder || disk_path_utf8(folder, in8, sizeof in8) != 0 || !realpath(in8, full) || !is_dir(full)) {
        vx_err(err, errlen, "not a folder");
        return -1;
    }
    strip_trailing_slashes(full);
    // folders.txt keeps one folder a line with its fields between tabs, so a
    // path holding a tab or a line break cannot be stored: written with
    // blanks instead, it would name another folder when the list is read
    // back. A list that is never saved can hold it.
    if (list->path[0] && strpbrk(full, "\t\r\n")) {
        vx_err(err, errlen, "a tab or line break in the path");
        return -1;
    }
    // The full path must fit the last-path field whole.
    int units = disk_u16_from_utf8(full16, sizeof full16 / sizeof full16[0], full, strlen(full));
    if (units < 0 || units >= DISK_LAST_PATH_UNITS) {
        vx_err(err, errlen, "not a folder");
        return -1;
    }
    VxVolumeList vl = {};
    if (vx_volume_of_path(full, &vl) != 0 || vl.count < 1) {
        vx_volume_list_free(&vl);
        vx_err(err, errlen, "cannot find the volume");
        return -1;
    }
    const VxVolume &v = vl.items[0];
    DiskFolder f;
    memset(&f, 0, sizeof f);
    if (disk_u16_from_utf8(f.label, DISK_LABEL_UNITS, v.label, strlen(v.label)) < 0)
        f.label[0] = 0;
    int local = !v.network && v.id[0] &&
                disk_u16_from_utf8(f.volume_id, DISK_VOLUME_ID_UNITS, v.id, strlen(v.id)) > 0;
    disk_u16_copy(f.last_path, DISK_LAST_PATH_UNITS, full16);
    int found = -1;
    if (local) {
        char inside[DISK_UTF8_PATH_BYTES];
        char16_t inside16[DISK_INSIDE_UNITS + 1];
        int n = -1;
        if (inside_of(v.root, v.mount_point, full, inside, sizeof inside) == 0)
            n = disk_u16_from_utf8(inside16, sizeof inside16 / sizeof inside16[0], inside, strlen(inside));
        // A cut path inside would name another folder.
        if (n < 0 || n >= DISK_INSIDE_UNITS) {
            vx_volume_list_free(&vl);
            vx_err(err, errlen, "not a folder");
            return -1;
        }
        disk_u16_copy(f.inside, DISK_INSIDE_UNITS, inside16);
        f.serial = v.serial;
        for (int i = 0; i < list->count && found < 0; i++) {
            const DiskFolder &l = list->items[i];
            if (l.network || l.serial != f.serial || disk_u16_casecmp(l.inside, f.inside) != 0)
                continue;
            // Where the listed spelling leads on this volume.
            char listed[DISK_UTF8_PATH_BYTES], there[DISK_UTF8_PATH_BYTES];
            const int reached = disk_u16_to_utf8(listed, sizeof listed, l.inside) + 1 < sizeof listed &&
                                reach_through(v.root, v.mount_point, listed, there, sizeof there) == 0;
            if (same_spelling(l.inside, f.inside, reached ? there : nullptr, full))
                found = i;
        }
    } else {
        f.network = 1;
        f.volume_id[0] = 0;
        for (int i = 0; i < list->count && found < 0; i++) {
            const DiskFolder &l = list->items[i];
            char listed[DISK_UTF8_PATH_BYTES];
            if (l.network && same_spelling(l.last_path, f.last_path,
                                           disk_path_utf8(l.last_path, listed, sizeof listed) == 0 ? listed : nullptr,
                                           full))
                found = i;
        }
    }
    vx_volume_list_free(&vl);
    if (found >= 0)
        return found;
    choose_name(list, &f);
    if (grow(list, GROW_MAX_FOLDERS) != 0) {
        vx_err(err, errlen, "out of memory");
        return -1;
    }
    int index = list->count;
    list->items[list->count++] = f;
    disk_folders_resolve(list);
    if (disk_folders_save(list) != 0)
        vx_err(err, errlen, "cannot save the folder list");
    return index;
}

int disk_folders_resolve(DiskFolders *list)
{
    VxVolumeList vl = {};
    // A mount table that cannot be read now (no descriptor free, say) tells
    // nothing of the volumes: every folder stays as it was, for a later look.
    if (vx_volume_list(&vl) != 0) {
        vx_volume_list_free(&vl);
        return 0;
    }
    int changed = 0;
    char16_t now[DISK_CURRENT_PATH_UNITS];
    for (int i = 0; i < list->count; i++) {
        DiskFolder &f = list->items[i];
        if (f.removed)
            continue;
        now[0] = 0;
        if (f.network) {
            if (is_dir16(f.last_path))
                disk_u16_copy(now, DISK_CURRENT_PATH_UNITS, f.last_path);
        } else {
            // The volumes with the folder's serial, in mount-table order: the
            // first, or the one whose id is the stored one.
            const char *chosen = nullptr;
            int n_volumes = 0;
            char16_t id16[DISK_VOLUME_ID_UNITS];
            for (int k = 0; k < vl.count; k++) {
                const VxVolume &v = vl.items[k];
                if (v.network || v.serial != f.serial)
                    continue;
                int seen = 0;
                for (int j = 0; j < k && !seen; j++)
                    seen = !vl.items[j].network && vl.items[j].serial == f.serial && strcmp(vl.items[j].id, v.id) == 0;
                if (seen)
                    continue;
                n_volumes++;
                if (!chosen)
                    chosen = v.id;
                if (disk_u16_from_utf8(id16, DISK_VOLUME_ID_UNITS, v.id, strlen(v.id)) >= 0 &&
                    disk_u16_casecmp(id16, f.volume_id) == 0)
                    chosen = v.id;
            }
            char inside[DISK_UTF8_PATH_BYTES], path[DISK_UTF8_PATH_BYTES];
            if (chosen && disk_u16_to_utf8(inside, sizeof inside, f.inside) + 1 < sizeof inside) {
                // The first mount of that volume that shows the folder.
                for (int k = 0; k < vl.count && !now[0]; k++) {
                    const VxVolume &v = vl.items[k];
                    if (v.hidden || v.network || v.serial != f.serial || strcmp(v.id, chosen) != 0)
                        continue;
                    if (reach_through(v.root, v.mount_point, inside, path, sizeof path) != 0 || !is_dir(path))
                        continue;
                    char16_t p16[DISK_CURRENT_PATH_UNITS + 1];
                    int n = disk_u16_from_utf8(p16, DISK_CURRENT_PATH_UNITS + 1, path, strlen(path));
                    if (n > 0 && n < DISK_CURRENT_PATH_UNITS)
                        disk_u16_copy(now, DISK_CURRENT_PATH_UNITS, p16);
                }
            }
            if (now[0]) {
                if (n_volumes == 1 && disk_u16_from_utf8(id16, DISK_VOLUME_ID_UNITS, chosen, strlen(chosen)) >= 0 &&
                    disk_u16_casecmp(id16, f.volume_id) != 0)
                    disk_u16_copy(f.volume_id, DISK_VOLUME_ID_UNITS, id16);
                if (disk_u16_len(now) < (size_t)DISK_LAST_PATH_UNITS)
                    disk_u16_copy(f.last_path, DISK_LAST_PATH_UNITS, now);
            }
        }
        size_t a = disk_u16_len(now), b = disk_u16_len(f.current_path);
        if (a != b || memcmp(now, f.current_path, a * sizeof(char16_t)) != 0) {
            disk_u16_copy(f.current_path, DISK_CURRENT_PATH_UNITS, now);
            changed++;
        }
    }
    vx_volume_list_free(&vl);
    return changed;
}
