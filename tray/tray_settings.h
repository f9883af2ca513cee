// The disk settings window of the tray program: the folders on the disk
// (add, rename, remove), the drive letter (automatic or fixed), the tray
// icon and start at sign-in. It edits private copies of folders.txt and
// disk.ini and writes both only on OK, which applies what was changed in
// the window to both files as they are then (under the configuration's
// lock), so that changes another writer made meanwhile stay. One window at
// a time; GUI thread only.
#pragma once
#include <QString>

#include <functional>

#include "disk/config/disk_config.h"

class QDialog;
class QWidget;

// Control identifiers of the window.
enum {
    SETTINGS_ID_LIST = 210,
    SETTINGS_ID_ADD = 211,
    SETTINGS_ID_RENAME = 212,
    SETTINGS_ID_REMOVE = 213,
    SETTINGS_ID_AUTO = 20,
    SETTINGS_ID_FIXED = 21,
    SETTINGS_ID_LETTER = 230,
    SETTINGS_ID_TRAY = 30,
    SETTINGS_ID_AUTOSTART = 31,
    SETTINGS_ID_OK = 1,
    SETTINGS_ID_CANCEL = 2,
    SETTINGS_ID_RENAME_EDIT = 101,
    // The longest name the rename edit takes, and the most units read from it.
    SETTINGS_NAME_MAX_CHARS = 100,
    SETTINGS_NAME_READ_UNITS = 127,
    // The most folders the window lets the list hold.
    SETTINGS_MAX_FOLDERS = 64,
};

// The folder picker: the chosen folder, or an empty string for none.
using SettingsPicker = std::function<QString(QWidget *parent)>;
// Replaces the system folder picker (tests); an empty function restores it.
void settings_set_picker(SettingsPicker pick);

// Brings an open settings window to the front and returns 0; otherwise runs
// the window (its own window in the task bar, centred over owner when that
// is visible) and returns 1 when it ended with OK. saved is called once
// after both files were written.
int settings_open(QWidget *owner, std::function<void()> saved);

// The open settings window, or null.
QDialog *settings_window();

// The layout widths in dialog units: W (text 12) and B (the three buttons).
int settings_button_width(int add_du, int rename_du, int remove_du);

// A new disk name for row of list, as typed (trimmed of blanks at both ends
// into *name_out): 0 taken, TRAY_TEXT_NAME_INVALID or TRAY_TEXT_NAME_TAKEN.
int settings_check_name(const DiskFolders *list, int row, const QString &typed, QString *name_out);

// The entries of the letter list: D..Z that are usable, where this disk is
// mounted, or the fixed letter of s; into letters (at least 23), their
// count returned; *select_out is the index to select.
int settings_letters(const DiskSettings *s, char16_t *letters, int *select_out);
