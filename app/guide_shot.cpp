// The capture of one guide shot and its element list; see guide.h.
#include "app/guide.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLayoutItem>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

#include "app/picture_file.h"
#include "app/shot_geometry.h"

namespace
{

// The frame extents a window manager announces for window, read from the X
// server; false without X, without such a window manager or with a reading
// no frame can have.
bool readFrameExtents(QWidget *window, FrameExtents *out)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c || !window->windowHandle())
        return false;
    static const char kName[] = "_NET_FRAME_EXTENTS";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, uint16_t(std::strlen(kName)), kName), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t name = atom->atom;
    std::free(atom);
    if (name == XCB_ATOM_NONE)
        return false;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, xcb_window_t(window->winId()), name, XCB_ATOM_CARDINAL, 0, 4),
        nullptr);
    if (!reply)
        return false;
    bool ok = false;
    if (reply->format == 32) {
        const int count = xcb_get_property_value_length(reply) / 4;
        ok = frameExtentsFromProperty(static_cast<const uint32_t *>(xcb_get_property_value(reply)),
                                      count, out);
    }
    std::free(reply);
    return ok;
}

QRect globalRect(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// Writes the element lines of one shot: each rectangle (global) cut to the
// shot and scaled to the picture; small ones give no line.
struct LineWriter {
    QFile *file;
    QRect shot;
    double ratio;

    void operator()(const QString &kind, const QRect &global, const QString &text) const
    {
        ShotBox box;
        if (shotBox(global, shot, ratio, &box))
            file->write(shotLine(kind, box, text));
    }
};

// Paints the labels of target that show an "@" over with a placeholder in
// their own font and colours.
void maskAddresses(QPixmap *picture, QWidget *target, const QRect &shot)
{
    QPainter p(picture);
    for (QLabel *label : target->findChildren<QLabel *>()) {
        if (!label->isVisible() || !label->text().contains(QLatin1Char('@')))
            continue;
        const QRect r = globalRect(label).translated(-shot.topLeft());
        const QPalette pal = label->palette();
        p.fillRect(r, pal.color(QPalette::Window));
        p.setFont(label->font());
        p.setPen(pal.color(QPalette::WindowText));
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, maskedAddress());
    }
}

// The rows of the option forms: label and field (a field that is no combo
// box stands for its first visible combo box when it has one).
void writeRows(const LineWriter &line, const ShotScene &scene)
{
    for (QFormLayout *form : scene.forms) {
        for (int r = 0; r < form->rowCount(); r++) {
            QLayoutItem *labelItem = form->itemAt(r, QFormLayout::LabelRole);
            QLayoutItem *fieldItem = form->itemAt(r, QFormLayout::FieldRole);
            auto *label = labelItem ? qobject_cast<QLabel *>(labelItem->widget()) : nullptr;
            QWidget *field = fieldItem ? fieldItem->widget() : nullptr;
            if (!label || !field || !label->isVisible() || !field->isVisible() ||
                label->text().isEmpty())
                continue;
            if (!qobject_cast<QComboBox *>(field)) {
                for (QComboBox *combo : field->findChildren<QComboBox *>()) {
                    if (combo->isVisible()) {
                        field = combo;
                        break;
                    }
                }
            }
            line(QStringLiteral("row"), globalRect(label).united(globalRect(field)), label->text());
        }
    }
}

// The parts of the main window: rows, section headers, the panel's view,
// the three areas and the menu bar's entries.
void writeWindowElements(const LineWriter &line, const ShotScene &scene)
{
    writeRows(line, scene);
    for (QWidget *section : scene.sections) {
        auto *header = section->isVisible() ? section->findChild<QToolButton *>() : nullptr;
        if (header)
            line(QStringLiteral("sec"), globalRect(header), header->text());
    }
    if (scene.panelScroll)
        line(QStringLiteral("view"), globalRect(scene.panelScroll->viewport()),
             QStringLiteral("right"));
    for (const auto &[widget, text] : scene.areas) {
        if (widget->isVisible())
            line(QStringLiteral("area"), globalRect(widget), text);
    }
    auto *bar = scene.window->findChild<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly);
    if (bar) {
        for (QAction *a : bar->actions()) {
            if (a->isVisible())
                line(QStringLiteral("menu"),
                     QRect(bar->mapToGlobal(bar->actionGeometry(a).topLeft()),
                           bar->actionGeometry(a).size()),
                     a->text());
        }
    }
}

