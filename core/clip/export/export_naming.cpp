// Names of exported files: the text sanitizer, the sidecar and MIME rules,
// frame file names and the RAW-ZIP naming that keeps the archive's own frame
// names when they follow one pattern. A name handed to the sink never holds
// '/' or '\\': archive texts are sanitized and taken after their last '/'.
#include "core/clip/export/export_internal.h"

static int continuation(u8 c) { return c >= 0x80 && c <= 0xBF; }

int text_sanitize(const char *in, char *out, int out_size, char replacement)
{
    if (!out || out_size <= 0)
        return 0;
    const u8 *p = (const u8 *)(in ? in : "");
    int o = 0, replaced = 0;
    while (*p && out_size - o >= 4) {
        const u8 c = p[0];
        if (c >= 32 && c <= 126 && c != '"' && c != '\\') {
            out[o++] = (char)c;
            p++;
        } else if (c >= 0xC2 && c <= 0xDF && continuation(p[1])) {
            out[o++] = (char)p[0];
            out[o++] = (char)p[1];
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF && continuation(p[1]) && continuation(p[2]) &&
                   (c != 0xE0 || p[1] >= 0xA0) && (c != 0xED || p[1] < 0xA0)) {
            out[o++] = (char)p[0];
            out[o++] = (char)p[1];
            out[o++] = (char)p[2];
            p += 3;
        } else {
            out[o++] = replacement;
            replaced++;
            p++;
        }
    }
    out[o] = 0;
    return replaced;
}

static char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

int export_name_ends_with(const char *name, const char *suffix)
{
    const size_t n = strlen(name), k = strlen(suffix);
    if (n < k)
        return 0;
    for (size_t i = 0; i < k; i++)
        if (ascii_lower(name[n - k + i]) != suffix[i])
            return 0;
    return 1;
}

int is_sidecar_name(const char *name)
{
    return name && (export_name_ends_with(name, ".gcsv") || export_name_ends_with(name, ".jsonl") ||
                    export_name_ends_with(name, ".lensprofile.json"));
}

int export_entry_is_sidecar(const ZipEntry *e)
{
    return e->kind == ZIP_KIND_FILE && is_sidecar_name(e->name);
}

const char *export_mime(const char *name)
{
    if (name && export_name_ends_with(name, ".wav"))
        return EXPORT_MIME_WAV;
    if (name && export_name_ends_with(name, ".json"))
        return EXPORT_MIME_JSON;
    return EXPORT_MIME_OTHER;
}

int export_frame_name(ExportState *st, i64 slot, char out[EXPORT_NAME_BYTES])
{
    const ExportNaming *n = &st->naming;
    const i64 number = export_slot_number(st, slot);
    const int len = vx_snprintf_c(out, EXPORT_NAME_BYTES, "%s%c%0*lld%s", n->base, n->separator, (int)n->digits,
                                  (long long)number, n->suffix);
    if (len < 0 || len >= EXPORT_NAME_BYTES)
        return export_fail(st, EXPORT_ERR_NAME, "clip name too long");
    return 0;
}

// The pattern of one frame name: prefix, separator, digits, ".dng" in any case.
struct NamePattern {
    const char *prefix;
    int prefix_len;
    char separator;
    int digits;
    char suffix[5];
};

static const char *base_name(const char *name)
{
    const char *slash = strrchr(name, '/');
    return slash ? slash + 1 : name;
}

static int name_pattern(const char *entry_name, NamePattern *p)
{
    const char *b = base_name(entry_name);
    const int n = (int)strnlen(b, 4096);
    if (n < 7 || !export_name_ends_with(b, ".dng"))
        return 0;
    int d = n - 4;
    while (d > 0 && b[d - 1] >= '0' && b[d - 1] <= '9')
        d--;
    const int digits = n - 4 - d;
    // At least one prefix byte before the separator.
    if (digits < 1 || digits > 18 || d < 2 || (b[d - 1] != '_' && b[d - 1] != '-') || d - 1 > 255)
        return 0;
    p->prefix = b;
    p->prefix_len = d - 1;
    p->separator = b[d - 1];
    p->digits = digits;
    memcpy(p->suffix, b + n - 4, 4);
    p->suffix[4] = 0;
    return 1;
}

static int same_pattern(const NamePattern *a, const NamePattern *b)
{
    return a->prefix_len == b->prefix_len && memcmp(a->prefix, b->prefix, (size_t)a->prefix_len) == 0 &&
           a->separator == b->separator && a->digits == b->digits && memcmp(a->suffix, b->suffix, 4) == 0;
}

