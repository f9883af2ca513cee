// The output folders: every folder of a path made, the existing ones kept.
#include "converter/conv_output_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/base/vx_base.h"

namespace
{

// mkdir that counts an existing folder as success.
int make_dir(const char *path)
{
    if (mkdir(path, 0777) == 0)
        return 0;
    struct stat st;
    if (errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    return -1;
}

} // namespace

int conv_mkdirs(const char *path)
{
    if (!path)
        return -1;
    size_t n = strlen(path);
    // A longer path is never cut short (that would create another folder);
    // the callers refuse it.
    if (n > CONV_PATH_MAX_CHARS)
        return -1;
    char buf[CONV_PATH_MAX_CHARS + 1];
    memcpy(buf, path, n + 1);
    for (size_t i = 1; i < n; i++) {
        if (buf[i] != '/')
            continue;
        buf[i] = 0;
        make_dir(buf);
        buf[i] = '/';
    }
    return make_dir(buf);
}

void conv_name_fit(char *out, const char *name, size_t extra)
{
    snprintf(out, NAME_MAX + 1, "%s", name);
    if (strlen(out) > NAME_MAX - extra) {
        out[NAME_MAX - extra] = 0;
        vx_utf8_trim_tail(out);
    }
}
