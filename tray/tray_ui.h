// The dark dialog kit of the tray program on Qt Widgets: the application's
// look, modal dialogs laid out in dialog units of the language's font,
// controls tagged with identifiers and coloured by them, and the small
// message box every tray window uses.
// GUI thread only, after the QApplication exists. Controls belong to their
// dialog (Qt parent); dialogs made by tray_dialog live for that call.
#pragma once
#include <QBrush>
#include <QFont>
#include <QLabel>
#include <QString>

#include "tray/tray_layout.h"
#include "tray/tray_text.h"

class QDialog;
class QIcon;
class QMouseEvent;
class QWidget;

// A dialog's fonts and brushes, filled by tray_dialog_setup.
struct TrayStyle {
    QFont font;     // the dialog font: the language's family at 9 points
    QFont bold;     // its semi-bold copy, for section headings
    QBrush window;  // 0x232323
    QBrush base;    // 0x1B1B1B
    QBrush line;    // 0x404040
};

// Style flags of tray_add_control.
enum : unsigned {
    TRAY_STYLE_NOTIFY = 1u << 0,   // static: clicks are reported (TrayLabel::clicked)
    TRAY_STYLE_GROUP = 1u << 1,    // radio button: starts a new group
    TRAY_STYLE_TABSTOP = 1u << 2,  // reached with Tab (else only by a click)
    TRAY_STYLE_BORDER = 1u << 3,   // edit, list: drawn with a frame
    TRAY_STYLE_VSCROLL = 1u << 4,  // list, drop-down list: vertical scroll bar when needed
};

// The static control: plain text (never rich text, no mnemonics), wrapped at
// its width; with TRAY_STYLE_NOTIFY a left click inside it emits clicked().
class TrayLabel : public QLabel {
    Q_OBJECT
public:
    explicit TrayLabel(QWidget *parent = nullptr);
    void setNotify(bool on) { notify_ = on; }
    bool notify() const { return notify_; }

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    bool notify_ = false;
};

// Once per process: the Fusion style with the dark palette for the whole
// application, and right-to-left layout when the language is Arabic.
// 0, or -1 when no QApplication exists yet.
int tray_ui_init(void);

// Called with the new dialog before it is shown: creates the controls and
// connects them (the dialog is their context object); ends the dialog with
// dialog->done(result).
using TrayDialogInit = void (*)(QDialog *dialog, void *param);

// Runs a dialog until it ends: no title, the language's dialog font, 300 x
// 200 dialog units until placed. owner: the window it is modal to and
// centred over; without one it blocks no other window (the tray icon and
// its menu keep working). app_window: the dialog is a window of its own in
// the task bar (no Qt parent; still centred over a visible owner). Returns
// the value given to done(), 0 when the window was closed, -1 without a
// QApplication.
int tray_dialog(QWidget *owner, TrayDialogInit init, void *param, bool app_window);

// The innermost dialog tray_dialog is running that is visible, or null.
QDialog *tray_running_dialog(void);

// The language's dialog font (its family asked for first, at 9 points).
QFont tray_dialog_font(void);

// Dialog set-up: fills *style_out (may be null) from the window's font, gives
// the window the dark palette and the language's direction, and keeps the
// brushes for tray_dialog_colours.
void tray_dialog_setup(QWidget *window, TrayStyle *style_out);

// The program's icon, in the sizes a window and the notification area use.
QIcon tray_app_icon(void);
// Sets the program's icon on a window.
void tray_dialog_icons(QWidget *window);

// The dialog units of a window's font (metrics of the font actually used).
TrayDialogUnits tray_dialog_units(const QWidget *window);

// Width in dialog units of text in font (null: the window's font), on one
// line, or word-wrapped at wrap_du when wrap_du > 0; its height in dialog
// units into *height_du_out when not null. Fractions count as whole units.
int tray_measure_text(const QWidget *window, const QFont *font, const QString &text, int wrap_du,
                      int *height_du_out);

// Creates a control of class cls on window at (x, y, w, h) dialog units with
// the given text, TRAY_STYLE_* flags, identifier and font (null: the
// window's font), visible and coloured. In a right-to-left window the
// rectangle is mirrored, now and whenever the window is resized. A
// drop-down list takes its closed height from its size hint; h is the room
// for the open list. Returns the control (owned by window), or null for a
// null window or an unknown class.
QWidget *tray_add_control(QWidget *window, TrayControlClass cls, const QString &text, unsigned style,
                          int x, int y, int w, int h, int id, const QFont *font);

// Gives the window a client area of w x h dialog units and centres it over
// its owner when that is visible, else over the screen's work area.
void tray_dialog_place(QWidget *window, int w_du, int h_du);

// Colours one control of window (or, with control null, the window and all
// its controls) by tray_control_colours, filling with the style's brushes
// (null: the standard ones). The kit calls it when a control is added and
// again when a control or the button of a label is enabled or disabled.
void tray_dialog_colours(QWidget *window, const TrayStyle *style, QWidget *control);

// The control with identifier id on window, or null.
QWidget *tray_control(const QWidget *window, int id);
// The identifier given to a control; -1 when it has none.
int tray_control_id(const QWidget *control);
// The class given to a control; -1 when it is not one of the kit's.
int tray_control_class(const QWidget *control);

// The message box: title text 0, the message, the first button (null text:
// "OK" of the language) and an optional second button. Returns 1 for the
// first button, 2 for the second, 0 when the window was closed. Without an
// owner it is a window of its own in the task bar.
int tray_message_box(QWidget *owner, const QString &message, const QString &first = QString(),
                     const QString &second = QString());

// Text number text of the current language as a QString.
QString tray_string(int text);
