// The clip settings window and the warning box (see imp_window.h and
// imp_settings_dialog.h). Positions are given in dialog units: 4 horizontal
// units are the font's average character width, 8 vertical units its height.
#include "importer/ui/imp_settings_dialog.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleFactory>
#include <QThread>
#include <QToolButton>
#include <QWheelEvent>

#include "importer/ui_text.h"

namespace {

// Colours of the dark window.
constexpr QRgb WINDOW_BG = 0x232323, EDIT_BG = 0x1B1B1B, LINE = 0x404040;
// The colours carry no alpha byte. The QColor constructor that takes a QRgb ignores alpha, so they
// still come out opaque.
constexpr QRgb TEXT = 0xE1E1E1, TEXT_DIM = 0x969696, TEXT_DISABLED = 0x696969;

// Reads up to the terminating zero and returns a copy, so the result may outlive the buffer it
// came from.
QString qs(const char16_t *s)
{
    return QString::fromUtf16(s);
}

QString text(int lang, ImpText key)
{
    return qs(imp_text(lang, key));
}

// Creates the style at the first call and hands the same one out afterwards. The application owns
// it as parent, since setStyle() on a widget does not take ownership. The result is null when Qt
// cannot make the style, so callers test it before use.
QStyle *fusion()
{
    static QStyle *style = [] {
        QStyle *s = QStyleFactory::create(QStringLiteral("Fusion"));
        if (s)
            s->setParent(qApp);
        return s;
    }();
    return style;
}

QPalette dark_palette()
{
    QPalette p;
    // The groups differ in the foreground alone: disabled text is greyed, while backgrounds and
    // frame colours stay the same in all three.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor fg(g == QPalette::Disabled ? TEXT_DISABLED : TEXT);
        p.setColor(g, QPalette::Window, QColor(WINDOW_BG));
        p.setColor(g, QPalette::Base, QColor(EDIT_BG));
        p.setColor(g, QPalette::AlternateBase, QColor(EDIT_BG));
        p.setColor(g, QPalette::Button, QColor(WINDOW_BG));
        p.setColor(g, QPalette::WindowText, fg);
        p.setColor(g, QPalette::Text, fg);
        p.setColor(g, QPalette::ButtonText, fg);
        p.setColor(g, QPalette::PlaceholderText, QColor(TEXT_DISABLED));
        p.setColor(g, QPalette::Highlight, QColor(LINE).lighter(180));
        p.setColor(g, QPalette::HighlightedText, QColor(TEXT));
        p.setColor(g, QPalette::Light, QColor(LINE));
        p.setColor(g, QPalette::Mid, QColor(LINE));
        p.setColor(g, QPalette::Dark, QColor(EDIT_BG));
        p.setColor(g, QPalette::Shadow, QColor(EDIT_BG));
    }
    return p;
}

// The file name after the last separator of a path.
QString file_name(const QString &path)
{
    // lastIndexOf gives -1 for a missing separator, so a plain name yields cut = -1 and mid(0),
    // the whole string. With both kinds in one path the later one counts: "a\b/c.mov" gives
    // "c.mov".
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// Whether an X display named like ":N", ":N.S" or "unix:N" accepts a
// connection on its local socket; other names (remote hosts) are taken on
// trust.
bool x_display_reachable(const char *name)
{
    const char *colon = strrchr(name, ':');
    if (!colon)
        return false;
    const std::string host(name, colon);
    if (!host.empty() && host != "unix")
        return true;
    char *end = nullptr;
    // strtol stops at the dot of a screen suffix, so ":1.0" gives n = 1 and the socket name ends
    // in "X1". An end pointer that has not moved means there were no digits after the colon.
    const long n = strtol(colon + 1, &end, 10);
    if (end == colon + 1 || n < 0 || n > 65535)
        return false;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    // Two attempts, each on a fresh socket: first the abstract name, which starts with a zero byte
    // at sun_path[0], then the socket file of the same name. The offset into sun_path is the loop
    // variable itself, 1 or 0.
    for (int abstract = 1; abstract >= 0; abstract--) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        memcpy(a.sun_path + abstract, path.c_str(), path.size());
        // The length covers just the bytes of the name. In the abstract namespace each counted
        // byte belongs to the name, so passing sizeof(a) would look for a name padded with zeros.
        const socklen_t len = (socklen_t)(offsetof(sockaddr_un, sun_path) + abstract + path.size());
        int rc;
        do {
            rc = connect(fd, (const sockaddr *)&a, len);
        } while (rc != 0 && errno == EINTR);
        close(fd);
        if (rc == 0)
            return true;
    }
    return false;
}

// Whether a QApplication of our own could reach a display.
bool display_reachable()
{
    // An explicit platform choice decides first. With "wayland..." the Wayland variable alone
    // counts, and with "xcb..." the X display alone. With no choice made, either will do, and X is
    // tried first.
    const char *qpa = getenv("QT_QPA_PLATFORM");
    const std::string platform = qpa ? qpa : "";
    const char *wayland = getenv("WAYLAND_DISPLAY");
    const bool has_wayland = wayland && *wayland;
    if (!platform.empty() && platform.rfind("xcb", 0) != 0 && platform.rfind("wayland", 0) != 0)
        return true;  // offscreen, minimal and the like need no display
    if (platform.rfind("wayland", 0) == 0)
        return has_wayland;
    const char *x = getenv("DISPLAY");
    if (x && *x && x_display_reachable(x))
        return true;
    return platform.empty() && has_wayland;
}

