// Dialog units, the message box layout and the colour rule.
#include "tray/tray_layout.h"

#include <algorithm>
#include <cstdint>

// The 52 letters whose average advance is the base width.
constexpr int kLayoutBaseLetters = 52;

int tray_mul_div(int a, int b, int c)
{
    if (c == 0)
        return 0;
    // The product is formed in 64 bits so it cannot overflow; only the final quotient must fit an
    // int.
    int64_t p = int64_t(a) * b;
    int64_t q = c;
    // Moving the sign to p keeps q / 2 a positive rounding term.
    if (q < 0)
        p = -p, q = -q;
    // Division truncates towards zero, so a negative p is rounded as its positive mirror: 5 / 2
    // gives (5 + 1) / 2 = 3, and -5 / 2 gives -3.
    int64_t r = p >= 0 ? (p + q / 2) / q : -((-p + q / 2) / q);
    return int(r);
}

TrayDialogUnits tray_units_of(int advance_52_px, int height_px)
{
    TrayDialogUnits u;
    // Adding half of 52 rounds to nearest: an advance of 390 is 7.5 per letter and gives 416 / 52
    // = 8. The minimum of 1 keeps the 400-unit sizes used as divisors above zero.
    u.base_w_px = std::max(1, (advance_52_px + kLayoutBaseLetters / 2) / kLayoutBaseLetters);
    u.base_h_px = std::max(1, height_px);
    return u;
}

int tray_du_to_px_x(const TrayDialogUnits &u, int du)
{
    return tray_mul_div(du, u.base_w_px, 4);
}

int tray_du_to_px_y(const TrayDialogUnits &u, int du)
{
    return tray_mul_div(du, u.base_h_px, 8);
}

TrayRect tray_du_rect_to_px(const TrayDialogUnits &u, TrayRect du)
{
    // Example with base width 7: x 1, w 2 maps to edges 2 and 5, so 3 pixels wide, and a neighbour
    // at x 3 starts at 5. Converting the width alone would give 4 and overlap it by a pixel.
    const int left = tray_du_to_px_x(u, du.x), right = tray_du_to_px_x(u, du.x + du.w);
    const int top = tray_du_to_px_y(u, du.y), bottom = tray_du_to_px_y(u, du.y + du.h);
    return TrayRect{left, top, right - left, bottom - top};
}

// px * 400 / (pixels of 400 units), rounded up.
static int px_to_du_ceil(int px, int px_per_400)
{
    if (px <= 0 || px_per_400 <= 0)
        return 0;
    const int64_t num = int64_t(px) * 400;
    // Rounding up keeps measured text from being cut. With base width 7, 400 units are 700 pixels,
    // so 100 pixels are 57.1 units and become 58.
    return int((num + px_per_400 - 1) / px_per_400);
}

int tray_px_to_du_x(const TrayDialogUnits &u, int px)
{
    return px_to_du_ceil(px, tray_du_to_px_x(u, 400));
}

int tray_px_to_du_y(const TrayDialogUnits &u, int px)
{
    return px_to_du_ceil(px, tray_du_to_px_y(u, 400));
}

// Mirroring twice restores the original: in a client width of 500, x 20 with width 100 becomes
// 380, and 380 becomes 20 again.
int tray_mirror_x(int client_w_px, int x_px, int w_px)
{
    return client_w_px - (x_px + w_px);
}

void tray_message_layout(int message_h_du, int first_text_w_du, int second_text_w_du,
                         TrayMessageLayout *out)
{
    constexpr int kLeft = 14, kTop = 12, kRight = 240, kGap = 4, kButtonH = 14;
    constexpr int kClientW = 250, kButtonsBelow = 26, kClientBelow = 48;
    *out = TrayMessageLayout{};
    out->message = TrayRect{kLeft, kTop, TRAY_MESSAGE_WRAP_DU, message_h_du};
    const int y = message_h_du + kButtonsBelow;
    // Both button widths follow the same rule although written differently: text of 30 gives 54
    // for either, text of 50 gives 66.
    const int w1 = std::max(38, first_text_w_du) + 16;
    // A width of 0 still makes a second button; only a negative one means there is none.
    if (second_text_w_du >= 0) {
        const int w2 = std::max(54, second_text_w_du + 16);
        out->has_second = true;
        out->second = TrayRect{kRight - w2, y, w2, kButtonH};
        // Placed from the right edge inwards: with w2 66 and w1 54, the second button starts at
        // 174 and the first at 116, ending at 170, 4 units before it.
        out->first = TrayRect{kRight - w2 - kGap - w1, y, w1, kButtonH};
    } else {
        out->first = TrayRect{kRight - w1, y, w1, kButtonH};
    }
    out->client_w = kClientW;
    out->client_h = message_h_du + kClientBelow;
}

bool tray_id_is_line(int id)
{
    return id >= TRAY_ID_LINE_FIRST && id <= TRAY_ID_LINE_LAST;
}

bool tray_id_is_label(int id)
{
    return id >= TRAY_ID_LABEL_FIRST && id <= TRAY_ID_LABEL_LAST;
}

bool tray_id_is_note(int id)
{
    return id >= TRAY_ID_NOTE_FIRST && id <= TRAY_ID_NOTE_LAST;
}

TrayControlColours tray_control_colours(TrayControlClass cls, int id, bool disabled,
                                        bool label_button_disabled)
{
    TrayControlColours c;
    switch (cls) {
    // The class is tested before the identifier, so an edit or list numbered in the line or note
    // range still gets the base colours.
    case TRAY_EDIT:
    case TRAY_LIST:
    case TRAY_COMBO:
        c.brush = TRAY_BRUSH_BASE;
        c.background = TRAY_RGB_BASE;
        c.text = disabled ? TRAY_RGB_DISABLED : TRAY_RGB_TEXT;
        return c;
    default:
        break;
    }
    // Returns before the disabled test, so a separator looks the same whether disabled or not.
    if (tray_id_is_line(id)) {
        c.brush = TRAY_BRUSH_LINE;
        c.background = TRAY_RGB_LINE;
        c.text = TRAY_RGB_TEXT;
        return c;
    }
    c.brush = TRAY_BRUSH_WINDOW;
    c.background = TRAY_RGB_WINDOW;
    // Comes before the note test, so a disabled description is drawn as disabled. The button's
    // state counts only for label identifiers and is ignored for others.
    if (disabled || (tray_id_is_label(id) && label_button_disabled))
        c.text = TRAY_RGB_DISABLED;
    else if (tray_id_is_note(id))
        c.text = TRAY_RGB_SECONDARY;
    else
        c.text = TRAY_RGB_TEXT;
    return c;
}