// 1 when every frame of the clip follows the first frame's name pattern and
// its prefix needs no sanitizing and 10^digits covers `numbers`.
static int archive_pattern(const ClipContext *clip, i64 numbers, NamePattern *first)
{
    const ZipArchive *z = &clip->zip;
    for (int i = 0; i < clip->frame_count; i++) {
        const int rec = clip->frames[i].record;
        if (rec < 0 || rec >= z->n_entries || !z->entries[rec].name)
            return 0;
        NamePattern p;
        if (!name_pattern(z->entries[rec].name, i == 0 ? first : &p))
            return 0;
        if (i > 0 && !same_pattern(first, &p))
            return 0;
    }
    u64 room = 1;
    for (int k = 0; k < first->digits; k++)
        room *= 10;
    if ((u64)numbers > room)
        return 0;
    char prefix[256], clean[EXPORT_BASE_BYTES];
    memcpy(prefix, first->prefix, (size_t)first->prefix_len);
    prefix[first->prefix_len] = 0;
    // A prefix that would need any byte replaced keeps the clip name.
    return text_sanitize(prefix, clean, sizeof clean, '_') == 0 && strcmp(clean, prefix) == 0;
}

int export_naming_init(ExportState *st, i64 numbers)
{
    ExportNaming *n = &st->naming;
    memset(n, 0, sizeof *n);
    NamePattern p;
    if (st->clip->frame_count > 0 && archive_pattern(st->clip, numbers < 0 ? 0 : numbers, &p)) {
        memcpy(n->base, p.prefix, (size_t)p.prefix_len);
        n->base[p.prefix_len] = 0;
        n->separator = p.separator;
        n->digits = p.digits;
        memcpy(n->suffix, p.suffix, 5);
        n->from_archive = 1;
        return 0;
    }
    const char *name = st->clip_name && st->clip_name[0] ? st->clip_name : "clip";
    if (strlen(name) >= sizeof n->base)
        return export_fail(st, EXPORT_ERR_NAME, "clip name too long");
    strcpy(n->base, name);
    n->separator = '_';
    n->digits = 6;
    memcpy(n->suffix, ".dng", 5);
    return 0;
}

int export_sound_copy_name_make(const ExportState *st, int entry, char out[EXPORT_NAME_BYTES])
{
    const ZipArchive *z = &st->clip->zip;
    const char *name = entry >= 0 && entry < z->n_entries && z->entries[entry].name ? z->entries[entry].name : "";
    // The extension of the entry's own name: a '.' in a folder name above it
    // would bring the folder's '/' along.
    const char *dot = strrchr(base_name(name), '.');
    char ext[EXPORT_NAME_BYTES];
    text_sanitize(dot ? dot : "", ext, sizeof ext, '_');
    const int len = vx_snprintf_c(out, EXPORT_NAME_BYTES, "%s%s", st->naming.base, ext);
    return len < 0 || len >= EXPORT_NAME_BYTES ? -1 : 0;
}

int export_sound_copy_name(ExportState *st, int entry, char out[EXPORT_NAME_BYTES])
{
    if (export_sound_copy_name_make(st, entry, out) != 0)
        return export_fail(st, EXPORT_ERR_NAME, "clip name too long");
    return 0;
}

int export_sidecar_name(const ExportState *st, const ExportSidecar *sc, char out[EXPORT_NAME_BYTES])
{
    const ZipArchive *z = &st->clip->zip;
    const char *name = sc->entry >= 0 && sc->entry < z->n_entries && z->entries[sc->entry].name
                           ? z->entries[sc->entry].name
                           : "";
    int len;
    if (sc->slot >= 0) {
        // A numbered log keeps the last five characters of its name (".gcsv"
        // in the case it was written).
        const size_t n = strlen(name);
        const ExportNaming *nm = &st->naming;
        len = vx_snprintf_c(out, EXPORT_NAME_BYTES, "%s%c%0*lld%s", nm->base, nm->separator, (int)nm->digits,
                            (long long)export_slot_number(st, sc->slot), n >= 5 ? name + n - 5 : name);
    } else {
        const char *b = base_name(name);
        // Sanitizing never lengthens a text, and a buffer four bytes larger
        // lets it copy every byte of one that fits.
        if (strlen(b) >= (size_t)EXPORT_NAME_BYTES)
            return -1;
        char clean[EXPORT_NAME_BYTES + 4];
        text_sanitize(b, clean, sizeof clean, '_');
        len = vx_snprintf_c(out, EXPORT_NAME_BYTES, "%s", clean);
    }
    return len < 0 || len >= EXPORT_NAME_BYTES ? -1 : 0;
}