// The QApplication of our own, when the host had none.
QApplication *g_own_app = nullptr;

// The host's QApplication, or one of our own made on this thread when a
// display can be reached; null otherwise.
QApplication *application()
{
    // The cast gives null when the host runs a bare QCoreApplication. A second application object
    // cannot be made beside it, so no window is possible then.
    if (QCoreApplication *core = QCoreApplication::instance())
        return qobject_cast<QApplication *>(core);
    // Tested beforehand because QApplication ends the whole process, host included, when its
    // platform plug-in cannot connect to a display.
    if (!display_reachable())
        return nullptr;
    // QApplication keeps references to argc and argv for its whole life, so they have to be static
    // rather than locals of this call.
    static int argc = 1;
    static char arg0[] = "lirvo_import";
    static char *argv[] = {arg0, nullptr};
    // Qt takes the environment's locale for the process; the host keeps its
    // own.
    const char *was = setlocale(LC_ALL, nullptr);
    // Copied at once, because the string setlocale returned may be overwritten by the next
    // setlocale call, and the QApplication constructor makes one.
    const std::string saved = was ? was : "C";
    g_own_app = new QApplication(argc, argv);
    setlocale(LC_ALL, saved.c_str());
    return g_own_app;
}

// Runs fn on the application's thread and waits for it. False when that
// cannot be done: the plug-in's own application lives on another thread
// that runs no event loop.
template <typename Fn>
bool on_gui_thread(QApplication *app, Fn fn)
{
    // A direct call is required here: a blocking queued call to the current thread would wait for
    // itself for ever.
    if (QThread::currentThread() == app->thread()) {
        fn();
        return true;
    }
    if (app == g_own_app)
        return false;
    // The caller sleeps until fn has returned, which is why the lambdas passed in may capture
    // locals by reference.
    return QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

// The window at the top of the chain of owners of a window (itself when it
// has no owner).
QWidget *root_owner(QWidget *w)
{
    // parentWidget() may be a plain child widget, so window() first climbs to the window that
    // contains it. The loop ends at a window without a parent.
    while (QWidget *parent = w->parentWidget())
        w = parent->window();
    return w;
}

// The window to own a new window: the root owner of the active one, else
// the largest visible top-level window without an owner (ties keep the
// first), else none.
QWidget *find_owner()
{
    if (QWidget *active = QApplication::activeWindow())
        return root_owner(active);
    QWidget *best = nullptr;
    // Starting at -1 lets even a window of zero area win over having none. The strict comparison
    // below is what keeps the first of two equal windows.
    qint64 best_area = -1;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->parentWidget() || w->windowType() == Qt::Popup ||
            w->windowType() == Qt::ToolTip)
            continue;
        const qint64 area = (qint64)w->width() * w->height();
        if (area > best_area) {
            best = w;
            best_area = area;
        }
    }
    return best;
}

}  // namespace

// The preview picture: black, with the newest rendered frame fitted in.
class ImpSettingsDialog::Picture : public QWidget {
public:
    explicit Picture(ImpSettingsDialog *dialog) : QWidget(dialog), dialog_(dialog) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        // Held until the drawing is done, because the preview thread frees and replaces bitmap_
        // under the same lock. Before the first frame arrives the widget stays black.
        std::lock_guard<std::mutex> lk(dialog_->lock_);
        if (!dialog_->bitmap_ || dialog_->bitmap_w_ <= 0 || dialog_->bitmap_h_ <= 0)
            return;
        // Rows come bottom first.
        const QImage frame = QImage(dialog_->bitmap_, dialog_->bitmap_w_, dialog_->bitmap_h_,
                                    (qsizetype)dialog_->bitmap_w_ * 4, QImage::Format_RGB32)
                                 .mirrored(false, true);
        // Scales to the largest size that keeps the proportions and centres it. A 1920x1080 frame
        // in a 400x300 widget becomes 400x225 with its top at (300 - 225) / 2 = 37, leaving black
        // bars above and below.
        QSize fit = frame.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fit.width()) / 2, (height() - fit.height()) / 2), fit);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, frame);
    }

private:
    ImpSettingsDialog *dialog_;
};

