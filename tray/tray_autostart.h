// Start at sign-in: the XDG autostart entry of the tray program,
// "$XDG_CONFIG_HOME/autostart/orvistudio-virtual-disk.desktop" (else under
// ~/.config), which runs the program's own path with --autostart. No state;
// any thread.
#pragma once
#include <cstddef>

// The entry's path into buf (n bytes). 0, or -1 when there is no
// configuration folder or the path does not fit.
int tray_autostart_path(char *buf, size_t n);

// The entry's text for program (an absolute UTF-8 path) into buf (n bytes):
// Exec is the path in double quotes, with the characters the desktop entry
// format asks to escape escaped, then --autostart. 0, or -1 when the path
// cannot be written there (control characters) or the text does not fit.
int tray_desktop_entry(const char *program, char *buf, size_t n);

// Makes the entry (on: written through "<path>.new" and a rename) or removes
// it (off). Nothing happens when the configuration folder comes from
// LIRVO_DNGDISK_DIR: a test or portable set-up is not started at sign-in.
// 0 done, 1 skipped, -1 when the entry could not be written or removed.
int tray_set_autostart(int on, const char *program);
