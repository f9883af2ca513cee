// The tray icon's menu: the greyed status line, "Open E:" (the default entry,
// only while the disk is connected), "Disk settings…" and "Quit". Built
// anew for each state; GUI thread only.
#pragma once

class QAction;
class QMenu;

struct TrayMenuActions {
    QAction *status;
    QAction *open;      // null unless connected
    QAction *settings;
    QAction *quit;
};

// Clears menu and fills it for state (TrayDiskState) and letter; the actions
// belong to the menu. out may be null.
void tray_menu_fill(QMenu *menu, int state, char16_t letter, TrayMenuActions *out);