// The buttons and labels of the button window: kind by kind, only widgets
// whose top-level window it is.
void writeButtons(const LineWriter &line, QWidget *buttonWindow, bool ownWindow)
{
    const QList<QAbstractButton *> buttons = buttonWindow->findChildren<QAbstractButton *>();
    const auto shown = [buttonWindow](const QWidget *w) {
        return w->isVisible() && w->window() == buttonWindow;
    };
    for (QAbstractButton *b : buttons) {
        if (shown(b) && b->text().isEmpty() && !b->toolTip().isEmpty())
            line(QStringLiteral("tip"), globalRect(b), b->toolTip());
    }
    for (QAbstractButton *b : buttons) {
        if (shown(b) && !b->text().isEmpty() && qobject_cast<QCheckBox *>(b))
            line(QStringLiteral("check"), globalRect(b), b->text());
    }
    for (QAbstractButton *b : buttons) {
        if (shown(b) && !b->text().isEmpty() && !qobject_cast<QCheckBox *>(b) &&
            !qobject_cast<QToolButton *>(b))
            line(QStringLiteral("btn"), globalRect(b), b->text());
    }
    if (ownWindow)
        return;
    for (QLabel *l : buttonWindow->findChildren<QLabel *>()) {
        if (shown(l) && !l->text().isEmpty())
            line(QStringLiteral("label"), globalRect(l),
                 l->text().contains(QLatin1Char('@')) ? QString() : l->text());
    }
}

// The opened target: its window, a menu's entries, and what owns it.
void writeTarget(const LineWriter &line, QWidget *mainWindow, QWidget *target, const QRect &owner)
{
    auto *menu = qobject_cast<QMenu *>(target);
    if (target && target->isVisible() && target != mainWindow)
        line(QStringLiteral("popup"), target->frameGeometry(), menu ? menu->title() : QString());
    if (menu) {
        for (QAction *a : menu->actions()) {
            if (a->isVisible() && !a->isSeparator())
                line(QStringLiteral("item"),
                     QRect(menu->mapToGlobal(menu->actionGeometry(a).topLeft()),
                           menu->actionGeometry(a).size()),
                     a->text());
        }
    }
    if (!owner.isNull())
        line(QStringLiteral("owner"), owner, QString());
}

} // namespace

void addStep(QList<Step> *steps, const QString &name, std::function<void()> prepare,
             std::function<QObject *()> target)
{
    Step s;
    s.name = name;
    s.prepare = std::move(prepare);
    s.target = std::move(target);
    steps->append(std::move(s));
}

QRect windowFrame(QWidget *window)
{
    FrameExtents extents;
    if (readFrameExtents(window, &extents))
        return frameBounds(window->geometry(), extents, window->devicePixelRatioF());
    return window->frameGeometry();
}

void writeShot(ShotContext *ctx, const QString &name, QWidget *target, const QRect &area,
               const QRect &owner)
{
    QWidget *window = ctx->scene.window;
    QScreen *screen = window->screen();
    const QRect screenRect = screen->geometry();
    const QRect shot = shotRect(windowFrame(window), area, screenRect);
    QPixmap picture;
    if (!shot.isEmpty())
        picture = screen->grabWindow(0, shot.x() - screenRect.x(), shot.y() - screenRect.y(),
                                     shot.width(), shot.height());
    if (target && !picture.isNull())
        maskAddresses(&picture, target, shot);
    const QDir dir(ctx->folder);
    if (!picture.isNull())
        savePicture(picture.toImage(), dir.filePath(name + QStringLiteral(".png")), "png");

    QFile text(dir.filePath(name + QStringLiteral(".raw.txt")));
    if (text.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const LineWriter line{&text, shot,
                              picture.isNull() ? window->devicePixelRatioF()
                                               : picture.devicePixelRatio()};
        if (window->isVisible())
            writeWindowElements(line, ctx->scene);
        // The button window: the opened target's own top-level window
        // unless it is a menu, else the main window.
        QWidget *buttonWindow =
            target && target->isWindow() && !qobject_cast<QMenu *>(target) ? target : window;
        writeButtons(line, buttonWindow, buttonWindow == window);
        writeTarget(line, window, target, owner);
    }
    ctx->written << name;
}

bool writeShotList(const ShotContext &ctx)
{
    QFile f(QDir(ctx.folder).filePath(QStringLiteral("shots.txt")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray bytes;
    for (const QString &name : ctx.written)
        bytes += name.toUtf8() + '\n';
    return f.write(bytes) == bytes.size();
}
