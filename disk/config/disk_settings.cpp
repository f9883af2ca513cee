// disk.ini: the drive letter, the remembered automatic letter and the tray
// switches as key=value lines; lines of other keys are kept on saving.
#include <cstdio>
#include <cstring>

#include "disk/config/disk_config.h"
#include "disk/config/disk_config_internal.h"

namespace {

constexpr size_t LINE_BYTES = 512;   // lines of up to 511 bytes
constexpr size_t KEPT_BYTES = 8191;  // other keys' lines kept, at most
constexpr size_t KEPT_SPARE = 2;

const char HEADER[] = "# orvistudio Virtual Disk settings\n";

enum Key { KEY_NONE, KEY_LETTER, KEY_AUTO_LETTER, KEY_TRAY, KEY_AUTOSTART };

// Splits a line (cut before at trailing CR, LF and blanks) into key and
// value at the first '='. KEY_NONE for comments, lines without '=' and other
// keys; *value_out points into line.
Key classify(char *line, size_t len, const char **value_out, int *comment_out)
{
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r' || line[len - 1] == ' ' || line[len - 1] == '\t'))
        line[--len] = 0;
    *comment_out = line[0] == '#';
    char *eq = (char *)memchr(line, '=', len);
    if (*comment_out || !eq)
        return KEY_NONE;
    *eq = 0;
    *value_out = eq + 1;
    Key k = KEY_NONE;
    if (strcmp(line, "letter") == 0)
        k = KEY_LETTER;
    else if (strcmp(line, "auto_letter") == 0)
        k = KEY_AUTO_LETTER;
    else if (strcmp(line, "tray") == 0)
        k = KEY_TRAY;
    else if (strcmp(line, "autostart") == 0)
        k = KEY_AUTOSTART;
    *eq = '=';
    return k;
}

// "auto" in any case: none. Otherwise the first character, upper-cased,
// must be D..Z and be followed by ':' or nothing.
char16_t parse_letter(const char *v)
{
    static const char AUTO[] = "auto";
    size_t i = 0;
    while (i < 4 && (v[i] | 0x20) == AUTO[i])
        i++;
    if (i == 4 && v[4] == 0)
        return 0;
    char c = v[0];
    if (c >= 'a' && c <= 'z')
        c = (char)(c - 'a' + 'A');
    if (c < 'D' || c > 'Z' || (v[1] != 0 && v[1] != ':'))
        return 0;
    return (char16_t)c;
}

// A letter is written only as a printable ASCII character.
int writable_letter(char16_t c) { return c > 0x20 && c < 0x7F; }

}  // namespace

int disk_settings_load(DiskSettings *s, const char16_t *path)
{
    memset(s, 0, sizeof *s);
    s->tray = 1;
    s->autostart = 1;
    DiskLineReader r;
    const int opened = disk_lines_open_kept(&r, s->path, path);
    if (opened != 0) {
        // A file that cannot be read must not be replaced by the defaults.
        if (opened < 0)
            s->path[0] = 0;
        return opened < 0 ? -1 : 0;
    }
    char line[LINE_BYTES];
    size_t len;
    while (disk_lines_next(&r, line, sizeof line, &len, nullptr)) {
        const char *v = "";
        int comment;
        switch (classify(line, len, &v, &comment)) {
        case KEY_LETTER:
            s->letter = parse_letter(v);
            break;
        case KEY_AUTO_LETTER:
            s->auto_letter = parse_letter(v);
            break;
        case KEY_TRAY:
            s->tray = disk_parse_int(v, strlen(v)) != 0;
            break;
        case KEY_AUTOSTART:
            s->autostart = disk_parse_int(v, strlen(v)) != 0;
            break;
        case KEY_NONE:
            break;
        }
    }
    disk_lines_close(&r);
    return 0;
}

int disk_settings_save(const DiskSettings *s)
{
    if (!s || !s->path[0])
        return 0;

    // The previous file's other lines, as they stand, in their order.
    char kept[KEPT_BYTES + 1];
    size_t kept_len = 0;
    DiskLineReader r;
    if (disk_lines_open(&r, s->path) == 0) {
        char line[LINE_BYTES], probe[LINE_BYTES];
        size_t len;
        while (disk_lines_next(&r, line, sizeof line, &len, nullptr)) {
            memcpy(probe, line, len + 1);
            const char *v;
            int comment;
            if (classify(probe, len, &v, &comment) != KEY_NONE || comment)
                continue;
            if (kept_len + len + 1 + KEPT_SPARE > KEPT_BYTES)
                continue;
            memcpy(kept + kept_len, line, len);
            kept_len += len;
            kept[kept_len++] = '\n';
        }
        disk_lines_close(&r);
    }

    char head[128];
    size_t n = 0;
    n += (size_t)snprintf(head + n, sizeof head - n, "%s", HEADER);
    if (s->letter && writable_letter(s->letter))
        n += (size_t)snprintf(head + n, sizeof head - n, "letter=%c\n", (char)s->letter);
    else
        n += (size_t)snprintf(head + n, sizeof head - n, "letter=auto\n");
    if (s->auto_letter && writable_letter(s->auto_letter))
        n += (size_t)snprintf(head + n, sizeof head - n, "auto_letter=%c\n", (char)s->auto_letter);
    n += (size_t)snprintf(head + n, sizeof head - n, "tray=%d\nautostart=%d\n", (int)s->tray, (int)s->autostart);

    DiskBuf b = {};
    disk_buf_put(&b, head, n);
    disk_buf_put(&b, kept, kept_len);
    return disk_save_buf(s->path, &b);
}
