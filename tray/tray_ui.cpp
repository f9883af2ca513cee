// The dialog kit on Qt Widgets: look, dialogs, controls, colours, message box.
#include "tray/tray_ui.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTimer>

#include <algorithm>

namespace {

// The dialogs tray_dialog is running, innermost last.
QList<QPointer<QDialog>> g_running;

// Dynamic properties the kit puts on windows and controls.
const char kKitProp[] = "tray_kit";     // QObject*: the window's TrayKit
const char kIdProp[] = "tray_id";       // int: the control's identifier
const char kClassProp[] = "tray_class"; // int: TrayControlClass
// Kept unmirrored, so that place_control can work out the position afresh after a resize; starting
// from the present geometry would mirror an already mirrored control back.
const char kRectProp[] = "tray_rect";   // QRect: left-to-right pixels

// The letters whose average advance is the base width of the dialog units.
const char kUiBaseLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Takes 0xRRGGBB and fills in an opaque alpha byte: 0x232323 becomes 0xFF232323.
QColor rgb(uint32_t c)
{
    return QColor::fromRgb(QRgb(0xFF000000u | c));
}

QPalette dark_palette()
{
    QPalette p;
    const QColor window = rgb(TRAY_RGB_WINDOW), base = rgb(TRAY_RGB_BASE);
    const QColor text = rgb(TRAY_RGB_TEXT), selected = rgb(TRAY_RGB_SELECTED);
    const QColor line = rgb(TRAY_RGB_LINE), disabled = rgb(TRAY_RGB_DISABLED);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, selected);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, text);
    p.setColor(QPalette::Highlight, selected);
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::PlaceholderText, rgb(TRAY_RGB_SECONDARY));
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Link, text);
    p.setColor(QPalette::LinkVisited, text);
    // Bevel shades around the button face for the style's frames.
    p.setColor(QPalette::Light, line);
    p.setColor(QPalette::Midlight, line);
    p.setColor(QPalette::Mid, window);
    p.setColor(QPalette::Dark, base);
    p.setColor(QPalette::Shadow, base);
    // setColor without a group writes the active, inactive and disabled groups together, so the
    // disabled text colours have to come after the lines above; set earlier, they would be
    // overwritten.
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                                  QPalette::HighlightedText, QPalette::PlaceholderText})
        p.setColor(QPalette::Disabled, r, disabled);
    return p;
}

// Fusion marks keyboard focus and the default button by outlines drawn from
// the palette's highlight, which here is the selected row's 0x3E3E3E: on the
// 0x232323 window those outlines are a few levels off the plain ones, and
// the user who moves with Tab cannot see where the focus is or which button
// Enter presses. The kit's controls draw them from the normal text colour
// instead (Fusion dims it to a mid grey); selections keep their colours.
class TrayFocusStyle : public QProxyStyle {
public:
    // The proxy takes ownership of this Fusion instance, which is separate from the one
    // tray_ui_init hands to the application.
    TrayFocusStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement pe, const QStyleOption *o, QPainter *p, const QWidget *w) const override
    {
        switch (pe) {
        case PE_PanelButtonCommand:
        case PE_IndicatorCheckBox:
        case PE_IndicatorRadioButton:
            // The option belongs to the caller and is const, so the highlight is changed in a copy
            // that lasts for this one call. The widget's palette stays as it was, which keeps
            // selection colours intact. An option of another type casts to null and is drawn
            // unchanged below.
            if (const auto *b = qstyleoption_cast<const QStyleOptionButton *>(o)) {
                QStyleOptionButton c(*b);
                c.palette.setColor(QPalette::Highlight, rgb(TRAY_RGB_TEXT));
                QProxyStyle::drawPrimitive(pe, &c, p, w);
                return;
            }
            break;
        case PE_FrameFocusRect:
            if (const auto *f = qstyleoption_cast<const QStyleOptionFocusRect *>(o)) {
                QStyleOptionFocusRect c(*f);
                c.palette.setColor(QPalette::Highlight, rgb(TRAY_RGB_TEXT));
                QProxyStyle::drawPrimitive(pe, &c, p, w);
                return;
            }
            break;
        default:
            break;
        }
        QProxyStyle::drawPrimitive(pe, o, p, w);
    }
};

