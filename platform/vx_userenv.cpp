// The user's folders in the environment (see vx_userenv.h).
#include "platform/vx_userenv.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

int vx_user_env_settle(void)
{
    static const char *const xdg[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                      "XDG_RUNTIME_DIR"};
    for (const char *name : xdg) {
        const char *v = getenv(name);
        if (v && v[0] != '/')
            unsetenv(name);
    }
    const char *home = getenv("HOME");
    if (home && home[0] == '/')
        return 0;
    struct passwd pw, *found = nullptr;
    char tmp[4096];
    if (getpwuid_r(getuid(), &pw, tmp, sizeof tmp, &found) == 0 && found && pw.pw_dir && pw.pw_dir[0] == '/')
        return setenv("HOME", pw.pw_dir, 1) == 0 ? 0 : -1;
    // No home to be had: an empty or relative one would still name the
    // current folder.
    unsetenv("HOME");
    return -1;
}