// The order matters: the font measures come first since textUnits(), px() and py() divide or
// multiply by them, then the label column, the window width, the controls, their values, and last
// the preview thread. The path pointer is kept, not copied, so the string must outlive the dialog.
ImpSettingsDialog::ImpSettingsDialog(QWidget *owner, const char16_t *path, const ImportSettings &settings,
                                     const ImpPreviewSource *preview, int lang)
    : QDialog(owner), path_(path), settings_(settings), lang_(lang)
{
    setObjectName(QStringLiteral("importSettings"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(true);
    if (QStyle *s = fusion())
        setStyle(s);
    setPalette(dark_palette());
    setAutoFillBackground(true);
    rtl_ = lang == IMP_LANGUAGE_ARABIC;
    if (rtl_)
        setLayoutDirection(Qt::RightToLeft);
    setWindowTitle(QStringLiteral("%1 — %2").arg(file_name(qs(path)), text(lang, ImpText::windowTitle)));

    const QFontMetrics fm(font());
    // At least 1, because textUnits() divides by base_x_.
    base_x_ = std::max(1, fm.averageCharWidth());
    base_y_ = std::max(1, fm.height());
    static const ImpText k_labels[] = {ImpText::labelOutput, ImpText::labelLut,     ImpText::labelExposure,
                                       ImpText::labelWhiteBalance, ImpText::labelDebayer, ImpText::labelWarp,
                                       ImpText::labelVignette, ImpText::nrTitle};
    // The widest label of the column plus 4 units sets K, held between 40 and 150. A longest label
    // of 61 units gives K = 65, and one of 30 units still gives 40.
    int k = 0;
    for (ImpText key : k_labels)
        k = std::max(k, textUnits(text(lang, key)) + 4);
    k_ = std::clamp(k, 40, 150);

    // Copied only when it has frames and a render function, so preview_.frames > 0 serves from
    // here on as the test for a preview. The pointers inside are shared with the caller and must
    // stay valid until the destructor has joined the thread.
    if (preview && preview->frames > 0 && preview->render)
        preview_ = *preview;
    const bool with_preview = preview_.frames > 0;
    // The preview adds 214 units to the right of the controls. With K = 40 the window is 40 + 214
    // + 284 = 538 units wide, and 324 without a preview.
    f_ = with_preview ? 214 : 0;
    client_w_ = px(k_ + f_ + 284);
    setFixedSize(client_w_, py(278));
    buildControls(with_preview);
    // A style set on a widget is not passed on to its children, so each one gets it separately.
    // This has to follow buildControls(), which creates them.
    for (QWidget *w : findChildren<QWidget *>())
        if (QStyle *s = fusion())
            w->setStyle(s);

    // Centred over the owner if there is one, otherwise on the primary screen. With neither, the
    // placement is left to the window system.
    QRect area;
    if (owner)
        area = owner->frameGeometry();
    else if (QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        move(area.center() - rect().center());
    showSettings();
    // From here on control changes may request renders. Until now requestRender() returned early,
    // so filling in the controls could not read half-set values back into settings_.
    ready_ = true;
    // Without a thread to render on, the window still edits the settings;
    // render requests are then ignored.
    if (with_preview && vx_thread_start(&worker_, 0, previewMain, this) == 0)
        requestRender();
}

ImpSettingsDialog::~ImpSettingsDialog()
{
    // The thread uses this object's members, so it must have ended before any of them go. woken_
    // is set along with stop_ because the wait tests woken_ alone. The join lasts as long as a
    // render still in progress.
    if (worker_.started) {
        {
            std::lock_guard<std::mutex> lk(lock_);
            stop_ = true;
            woken_ = true;
        }
        wake_.notify_all();
        vx_thread_join(&worker_);
    }
    // Allocated by the render function and taken over in previewLoop(). No lock is needed once the
    // thread has been joined.
    free(bitmap_);
}

// Rounds to the nearest pixel: with base_x_ = 7, 10 units give (70 + 2) / 4 = 18 pixels for an
// exact 17.5.
int ImpSettingsDialog::px(int du) const
{
    return (du * base_x_ + 2) / 4;
}

// The same rounding with 8 units to the font height: with base_y_ = 15, 9 units give (135 + 4) / 8
// = 17 pixels for an exact 16.9.
int ImpSettingsDialog::py(int du) const
{
    return (du * base_y_ + 4) / 8;
}

// Rounds up, unlike px(), so that a control sized from the result is not too narrow for its text.
// With base_x_ = 7, 50 pixels give (200 + 6) / 7 = 29 units.
int ImpSettingsDialog::textUnits(const QString &t) const
{
    const int pixels = QFontMetrics(font()).horizontalAdvance(t);
    return (pixels * 4 + base_x_ - 1) / base_x_;
}

// Qt's layout direction does not move widgets placed by hand, so for right-to-left the left edge
// is mirrored here. In a client area of 600 pixels, a control at 25 that is 100 wide goes to 600 -
// 25 - 100 = 475. Callers give left-to-right positions in both cases.
void ImpSettingsDialog::place(QWidget *w, int x, int y, int width, int height)
{
    const int left = px(x), wpx = px(width);
    w->setGeometry(rtl_ ? client_w_ - left - wpx : left, py(y), wpx, py(height));
}

// The dialog owns the label as its parent. Plain text format keeps a file name containing markup
// from being rendered as rich text. Fixed captions pass id 0 and so share the name "c0".
QLabel *ImpSettingsDialog::label(int id, const QString &t, int x, int y, int w, int h)
{
    auto *l = new QLabel(t, this);
    l->setObjectName(QStringLiteral("c%1").arg(id));
    l->setTextFormat(Qt::PlainText);
    place(l, x, y, w, h);
    return l;
}

// Builds an edit field with two arrow buttons stacked at its right edge, each 10 by 6 units,
// together as high as the field. Typing reaches requestRender() through textChanged, while arrows,
// wheel and keys go through stepField().
void ImpSettingsDialog::numeric(int field, int edit_id, int arrows_id, int x, int y, int w)
{
    NumField &f = fields_[field];
    f.edit = new QLineEdit(this);
    f.edit->setObjectName(QStringLiteral("c%1").arg(edit_id));
    f.edit->setTextMargins(2, 0, 2, 0);
    f.edit->setMaxLength(500);
    place(f.edit, x, y, w, 12);
    f.up = new QToolButton(this);
    f.down = new QToolButton(this);
    f.up->setObjectName(QStringLiteral("c%1up").arg(arrows_id));
    f.down->setObjectName(QStringLiteral("c%1down").arg(arrows_id));
    f.up->setArrowType(Qt::UpArrow);
    f.down->setArrowType(Qt::DownArrow);
    for (QToolButton *b : {f.up, f.down}) {
        // Without focus on the arrows, clicking them leaves the keyboard in the field the user was
        // editing.
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
        // The filter sits on the arrows as well as the edit field, so that the wheel steps the
        // value over either of them.
        b->installEventFilter(this);
    }
    place(f.up, x + w, y, 10, 6);
    place(f.down, x + w, y + 6, 10, 6);
    f.edit->installEventFilter(this);
    connect(f.up, &QToolButton::clicked, this,
            [this, field] { stepField(field, 1, QApplication::keyboardModifiers()); });
    connect(f.down, &QToolButton::clicked, this,
            [this, field] { stepField(field, -1, QApplication::keyboardModifiers()); });
    connect(f.edit, &QLineEdit::textChanged, this, [this] { requestRender(); });
}

// Places everything in units relative to the label column K: X is the left edge of the controls, D
// the full width and W the width between the 7-unit margins. The signal handlers are connected
// while ready_ is still false, so nothing here starts a render.
void ImpSettingsDialog::buildControls(bool with_preview)
{
    const int K = k_, X = k_ + 18, W = k_ + f_ + 270, D = k_ + f_ + 284;
    const int L = lang_;
    QLabel *section = label(921, text(L, ImpText::sectionPicture), 7, 7, W, 10);
    QFont semibold = font();
    semibold.setWeight(QFont::DemiBold);
    section->setFont(semibold);
    auto separator = [this](int id, int y, int w) {
        auto *line = new QFrame(this);
        line->setObjectName(QStringLiteral("c%1").arg(id));
        QPalette p = line->palette();
        p.setColor(QPalette::Window, QColor(LINE));
        line->setPalette(p);
        line->setAutoFillBackground(true);
        place(line, 7, y, w, 1);
        // One unit can round to more than a pixel: a font height of 16 gives (16 + 4) / 8 = 2. The
        // line is meant to be a single pixel, so the height is fixed afterwards.
        line->setFixedHeight(1);
    };
    separator(901, 18, W);
    if (with_preview) {
        picture_ = new Picture(this);
        picture_->setObjectName(QStringLiteral("c124"));
        place(picture_, K + 278, 24, 206, 115);
        trackbar_ = new QSlider(Qt::Horizontal, this);
        trackbar_->setObjectName(QStringLiteral("c125"));
        trackbar_->setTickPosition(QSlider::NoTicks);
        // Frames count from 0, so 100 frames give the range 0 to 99 and a start at 50. The slider
        // works in int while the frame count is 64 bits wide, hence the caps.
        trackbar_->setRange(0, (int)std::min<int64_t>(preview_.frames - 1, INT32_MAX));
        trackbar_->setPageStep((int)std::min<int64_t>(imp_preview_page(preview_.frames), INT32_MAX));
        trackbar_->setSingleStep(1);
        trackbar_->setValue((int)std::min<int64_t>(preview_.frames / 2, INT32_MAX));
        place(trackbar_, K + 275, 142, 212, 14);
        connect(trackbar_, &QSlider::valueChanged, this, [this] { requestRender(); });
        position_ = label(126, QString(), K + 278, 160, 206, 9);
        position_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    label(0, text(L, ImpText::labelOutput), 14, 26, K, 9);
    output_ = new QComboBox(this);
    output_->setObjectName(QStringLiteral("c103"));
    // The list index is the value stored in settings_.curve, in showSettings() and readControls()
    // alike, so the order of the items has to match the curve numbers.
    output_->addItems({qs(IMP_TEXT_OUTPUT_SLOG3), qs(IMP_TEXT_OUTPUT_DI), qs(IMP_TEXT_OUTPUT_REC709),
                       text(L, ImpText::outputLinear), qs(IMP_TEXT_OUTPUT_VLOG), qs(IMP_TEXT_OUTPUT_CLOG2),
                       qs(IMP_TEXT_OUTPUT_CLOG3)});
    place(output_, X, 24, 150, 12);
    connect(output_, &QComboBox::currentIndexChanged, this, [this] { requestRender(); });

    label(0, text(L, ImpText::labelLut), 14, 43, K, 9);
    lut_name_ = label(104, QString(), X, 43, 96, 9);
    // Each button is as wide as its text plus 12 units. If the two reach 153 together, both get
    // 76, so the pair with its 2-unit gap ends at K + 272 at the latest. Widths of 90 and 70 thus
    // become 76 and 76.
    int b1 = textUnits(text(L, ImpText::lutChoose)) + 12, b2 = textUnits(text(L, ImpText::lutOff)) + 12;
    if (b1 + b2 >= 153)
        b1 = b2 = 76;
    lut_choose_ = new QPushButton(text(L, ImpText::lutChoose), this);
    lut_choose_->setObjectName(QStringLiteral("c105"));
    // Push buttons in a dialog take the Enter key by default when focused. Turning this off here
    // and on the buttons below leaves Enter to OK.
    lut_choose_->setAutoDefault(false);
    place(lut_choose_, K + 118, 41, b1, 13);
    connect(lut_choose_, &QPushButton::clicked, this, [this] { chooseLut(); });
    lut_off_ = new QPushButton(text(L, ImpText::lutOff), this);
    lut_off_->setObjectName(QStringLiteral("c106"));
    lut_off_->setAutoDefault(false);
    place(lut_off_, K + b1 + 120, 41, b2, 13);
    connect(lut_off_, &QPushButton::clicked, this, [this] {
        // A zero first unit is how the settings say that no LUT is set. readControls() does not
        // touch the path, so this handler and chooseLut() edit it directly.
        settings_.lutPath[0] = 0;
        lutDisplay();
        requestRender();
    });
    lut_note_ = label(107, QString(), X, 55, 252, 9);

    label(0, text(L, ImpText::labelExposure), 14, 69, K, 9);
    numeric(IMP_FIELD_EV, 108, 109, X, 67, 34);
    label(0, qs(IMP_TEXT_UNIT_EV), K + 66, 69, 20, 9);

    label(0, text(L, ImpText::labelWhiteBalance), 14, 86, K, 9);
    wb_ = new QComboBox(this);
    wb_->setObjectName(QStringLiteral("c110"));
    wb_->addItems({text(L, ImpText::wbAsShot), text(L, ImpText::wbKelvinItem)});
    place(wb_, X, 84, 100, 12);
    connect(wb_, &QComboBox::currentIndexChanged, this, [this] {
        enableRules();
        requestRender();
    });
    numeric(IMP_FIELD_TEMPERATURE, 111, 122, K + 122, 84, 30);
    kelvin_unit_ = label(0, qs(IMP_TEXT_UNIT_KELVIN), K + 165, 86, 8, 9);
    // The tint label is capped at 54 units, and its field moves with it. For t = 20 the label
    // covers K + 174 to K + 196, the field K + 198 to K + 224 and its arrows end at K + 234.
    const int t = std::min(textUnits(text(L, ImpText::labelTint)), 54);
    tint_label_ = label(0, text(L, ImpText::labelTint), K + 174, 86, t + 2, 9);
    tint_label_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    numeric(IMP_FIELD_TINT, 112, 123, K + t + 178, 84, 26);

    label(0, text(L, ImpText::labelDebayer), 14, 103, K, 9);
    debayer_ = new QComboBox(this);
    debayer_->setObjectName(QStringLiteral("c113"));
    // As with the output list, the item index is the stored debayer value. enableRules() compares
    // it with the IMP_DEBAYER constants.
    debayer_->addItems({qs(IMP_TEXT_DEBAYER_MHC), qs(IMP_TEXT_DEBAYER_AHD), text(L, ImpText::debayerBilinear),
                        text(L, ImpText::debayerAhdNr)});
    place(debayer_, X, 101, 150, 12);
    connect(debayer_, &QComboBox::currentIndexChanged, this, [this] {
        enableRules();
        requestRender();
    });

    label(0, text(L, ImpText::labelWarp), 14, 120, K, 9);
    numeric(IMP_FIELD_WARP, 114, 115, X, 118, 30);
    label(0, qs(IMP_TEXT_UNIT_PERCENT), K + 62, 120, 10, 9);
    label(0, text(L, ImpText::labelVignette), 14, 137, K, 9);
    numeric(IMP_FIELD_VIGNETTE, 116, 117, X, 135, 30);
    label(0, qs(IMP_TEXT_UNIT_PERCENT), K + 62, 137, 10, 9);
    nr_label_ = label(0, text(L, ImpText::nrTitle), 14, 154, K, 9);
    numeric(IMP_FIELD_NR, 127, 128, X, 152, 30);
    nr_unit_ = label(0, qs(IMP_TEXT_UNIT_PERCENT), K + 62, 154, 10, 9);
    nr_note_ = label(129, QString(), X, 166, 252, 18);
    nr_note_->setWordWrap(true);
    // Only the active and inactive groups are dimmed, so the disabled colour of the window's
    // palette still applies.
    for (QLabel *dim : {lut_name_, lut_note_, nr_note_}) {
        QPalette p = dim->palette();
        p.setColor(QPalette::Active, QPalette::WindowText, QColor(TEXT_DIM));
        p.setColor(QPalette::Inactive, QPalette::WindowText, QColor(TEXT_DIM));
        dim->setPalette(p);
    }

    // Check boxes carry their labels; a click on the text ticks the box.
    auto check = [this](int id, ImpText key, int x, int y, int w) {
        auto *c = new QCheckBox(text(lang_, key), this);
        c->setObjectName(QStringLiteral("c%1").arg(id));
        place(c, x, y, w, 11);
        return c;
    };
    hot_ = check(130, ImpText::hotTitle, 14, 185, K + 256);
    stab_ = check(131, ImpText::labelStabilize, 14, 199, K + 256);
    cpu_ = check(118, ImpText::labelCpu, 14, 217, K + 256);
    // clicked fires for user clicks and not for setChecked(), so showSettings() can set the boxes
    // without running these handlers and calls enableRules() itself.
    connect(hot_, &QCheckBox::clicked, this, [this] { requestRender(); });
    connect(stab_, &QCheckBox::clicked, this, [this] { requestRender(); });
    connect(cpu_, &QCheckBox::clicked, this, [this] {
        enableRules();
        requestRender();
    });
    separator(902, 233, W);
    save_default_ = check(119, ImpText::labelSaveDefault, 7, 240, D - 14);

    auto *reset = new QPushButton(text(L, ImpText::buttonReset), this);
    reset->setObjectName(QStringLiteral("c120"));
    reset->setAutoDefault(false);
    place(reset, 7, 257, 54, 14);
    // Resets the settings first and then the controls, followed by a single render request. Going
    // the other way round, readControls() would bring the old values back.
    connect(reset, &QPushButton::clicked, this, [this] {
        imp_settings_reset(&settings_);
        showSettings();
        requestRender();
    });
    auto *ok = new QPushButton(text(L, ImpText::buttonOk), this);
    ok->setObjectName(QStringLiteral("c1"));
    ok->setDefault(true);
    place(ok, D - 119, 257, 54, 14);
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    auto *cancel = new QPushButton(text(L, ImpText::buttonCancel), this);
    cancel->setObjectName(QStringLiteral("c2"));
    cancel->setAutoDefault(false);
    place(cancel, D - 61, 257, 54, 14);
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

// Copies settings_ into the controls. While ready_ is false the change signals cannot reach
// readControls(), which would otherwise overwrite the settings still to be shown with the old
// contents of the controls.
void ImpSettingsDialog::showSettings()
{
    const bool was_ready = ready_;
    ready_ = false;  // one render for the whole change, by the caller
    // A value outside the list shows the nearest entry instead of an empty box, and the next
    // readControls() stores that entry.
    output_->setCurrentIndex(std::clamp<int>(settings_.curve, 0, IMP_CURVE_COUNT - 1));
    char texts[IMP_FIELD_COUNT][IMP_FIELD_TEXT_BYTES];
    imp_fields_show(&settings_, texts);
    for (int f = 0; f < IMP_FIELD_COUNT; f++)
        fields_[f].edit->setText(QString::fromLatin1(texts[f]));
    wb_->setCurrentIndex(settings_.wbKelvin ? 1 : 0);
    debayer_->setCurrentIndex(std::clamp<int>(settings_.debayer, 0, 3));
    hot_->setChecked(settings_.hotPixels != 0);
    stab_->setChecked(settings_.stabilize != 0);
    cpu_->setChecked(settings_.cpuOnly != 0);
    enableRules();
    lutDisplay();
    // Restored rather than set to true, because the constructor calls this before the window is
    // ready.
    ready_ = was_ready;
}

// Copies the controls into settings_, apart from the LUT path, which has no editable control. Both
// render requests and OK go through here, so they work from the same reading of the window.
void ImpSettingsDialog::readControls()
{
    settings_.curve = std::max(0, output_->currentIndex());
    // Holds the UTF-8 text of each field for as long as the pointers in texts are in use. Taking
    // constData() of a temporary would leave them dangling.
    QByteArray bytes[IMP_FIELD_COUNT];
    const char *texts[IMP_FIELD_COUNT];
    for (int f = 0; f < IMP_FIELD_COUNT; f++) {
        bytes[f] = fields_[f].edit->text().toUtf8();
        texts[f] = bytes[f].constData();
    }
    imp_fields_read(texts, &settings_);
    settings_.wbKelvin = wb_->currentIndex() == 1 ? 1 : 0;
    settings_.debayer = std::clamp(debayer_->currentIndex(), 0, 3);
    settings_.hotPixels = hot_->isChecked() ? 1 : 0;
    settings_.stabilize = stab_->isChecked() ? 1 : 0;
    settings_.cpuOnly = cpu_->isChecked() ? 1 : 0;
    use_default_ = save_default_->isChecked();
}

// Sets which controls are usable from the state of the others, and the noise reduction note below
// them. Temperature and tint need the Kelvin choice. Noise reduction needs one of two debayer
// methods and no CPU-only tick, and stabilizing needs no CPU-only tick. Disabled controls keep
// their values.
void ImpSettingsDialog::enableRules()
{
    const bool kelvin = wb_->currentIndex() == 1;
    for (int f : {IMP_FIELD_TEMPERATURE, IMP_FIELD_TINT})
        for (QWidget *w : {(QWidget *)fields_[f].edit, (QWidget *)fields_[f].up, (QWidget *)fields_[f].down})
            w->setEnabled(kelvin);
    kelvin_unit_->setEnabled(kelvin);
    tint_label_->setEnabled(kelvin);
    const int debayer = debayer_->currentIndex();
    const bool cpu = cpu_->isChecked();
    const bool nr = (debayer == IMP_DEBAYER_MHC || debayer == IMP_DEBAYER_AHD) && !cpu;
    for (QWidget *w : {(QWidget *)fields_[IMP_FIELD_NR].edit, (QWidget *)fields_[IMP_FIELD_NR].up,
                       (QWidget *)fields_[IMP_FIELD_NR].down, (QWidget *)nr_label_, (QWidget *)nr_unit_})
        w->setEnabled(nr);
    stab_->setEnabled(!cpu);
    // The handlers call this before requestRender() has read the controls, so settings_ may still
    // hold the old choice. The note is worked out on a copy carrying the current debayer and CPU
    // values.
    ImportSettings shown = settings_;
    shown.debayer = debayer;
    shown.cpuOnly = cpu ? 1 : 0;
    int state;
    {
        // Written by the preview thread after each render. The lock is released again before the
        // widgets are touched.
        std::lock_guard<std::mutex> lk(lock_);
        state = nr_state_;
    }
    const int note = imp_nr_note(&shown, state);
    nr_note_->setText(note < 0 ? QString() : text(lang_, (ImpText)note));
}

// Shows the state of settings_.lutPath. With a LUT set, the output choice is disabled and the note
// appears; without one, the Off button is disabled.
void ImpSettingsDialog::lutDisplay()
{
    const bool lut = settings_.lutPath[0] != 0;
    // A name longer than the label loses its middle, so that its start and
    // its end (the part that tells looks apart, and ".cube") stay in view.
    const QString name = lut ? file_name(qs(settings_.lutPath)) : text(lang_, ImpText::lutNone);
    lut_name_->setText(lut_name_->fontMetrics().elidedText(name, Qt::ElideMiddle, lut_name_->width()));
    lut_off_->setEnabled(lut);
    output_->setEnabled(!lut);
    lut_note_->setText(lut ? text(lang_, ImpText::lutNote) : QString());
}

void ImpSettingsDialog::stepField(int field, int direction, Qt::KeyboardModifiers mods)
{
    NumField &f = fields_[field];
    if (!f.edit->isEnabled())
        return;
    // Shift is tested first, so holding Shift and Ctrl together gives the fine step.
    const int kind = mods & Qt::ShiftModifier     ? IMP_STEP_FINE
                     : mods & Qt::ControlModifier ? IMP_STEP_COARSE
                                                  : IMP_STEP_PLAIN;
    char out[IMP_FIELD_TEXT_BYTES];
    // The step starts from the text as it stands in the field, not from settings_, so it also
    // works without a preview thread, when typing has not been read back yet.
    imp_field_step(field, f.edit->text().toUtf8().constData(), direction, kind, out, sizeof out);
    f.edit->setText(QString::fromLatin1(out));
    requestRender();
}

bool ImpSettingsDialog::eventFilter(QObject *watched, QEvent *event)
{
    for (int i = 0; i < IMP_FIELD_COUNT; i++) {
        NumField &f = fields_[i];
        if (watched != f.edit && watched != f.up && watched != f.down)
            continue;
        if (event->type() == QEvent::Wheel) {
            const auto *wheel = static_cast<QWheelEvent *>(event);
            // Wheel movement is collected per field in its ImpWheel, and the call returns the
            // steps due now. The event is consumed even when that is zero, so it does not go on to
            // other widgets.
            const int steps = imp_wheel_add(&f.wheel, wheel->angleDelta().y());
            for (int s = 0; s < std::abs(steps); s++)
                stepField(i, steps, wheel->modifiers());
            return true;
        }
        // Up and Down step the value from the edit field only. All other keys, and all other
        // events, go on to the base class.
        if (watched == f.edit && event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
                stepField(i, key->key() == Qt::Key_Up ? 1 : -1, key->modifiers());
                return true;
            }
        }
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void ImpSettingsDialog::chooseLut()
{
    QString start;
    if (settings_.lutPath[0])
        start = qs(settings_.lutPath);
    const QString chosen = QFileDialog::getOpenFileName(this, text(lang_, ImpText::labelLut), start,
                                                        QStringLiteral("LUT (*.cube)"), nullptr,
                                                        QFileDialog::DontUseNativeDialog);
    if (chosen.isEmpty())
        return;
    const std::u16string units = chosen.toStdU16String();
    // The array also needs room for the terminating zero, so a path of exactly IMP_LUT_PATH_UNITS
    // units is already too long. The old path then stays.
    if (units.size() >= IMP_LUT_PATH_UNITS)
        return;  // does not fit the settings (the dialog allows as much)
    memcpy(settings_.lutPath, units.c_str(), (units.size() + 1) * sizeof(char16_t));
    lutDisplay();
    requestRender();
}

// Reads the controls a last time, which is the only reading when no preview thread runs. OK is
// refused while the LUT is not a readable regular file: the warning is shown and the dialog stays
// open for another choice.
void ImpSettingsDialog::accept()
{
    readControls();
    if (settings_.lutPath[0]) {
        const QByteArray name = qs(settings_.lutPath).toUtf8();
        struct stat st;
        const bool readable = stat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
                              access(name.constData(), R_OK) == 0;
        if (!readable) {
            QString message = text(lang_, ImpText::lutUnreadable);
            // Puts the path in place of the two-unit placeholder. A text without the placeholder
            // is shown as it is.
            const qsizetype at = message.indexOf(qs(IMP_TEXT_PLACEHOLDER));
            if (at >= 0)
                message.replace(at, 2, qs(settings_.lutPath));
            QMessageBox box(QMessageBox::Warning, qs(IMP_TEXT_WARNING_CAPTION), message, QMessageBox::Ok, this);
            box.exec();
            return;
        }
    }
    QDialog::accept();
}

// Posts the current state to a slot that holds one request. A newer request replaces one not yet
// picked up, so dragging the slider does not build up a queue. Runs on the GUI thread, since it
// reads widgets.
void ImpSettingsDialog::requestRender()
{
    if (!ready_ || !worker_.started)
        return;
    readControls();
    const int64_t position = trackbar_->value();
    char pos[96];
    imp_preview_position(position, preview_.frames, preview_.rateNum, preview_.rateDen, pos, sizeof pos);
    position_->setText(QString::fromLatin1(pos));
    {
        std::lock_guard<std::mutex> lk(lock_);
        slot_settings_ = settings_;
        slot_frame_ = position;
        // Numbers start at 1, because shown_request_ starts at 0 and stands for nothing shown yet.
        slot_request_++;
        woken_ = true;
    }
    wake_.notify_one();
}

void *ImpSettingsDialog::previewMain(void *dialog)
{
    static_cast<ImpSettingsDialog *>(dialog)->previewLoop();
    return nullptr;
}

// Runs on the preview thread until the destructor sets stop_. It touches no widgets: it takes a
// copy of the slot, renders without the lock and hands the picture over under the lock. If
// requests 5, 6 and 7 arrive while 4 is rendering, the next round takes 7 and skips the others.
void ImpSettingsDialog::previewLoop()
{
    for (;;) {
        ImportSettings s;
        int64_t frame;
        uint32_t request;
        {
            std::unique_lock<std::mutex> lk(lock_);
            // The flag makes a request count that was posted while the thread was rendering, and
            // it guards against spurious wake-ups.
            wake_.wait(lk, [this] { return woken_; });
            woken_ = false;
            if (stop_)
                return;
            s = slot_settings_;
            frame = slot_frame_;
            request = slot_request_;
        }
        uint8_t *pixels = nullptr;
        int32_t w = 0, h = 0;
        // Called without the lock, so that the window can keep painting and posting requests
        // during a slow render.
        const int rc = preview_.render(preview_.preview, &s, frame, &pixels, &w, &h);
        const int state = preview_.nrState ? preview_.nrState(preview_.preview) : 0;
        bool post = false;
        {
            std::lock_guard<std::mutex> lk(lock_);
            nr_state_ = state;
            // A failed render leaves the last good picture, its frame and its request number in
            // place.
            if (rc == 0 && pixels && request > shown_request_) {
                free(bitmap_);
                bitmap_ = pixels;
                bitmap_w_ = w;
                bitmap_h_ = h;
                shown_request_ = request;
                shown_frame_ = frame;
                // The dialog owns the buffer now. Clearing the pointer turns the free() below into
                // a no-op, while a buffer that was not taken is released there.
                pixels = nullptr;
                post = !stop_;
            }
        }
        free(pixels);
        if (post)
            QMetaObject::invokeMethod(this, [this] { rendered(); }, Qt::QueuedConnection);
    }
}

// Repaints with the new picture and updates the note, since the render may have changed the noise
// reduction state.
void ImpSettingsDialog::rendered()
{
    if (picture_)
        picture_->update();
    enableRules();
}

// This getter and the two below take the lock because the values are shared with the preview
// thread. Once shownRequest() equals lastRequest(), the picture matches the latest request.
int64_t ImpSettingsDialog::shownFrame() const
{
    std::lock_guard<std::mutex> lk(lock_);
    return shown_frame_;
}

uint32_t ImpSettingsDialog::shownRequest() const
{
    std::lock_guard<std::mutex> lk(lock_);
    return shown_request_;
}

uint32_t ImpSettingsDialog::lastRequest() const
{
    std::lock_guard<std::mutex> lk(lock_);
    return slot_request_;
}

// Returns 0 with the owner, which may be null when no window qualifies, or -1 when no application
// is available or its thread cannot be reached.
extern "C" int imp_window_owner(void **owner)
{
    *owner = nullptr;
    QApplication *app = application();
    if (!app)
        return -1;
    QWidget *found = nullptr;
    if (!on_gui_thread(app, [&] { found = find_owner(); }))
        return -1;
    *owner = found;
    return 0;
}

// Shows the dialog and blocks until it closes. Returns 1 for OK, 0 for a cancelled dialog and -1
// when it could not be run. Only OK writes to settings and use_default, and use_default may be
// null.
extern "C" int imp_window_run(void *owner, const char16_t *path, ImportSettings *settings, int32_t *use_default,
                              const ImpPreviewSource *preview, int lang)
{
    QApplication *app = application();
    if (!app || !path || !settings)
        return -1;
    int result = 0;
    const bool ran = on_gui_thread(app, [&] {
        // The owner may have gone since it was found.
        QWidget *parent = nullptr;
        // The pointer is compared with the live windows and not dereferenced, so a stale one just
        // leaves the dialog without an owner.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w == owner)
                parent = w;
        // Built inside the lambda because widgets must be created on the GUI thread. Its
        // destructor also runs there, ending the preview thread before this function returns.
        ImpSettingsDialog dialog(parent, path, *settings, preview, lang);
        dialog.show();
        dialog.raise();
        dialog.activateWindow();
        if (dialog.exec() == QDialog::Accepted) {
            *settings = dialog.settings();
            if (use_default)
                *use_default = dialog.useDefault() ? 1 : 0;
            result = 1;
        }
    });
    return ran ? result : -1;
}

// Returns without waiting for the box: true means that it was queued, false that no suitable
// application exists and the caller has to report in another way.
extern "C" bool imp_window_warning(const char16_t *caption, const char16_t *message)
{
    QCoreApplication *core = QCoreApplication::instance();
    // Not to the plug-in's own: it runs no event loop between its windows.
    if (!qobject_cast<QApplication *>(core) || core == g_own_app)
        return false;
    // Copied before queueing, because the caller's buffers may be gone by the time the lambda
    // runs.
    const QString title = qs(caption), body = qs(message);
    QMetaObject::invokeMethod(
        core,
        [title, body] {
            auto *box = new QMessageBox(QMessageBox::Warning, title, body, QMessageBox::Ok);
            // Nobody keeps a pointer to the box, so it deletes itself when closed. It is shown
            // with show() rather than exec(), which leaves the host's event loop undisturbed.
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::ApplicationModal);
            box->setWindowFlag(Qt::WindowStaysOnTopHint);
            box->show();
            box->raise();
            box->activateWindow();
        },
        Qt::QueuedConnection);
    return true;
}