// The style of the kit's controls; made once, owned by the application.
QStyle *focus_style()
{
    // The QPointer turns null when the application object destroys the style, so a later call
    // makes a new one instead of returning a dangling pointer.
    static QPointer<QStyle> style;
    if (!style) {
        style = new TrayFocusStyle;
        // QWidget::setStyle does not take ownership, so the style needs a parent of its own.
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

bool rtl_language()
{
    return tray_language_rtl(tray_language());
}

// What the kit keeps per window: the owner to centre over, the brushes, the
// radio group being filled. A child of the window; it watches the window
// (resizes re-place the controls) and the controls (enabling recolours).
class TrayKit : public QObject {
public:
    explicit TrayKit(QWidget *window) : QObject(window), window_(window)
    {
        // The brushes are filled here, so controls can be coloured even before tray_dialog_setup
        // has run; the two fonts of the style are set there.
        style.window = QBrush(rgb(TRAY_RGB_WINDOW));
        style.base = QBrush(rgb(TRAY_RGB_BASE));
        style.line = QBrush(rgb(TRAY_RGB_LINE));
        window->installEventFilter(this);
    }

    // Kept apart from the Qt parent because a dialog run with app_window has none, yet is still
    // centred over its owner. It reads as null once the owner is destroyed.
    QPointer<QWidget> owner;
    TrayStyle style;
    QPointer<QButtonGroup> radio_group;

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    QWidget *window_;
};

// Returns the window's kit and makes it on first use, so callers need no set-up step. The property
// is written nowhere else, which is what makes the static_cast valid. It is stored as a QObject*
// because qvariant_cast has to ask for the type that was put in.
TrayKit *kit_of(QWidget *window)
{
    QObject *o = qvariant_cast<QObject *>(window->property(kKitProp));
    if (o)
        return static_cast<TrayKit *>(o);
    auto *kit = new TrayKit(window);
    window->setProperty(kKitProp, QVariant::fromValue(static_cast<QObject *>(kit)));
    return kit;
}

// Unlike kit_of this creates nothing: the result is null for a window that has no kit yet, and
// callers must check for that.
const TrayKit *find_kit(const QWidget *window)
{
    return static_cast<const TrayKit *>(qvariant_cast<QObject *>(window->property(kKitProp)));
}

// Works from the stored rectangle and touches nothing but x for a right-to-left window. Widgets
// without the property, which the kit did not add, keep their geometry.
void place_control(QWidget *window, QWidget *c)
{
    const QVariant v = c->property(kRectProp);
    if (!v.isValid())
        return;
    const QRect r = v.toRect();
    int x = r.x();
    if (window->layoutDirection() == Qt::RightToLeft)
        x = tray_mirror_x(window->width(), r.x(), r.width());
    c->setGeometry(x, r.y(), r.width(), r.height());
}

void place_all(QWidget *window)
{
    // Direct children only: the inner widgets of a list or a drop-down list are laid out by that
    // control itself.
    for (QWidget *c : window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        place_control(window, c);
}

// Returns false on each path, so the filter just observes and the events still reach their
// receivers. A change of direction needs the same work as a resize, because place_control asks the
// window's direction whether to mirror.
bool TrayKit::eventFilter(QObject *o, QEvent *e)
{
    if (o == window_) {
        if (e->type() == QEvent::Resize || e->type() == QEvent::LayoutDirectionChange)
            place_all(window_);
        return false;
    }
    if (e->type() == QEvent::EnabledChange && o->isWidgetType()) {
        auto *c = static_cast<QWidget *>(o);
        tray_dialog_colours(window_, &style, c);
        const int id = tray_control_id(c);
        // A button with identifier n has its label at n + TRAY_ID_LABEL_FIRST. The range test
        // keeps that sum within the label identifiers and also drops -1, the answer for an
        // untagged widget. The label itself gets no event when its button changes, so it has to be
        // recoloured from here.
        if (id >= 0 && id <= TRAY_ID_LABEL_LAST - TRAY_ID_LABEL_FIRST) {
            if (QWidget *label = tray_control(window_, id + TRAY_ID_LABEL_FIRST))
                tray_dialog_colours(window_, &style, label);
        }
    }
    return false;
}

const QBrush &brush_of(const TrayStyle &s, TrayBrush b)
{
    switch (b) {
    case TRAY_BRUSH_BASE: return s.base;
    case TRAY_BRUSH_LINE: return s.line;
    default: return s.window;
    }
}

// Asks tray_control_colours for the pair of colours and writes them into the palette roles this
// kind of widget draws with. A widget without a class is left alone. The class and identifier
// properties must therefore be set before the first call, as tray_add_control does.
void colour_control(QWidget *window, const TrayStyle &style, QWidget *c)
{
    const int cls = tray_control_class(c);
    if (cls < 0)
        return;
    const int id = tray_control_id(c);
    bool button_disabled = false;
    if (tray_id_is_label(id)) {
        const QWidget *button = tray_control(window, id - TRAY_ID_LABEL_FIRST);
        // A label whose button does not exist counts as having an enabled one. That also covers a
        // label added before its button.
        button_disabled = button && !button->isEnabled();
    }
    const TrayControlColours col =
        tray_control_colours(TrayControlClass(cls), id, !c->isEnabled(), button_disabled);
    const QBrush &fill = brush_of(style, col.brush);
    const QColor text = rgb(col.text);
    // setBrush/setColor without a group set all three groups: the rule has
    // already taken the enabled state into account.
    QPalette p = c->palette();
    switch (TrayControlClass(cls)) {
    case TRAY_EDIT:
    case TRAY_LIST:
    case TRAY_COMBO:
        p.setBrush(QPalette::Base, fill);
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::ButtonText, text);  // the closed drop-down list
        break;
    case TRAY_BUTTON:
    case TRAY_DEFAULT_BUTTON:
        p.setBrush(QPalette::Window, fill);
        p.setColor(QPalette::ButtonText, text);
        break;
    default:
        p.setBrush(QPalette::Window, fill);
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::ButtonText, text);
        break;
    }
    c->setPalette(p);
    // Lines are painted as their fill alone.
    c->setAutoFillBackground(col.brush == TRAY_BRUSH_LINE);
}

// Creates the bare widget as a child of window; tagging, font, place and colours are left to
// tray_add_control. The text is not used for lists and drop-down lists, which start empty. A class
// outside the enumeration gives null.
QWidget *make_control(QWidget *window, TrayControlClass cls, const QString &text, unsigned style)
{
    switch (cls) {
    case TRAY_STATIC: {
        auto *l = new TrayLabel(window);
        l->setText(text);
        l->setNotify(style & TRAY_STYLE_NOTIFY);
        return l;
    }
    case TRAY_BUTTON:
    case TRAY_DEFAULT_BUTTON: {
        auto *b = new QPushButton(text, window);
        b->setDefault(cls == TRAY_DEFAULT_BUTTON);
        return b;
    }
    case TRAY_RADIO: {
        auto *r = new QRadioButton(text, window);
        TrayKit *kit = kit_of(window);
        // Groups follow the order in which radio buttons are added. With A (GROUP), B, C (GROUP),
        // D the result is {A, B} and {C, D}. The first radio button opens a group even without the
        // flag. An explicit QButtonGroup is needed because Qt otherwise treats all radio buttons
        // of one parent as a single exclusive set.
        if (!kit->radio_group || (style & TRAY_STYLE_GROUP)) {
            // Earlier groups stay alive as children of the kit; replacing the pointer only changes
            // which group is filled next.
            kit->radio_group = new QButtonGroup(kit);
            kit->radio_group->setExclusive(true);
        }
        kit->radio_group->addButton(r);
        return r;
    }
    case TRAY_CHECK:
        return new QCheckBox(text, window);
    case TRAY_EDIT: {
        auto *e = new QLineEdit(text, window);
        e->setFrame(style & TRAY_STYLE_BORDER);
        return e;
    }
    case TRAY_LIST: {
        auto *l = new QListWidget(window);
        l->setFrameShape((style & TRAY_STYLE_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
        l->setVerticalScrollBarPolicy((style & TRAY_STYLE_VSCROLL) ? Qt::ScrollBarAsNeeded
                                                                   : Qt::ScrollBarAlwaysOff);
        l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        return l;
    }
    case TRAY_COMBO:
        return new QComboBox(window);
    }
    return nullptr;
}

// Lives on the stack of tray_message_box, which is enough because tray_dialog does not return
// until the dialog has ended.
struct MessageBoxArgs {
    QString message, first, second;
};

// Measures first, then lays out, then creates: the layout needs the wrapped height of the message
// and the button widths, and the controls need the layout's rectangles. The window gets its final
// size last, from the layout's client size.
void message_box_init(QDialog *dlg, void *param)
{
    const auto *m = static_cast<const MessageBoxArgs *>(param);
    tray_dialog_setup(dlg, nullptr);
    tray_dialog_icons(dlg);
    dlg->setWindowTitle(tray_string(TRAY_TEXT_TITLE));
    int message_h = 0;
    tray_measure_text(dlg, nullptr, m->message, TRAY_MESSAGE_WRAP_DU, &message_h);
    const int first_w = tray_measure_text(dlg, nullptr, m->first, 0, nullptr);
    // A null text means no second button and passes -1 instead of a width. An empty text that is
    // not null is still measured like a real one.
    const int second_w = m->second.isNull() ? -1 : tray_measure_text(dlg, nullptr, m->second, 0, nullptr);
    TrayMessageLayout l;
    tray_message_layout(message_h, first_w, second_w, &l);

    tray_add_control(dlg, TRAY_STATIC, m->message, 0, l.message.x, l.message.y, l.message.w,
                     l.message.h, TRAY_ID_MESSAGE, nullptr);
    auto *first = static_cast<QPushButton *>(
        tray_add_control(dlg, TRAY_DEFAULT_BUTTON, m->first, TRAY_STYLE_TABSTOP, l.first.x, l.first.y,
                         l.first.w, l.first.h, TRAY_ID_FIRST_BUTTON, nullptr));
    // The numbers given to done() become the result of tray_message_box; 0 is left for a window
    // closed without a button.
    QObject::connect(first, &QPushButton::clicked, dlg, [dlg] { dlg->done(1); });
    if (l.has_second) {
        auto *second = static_cast<QPushButton *>(
            tray_add_control(dlg, TRAY_BUTTON, m->second, TRAY_STYLE_TABSTOP, l.second.x, l.second.y,
                             l.second.w, l.second.h, TRAY_ID_SECOND_BUTTON, nullptr));
        QObject::connect(second, &QPushButton::clicked, dlg, [dlg] { dlg->done(2); });
    }
    tray_dialog_place(dlg, l.client_w, l.client_h);
    first->setFocus();
    // Take the foreground once the window is up.
    QTimer::singleShot(0, dlg, [dlg] {
        dlg->raise();
        dlg->activateWindow();
    });
}

// All measures are fractions of the side, so one drawing serves each size; the image is taken to
// be square. At 32 pixels the drive's body starts at (5.12, 9.6) and is 21.76 wide.
void paint_icon(QImage *img)
{
    const qreal s = img->width();
    QPainter p(img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // A blue tile with a drive: its body, a slot and a green light.
    p.setBrush(QColor(0x2F, 0x6F, 0xDE));
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.2, s * 0.2);
    p.setBrush(QColor(0xF2, 0xF4, 0xF7));
    p.drawRoundedRect(QRectF(s * 0.16, s * 0.30, s * 0.68, s * 0.42), s * 0.08, s * 0.08);
    p.setBrush(QColor(0x2F, 0x6F, 0xDE));
    p.drawRect(QRectF(s * 0.26, s * 0.46, s * 0.34, s * 0.08));
    p.setBrush(QColor(0x3B, 0xD1, 0x6F));
    p.drawEllipse(QPointF(s * 0.71, s * 0.50), s * 0.06, s * 0.06);
}

}  // namespace

TrayLabel::TrayLabel(QWidget *parent) : QLabel(parent)
{
    // Outside text (folder names) is shown as it is: never as rich text.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    // Without AlignAbsolute, left means the leading edge, so right-to-left text starts at the
    // right.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TrayLabel::mousePressEvent(QMouseEvent *e)
{
    // Accepting the press makes this label receive the matching release. QLabel would ignore a
    // press on plain text, and it would pass on to the parent together with the release.
    if (notify_ && e->button() == Qt::LeftButton)
        e->accept();
    else
        QLabel::mousePressEvent(e);
}

void TrayLabel::mouseReleaseEvent(QMouseEvent *e)
{
    // The release counts as a click only inside the label, so the user can cancel by dragging off
    // it before letting go.
    if (notify_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
        e->accept();
        emit clicked();
        return;
    }
    QLabel::mouseReleaseEvent(e);
}

int tray_ui_init(void)
{
    // The cast also fails for a plain QCoreApplication, which cannot show widgets. Since this test
    // comes before the flag is set, a call made too early does not use up the one initialisation.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return -1;
    static bool done = false;
    if (done)
        return 0;
    done = true;
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(dark_palette());
    QGuiApplication::setLayoutDirection(rtl_language() ? Qt::RightToLeft : Qt::LeftToRight);
    return 0;
}

QFont tray_dialog_font(void)
{
    QFont f(QString::fromLatin1(tray_font_family(tray_language())));
    f.setPointSize(TRAY_FONT_POINTS);
    return f;
}

// The dialog is a local object: it and its controls are destroyed on return, so pointers to them
// must not be kept. The owner and the font are set before init runs, because placing and measuring
// inside init depend on them.
int tray_dialog(QWidget *owner, TrayDialogInit init, void *param, bool app_window)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return -1;
    QDialog dlg(app_window ? nullptr : owner,
                Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                    Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    kit_of(&dlg)->owner = owner;
    dlg.setWindowTitle(QString());
    dlg.setFont(tray_dialog_font());
    // exec() keeps a modality that was set beforehand; left unset, it would make the dialog
    // application modal.
    if (owner && !app_window)
        dlg.setWindowModality(Qt::WindowModal);
    const TrayDialogUnits u = tray_dialog_units(&dlg);
    dlg.resize(tray_du_to_px_x(u, 300), tray_du_to_px_y(u, 200));
    // Registered before init, but tray_running_dialog skips it until it is visible.
    g_running.append(&dlg);
    if (init)
        init(&dlg, param);
    int result;
    if (owner) {
        result = dlg.exec();
    } else {
        // Without an owner the dialog blocks no other window: exec() would
        // make it application modal, and the tray icon, its menu and the
        // program's other windows would take no clicks while it is open.
        dlg.setResult(0);
        dlg.show();
        QEventLoop loop;
        QObject::connect(&dlg, &QDialog::finished, &loop, &QEventLoop::quit);
        // If the dialog has already ended by now, finished() was emitted before the connection and
        // will not come again; entering the loop would then wait forever.
        if (dlg.isVisible())
            loop.exec(QEventLoop::DialogExec);
        result = dlg.result();
    }
    g_running.removeAll(&dlg);
    // The owner takes the keyboard back, as it had it before the dialog:
    // without this nothing was active once the dialog closed, and Tab, the
    // arrows and Space went nowhere until the user clicked the owner.
    if (owner && owner->window()->isVisible())
        owner->window()->activateWindow();
    return result;
}

QDialog *tray_running_dialog(void)
{
    // Newest first, passing over dialogs that are hidden or gone. With an empty list the test
    // fails at once.
    for (qsizetype i = g_running.size(); i-- > 0;)
        if (g_running[i] && g_running[i]->isVisible())
            return g_running[i];
    return nullptr;
}

void tray_dialog_setup(QWidget *window, TrayStyle *style_out)
{
    if (!window)
        return;
    TrayKit *kit = kit_of(window);
    kit->style.font = window->font();
    kit->style.bold = kit->style.font;
    kit->style.bold.setWeight(QFont::DemiBold);
    // The whole palette goes in before tray_dialog_colours, which reads it back and changes its
    // window brush; the other way round that brush would be overwritten.
    window->setPalette(dark_palette());
    window->setAutoFillBackground(true);
    window->setLayoutDirection(rtl_language() ? Qt::RightToLeft : Qt::LeftToRight);
    tray_dialog_colours(window, &kit->style, nullptr);
    if (style_out)
        *style_out = kit->style;
}

QIcon tray_app_icon(void)
{
    QIcon icon;
    for (int s : {16, 20, 24, 32, 48, 64}) {
        QImage img(s, s, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, and the corners outside the rounded tile are not
        // painted.
        img.fill(Qt::transparent);
        paint_icon(&img);
        icon.addPixmap(QPixmap::fromImage(img));
    }
    return icon;
}

void tray_dialog_icons(QWidget *window)
{
    if (window)
        window->setWindowIcon(tray_app_icon());
}

// Passes on the width of all 52 letters together, not of one, along with the line height. The
// const_cast is there because QFontMetrics takes a non-const device, whose resolution it uses.
TrayDialogUnits tray_dialog_units(const QWidget *window)
{
    const QFontMetrics fm(window->font(), const_cast<QWidget *>(window));
    return tray_units_of(fm.horizontalAdvance(QString::fromLatin1(kUiBaseLetters)), fm.height());
}

int tray_measure_text(const QWidget *window, const QFont *font, const QString &text, int wrap_du,
                      int *height_du_out)
{
    if (height_du_out)
        *height_du_out = 0;
    if (!window)
        return 0;
    // The units come from the window's font even when the text is measured in another one, since
    // control positions are given in the window's units.
    const TrayDialogUnits u = tray_dialog_units(window);
    const QFontMetrics fm(font ? *font : window->font(), const_cast<QWidget *>(window));
    QSize px;
    if (wrap_du > 0) {
        // The height limit of 1048576 pixels is just room to wrap into; the width is the real
        // bound.
        const QRect limit(0, 0, tray_du_to_px_x(u, wrap_du), 1 << 20);
        px = fm.boundingRect(limit, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text).size();
    } else {
        px = fm.size(Qt::TextSingleLine, text);
    }
    if (height_du_out)
        *height_du_out = tray_px_to_du_y(u, px.height());
    return tray_px_to_du_x(u, px.width());
}

// The order matters: style and font go first because the size hint of a drop-down list depends on
// them, and the identifier and class precede colouring, which reads them. The kit is made on
// demand if the window has none.
QWidget *tray_add_control(QWidget *window, TrayControlClass cls, const QString &text, unsigned style,
                          int x, int y, int w, int h, int id, const QFont *font)
{
    if (!window)
        return nullptr;
    QWidget *c = make_control(window, cls, text, style);
    if (!c)
        return nullptr;
    TrayKit *kit = kit_of(window);
    c->setStyle(focus_style());
    c->setFont(font ? *font : window->font());
    c->setProperty(kIdProp, id);
    c->setProperty(kClassProp, int(cls));
    if (cls != TRAY_STATIC)
        c->setFocusPolicy((style & TRAY_STYLE_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    TrayRect r = tray_du_rect_to_px(tray_dialog_units(window), TrayRect{x, y, w, h});
    if (cls == TRAY_COMBO) {
        auto *combo = static_cast<QComboBox *>(c);
        // Splits h into the closed box and the rows of the open list. With h at 200 pixels, a size
        // hint of 26 and a font height of 16, the box takes 26, a row 18, and (200 - 26) / 18
        // gives 9 visible rows. At least one row is kept when h leaves no room.
        const int box_h = std::min(r.h, combo->sizeHint().height());
        const int row_h = std::max(1, combo->fontMetrics().height() + 2);
        combo->setMaxVisibleItems(std::max(1, (r.h - box_h) / row_h));
        r.h = box_h;
    }
    // Stored after the drop-down list has been cut to its closed height, so a later resize does
    // not stretch it again.
    c->setProperty(kRectProp, QRect(r.x, r.y, r.w, r.h));
    c->installEventFilter(kit);
    place_control(window, c);
    tray_dialog_colours(window, &kit->style, c);
    // A child added to a window that is already visible stays hidden until shown explicitly.
    c->show();
    return c;
}

void tray_dialog_place(QWidget *window, int w_du, int h_du)
{
    if (!window)
        return;
    const TrayDialogUnits u = tray_dialog_units(window);
    const QSize client(tray_du_to_px_x(u, w_du), tray_du_to_px_y(u, h_du));
    window->setFixedSize(client);
    // Done directly as well as from the event filter: a hidden window gets its resize event later,
    // and an unchanged size gives none.
    place_all(window);
    const TrayKit *kit = find_kit(window);
    QWidget *owner = kit && kit->owner ? kit->owner.data() : window->parentWidget();
    QRect area;
    if (owner && owner->window()->isVisible()) {
        area = owner->window()->frameGeometry();
    } else {
        // A hidden owner still decides the screen, though not the position.
        QScreen *screen = owner ? owner->screen() : window->screen();
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), client);
    }
    // Half the client size is taken from the centre; the frame is not counted. On a work area of
    // 1920 x 1080 at the origin the centre is (959, 539), so a 600 x 400 client goes to (659,
    // 339).
    window->move(area.center() - QPoint(client.width() / 2, client.height() / 2));
}

void tray_dialog_colours(QWidget *window, const TrayStyle *style, QWidget *control)
{
    if (!window)
        return;
    const TrayKit *kit = find_kit(window);
    // Declared at function level because style may point to it until the end. The order of
    // preference is the caller's style, the kit's, then these standard brushes.
    TrayStyle standard;
    if (!style) {
        if (kit) {
            style = &kit->style;
        } else {
            standard.window = QBrush(rgb(TRAY_RGB_WINDOW));
            standard.base = QBrush(rgb(TRAY_RGB_BASE));
            standard.line = QBrush(rgb(TRAY_RGB_LINE));
            style = &standard;
        }
    }
    if (control) {
        colour_control(window, *style, control);
        return;
    }
    QPalette p = window->palette();
    p.setBrush(QPalette::Window, style->window);
    window->setPalette(p);
    for (QWidget *c : window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        colour_control(window, *style, c);
}

// Returns the first direct child with the identifier, so identifiers must be unique within a
// window. Widgets without one are skipped, even when asked for -1.
QWidget *tray_control(const QWidget *window, int id)
{
    if (!window)
        return nullptr;
    for (QWidget *c : window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        const QVariant v = c->property(kIdProp);
        if (v.isValid() && v.toInt() == id)
            return c;
    }
    return nullptr;
}

int tray_control_id(const QWidget *control)
{
    const QVariant v = control ? control->property(kIdProp) : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

int tray_control_class(const QWidget *control)
{
    const QVariant v = control ? control->property(kClassProp) : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

int tray_message_box(QWidget *owner, const QString &message, const QString &first, const QString &second)
{
    // Only a null first text is replaced by the language's "OK"; an empty one is kept. The second
    // text is passed on as it is, null meaning no button.
    MessageBoxArgs m{message, first.isNull() ? tray_string(TRAY_TEXT_OK) : first, second};
    return tray_dialog(owner, message_box_init, &m, owner == nullptr);
}

QString tray_string(int text)
{
    return QString::fromUtf16(tray_text(text));
}
