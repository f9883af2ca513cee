// Status texts by disk state.
#include "tray/tray_status.h"

#include "disk/config/disk_text.h"
#include "tray/tray_supervisor.h"
#include "tray/tray_text.h"

// Writes up to three units, so out needs room for them: 'E' gives "E:", and letter 0 gives an
// empty string instead of a lone colon.
void tray_drive_name(char16_t *out, char16_t letter)
{
    out[0] = letter;
    out[1] = letter ? u':' : 0;
    out[2] = 0;
}

char16_t *tray_status_text(char16_t *out, size_t units, int state, char16_t letter)
{
    int text;
    switch (state) {
    case TRAY_STATE_CONNECTED: text = TRAY_TEXT_CONNECTED; break;
    case TRAY_STATE_LETTER_TAKEN: text = TRAY_TEXT_LETTER_TAKEN; break;
    case TRAY_STATE_NO_DRIVER: text = TRAY_TEXT_NO_DRIVER; break;
    case TRAY_STATE_NO_FOLDERS: text = TRAY_TEXT_NO_FOLDERS; break;
    case TRAY_STATE_RESTARTING: text = TRAY_TEXT_RESTARTING; break;
    // A state without a case of its own reads as starting.
    default: text = TRAY_TEXT_STARTING; break;
    }
    char16_t drive[3];
    tray_drive_name(drive, letter);
    // A larger buffer is still filled only up to this cap; a smaller one keeps its own size.
    if (units > TRAY_STATUS_UNITS)
        units = TRAY_STATUS_UNITS;
    return tray_format(out, units, tray_text(text), letter ? drive : nullptr);
}

char16_t *tray_tip_text(char16_t *out, size_t units, int state, char16_t letter)
{
    // With no room at all, even the terminator written below would land outside the buffer.
    if (units == 0)
        return out;
    if (units > TRAY_TIP_UNITS)
        units = TRAY_TIP_UNITS;
    char16_t status[TRAY_STATUS_UNITS];
    tray_status_text(status, TRAY_STATUS_UNITS, state, letter);
    // The appends continue from the terminator, so out must be an empty string first.
    out[0] = 0;
    disk_u16_append(out, units, tray_text(TRAY_TEXT_TITLE));
    disk_u16_append(out, units, u"\n");
    disk_u16_append(out, units, status);
    return out;
}
