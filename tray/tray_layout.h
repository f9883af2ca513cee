// Layout and colour rules of the tray dialogs, kept apart from the widgets:
// dialog units and their conversion to pixels, the message box layout, the
// control identifier ranges and which colours each control gets.
// Pure functions on plain values; callable from any thread.
#pragma once
#include <cstdint>

// Colours as 0xRRGGBB (all greys, so the same in either byte order).
enum : uint32_t {
    TRAY_RGB_WINDOW = 0x232323,    // window and static background
    TRAY_RGB_BASE = 0x1B1B1B,      // list and edit background
    TRAY_RGB_SELECTED = 0x3E3E3E,  // selected list row
    TRAY_RGB_LINE = 0x404040,      // separator lines
    TRAY_RGB_TEXT = 0xE1E1E1,      // normal text
    TRAY_RGB_SECONDARY = 0x969696, // secondary text (descriptions)
    TRAY_RGB_DISABLED = 0x696969,  // disabled or offline text
};

// Identifier ranges that change how a control is coloured.
enum {
    TRAY_ID_LINE_FIRST = 900,   // 900-909: separator lines, one dialog unit high
    TRAY_ID_LINE_LAST = 909,
    TRAY_ID_LABEL_FIRST = 1000, // 1000-1099: the clickable label of button id - 1000
    TRAY_ID_LABEL_LAST = 1099,
    TRAY_ID_NOTE_FIRST = 1900,  // 1900-1919: descriptions
    TRAY_ID_NOTE_LAST = 1919,
    // The message box: its message, first and second button.
    TRAY_ID_MESSAGE = -1,
    TRAY_ID_FIRST_BUTTON = 1,
    TRAY_ID_SECOND_BUTTON = 7,
};

// The control classes a dialog is built from.
enum TrayControlClass {
    TRAY_STATIC,          // text or line; plain text, word-wrapped
    TRAY_BUTTON,          // push button
    TRAY_DEFAULT_BUTTON,  // the push button that Enter presses
    TRAY_RADIO,           // radio button
    TRAY_CHECK,           // check box
    TRAY_EDIT,            // one-line edit
    TRAY_LIST,            // list box
    TRAY_COMBO,           // drop-down list (no typing)
};

// Pixel size of the dialog units of one font: base width is the average
// advance of "A".."Z" "a".."z", base height the font's line height.
// One horizontal unit is base_w_px / 4 pixels, one vertical unit base_h_px / 8.
struct TrayDialogUnits {
    int base_w_px;
    int base_h_px;
};

struct TrayRect {
    int x, y, w, h;
};

// Units from the advance of the 52 letters and the line height, in pixels
// (the average rounded to the nearest pixel; at least 1 each).
TrayDialogUnits tray_units_of(int advance_52_px, int height_px);

// a * b / c rounded to the nearest, halves away from zero; 0 when c is 0.
int tray_mul_div(int a, int b, int c);

// One coordinate in dialog units to pixels.
int tray_du_to_px_x(const TrayDialogUnits &u, int du);
int tray_du_to_px_y(const TrayDialogUnits &u, int du);

// A rectangle in dialog units to pixels: its left/top and right/bottom edges
// are mapped each, so neighbouring rectangles stay flush.
TrayRect tray_du_rect_to_px(const TrayDialogUnits &u, TrayRect du);

// A measured size in pixels to dialog units through the pixel size of 400 x
// 400 units; a fraction counts as a whole unit.
int tray_px_to_du_x(const TrayDialogUnits &u, int px);
int tray_px_to_du_y(const TrayDialogUnits &u, int px);

// The x of a control in a right-to-left window: its left-to-right rectangle
// mirrored in a client area client_w_px wide.
int tray_mirror_x(int client_w_px, int x_px, int w_px);

// The message box in dialog units.
struct TrayMessageLayout {
    TrayRect message;  // at (14, 12), 222 wide, as high as the wrapped text
    TrayRect first;    // default button, identifier 1
    TrayRect second;   // identifier 7; all zero when there is none
    bool has_second;
    int client_w, client_h;
};

// Lays out a message of message_h_du wrapped at 222 units, a first button
// whose text is first_text_w_du wide and, when second_text_w_du >= 0, a
// second button: max(38, first text) + 16 and max(54, second text + 16)
// units wide, 14 high, at message height + 26, right-aligned to end at 240
// with 4 units between them; client 250 x (message height + 48).
void tray_message_layout(int message_h_du, int first_text_w_du, int second_text_w_du,
                         TrayMessageLayout *out);

enum {
    TRAY_MESSAGE_WRAP_DU = 222,
};

// Which of the three style brushes fills a control.
enum TrayBrush {
    TRAY_BRUSH_WINDOW,  // 0x232323
    TRAY_BRUSH_BASE,    // 0x1B1B1B
    TRAY_BRUSH_LINE,    // 0x404040
};

struct TrayControlColours {
    TrayBrush brush;
    uint32_t background;
    uint32_t text;
};

// The colours of a control: edits, lists and drop-down lists take the base
// brush with normal text; statics, buttons, radio buttons and check boxes
// take the line brush for identifiers 900-909, else the window brush with
// normal text, secondary text for descriptions (1900-1919). Disabled text
// (0x696969) wins when the control is disabled or, for a label
// (1000-1099), when the button it belongs to is.
TrayControlColours tray_control_colours(TrayControlClass cls, int id, bool disabled,
                                        bool label_button_disabled);

bool tray_id_is_line(int id);
bool tray_id_is_label(int id);
bool tray_id_is_note(int id);
