// The tray icon's menu.
#include "tray/tray_menu.h"

#include <QAction>
#include <QMenu>

#include "tray/tray_status.h"
#include "tray/tray_supervisor.h"
#include "tray/tray_ui.h"

// The entries are gathered in a zeroed local struct and copied to out at the end, so open stays
// null when its entry is skipped.
void tray_menu_fill(QMenu *menu, int state, char16_t letter, TrayMenuActions *out)
{
    // Deletes the actions the menu owns, so pointers handed out by an earlier fill must not be
    // used afterwards.
    menu->clear();
    TrayMenuActions a = {};
    char16_t status[TRAY_STATUS_UNITS];
    tray_status_text(status, TRAY_STATUS_UNITS, state, letter);
    a.status = menu->addAction(QString::fromUtf16(status));
    a.status->setEnabled(false);
    menu->addSeparator();
    // Connected with letter 0 adds no open entry, since there is no drive to name.
    if (state == TRAY_STATE_CONNECTED && letter) {
        char16_t drive[3], open[TRAY_STATUS_UNITS];
        tray_drive_name(drive, letter);
        tray_format(open, TRAY_STATUS_UNITS, tray_text(TRAY_TEXT_OPEN), drive);
        a.open = menu->addAction(QString::fromUtf16(open));
        menu->setDefaultAction(a.open);
    }
    a.settings = menu->addAction(tray_string(TRAY_TEXT_SETTINGS));
    menu->addSeparator();
    a.quit = menu->addAction(tray_string(TRAY_TEXT_QUIT));
    if (out)
        *out = a;
}
