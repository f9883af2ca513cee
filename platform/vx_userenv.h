// The user's folders as a program finds them in its environment at start.
#pragma once

// Settles the environment that names the user's folders before anything
// reads it (call first in main, before any thread or Qt object exists):
// HOME that is unset, empty or not an absolute path becomes the home folder
// of the password database, when that one is absolute; XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR that are
// set but not absolute are removed, as the XDG rules ignore such values.
// Otherwise a program would keep its settings and logs in the current folder
// or in "/". 0 when HOME is absolute afterwards, -1 when no home was found.
int vx_user_env_settle(void);
