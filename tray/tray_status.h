// The status texts of the tray program: the line for each disk state, the
// icon's tip and the drive's name ("E:"). UTF-16 into caller buffers, in the
// process language (tray_text); no widgets, any thread.
#pragma once
#include <cstddef>

enum {
    TRAY_STATUS_UNITS = 300,  // status text, terminator included
    TRAY_TIP_UNITS = 128,     // icon tip, terminator included
};

// "E:" for a letter, "" for 0, into out (at least 3 units).
void tray_drive_name(char16_t *out, char16_t letter);

// The status text of a state (TrayDiskState) with its letter (0 = none: the
// drive is left out) into out (units, terminator included, at most
// TRAY_STATUS_UNITS used). An unknown state gives the starting text.
char16_t *tray_status_text(char16_t *out, size_t units, int state, char16_t letter);

// The icon tip: the title, a line break and the status text, cut to
// TRAY_TIP_UNITS - 1 units without splitting a character.
char16_t *tray_tip_text(char16_t *out, size_t units, int state, char16_t letter);
