// The user guide's screenshots: the areas of the tour that "--autotest-guide"
// walks through, and the capture of one shot (the picture of a screen region
// and a text file naming where the labelled elements lie in it). The tour
// itself is the main window's (guide_tour.cpp). GUI thread only; the capture
// needs a platform that can grab the desktop (X).
#pragma once

#include <QList>
#include <QPair>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>

class QFormLayout;
class QObject;
class QScrollArea;
class QWidget;

// Delays of a tour area, in milliseconds.
constexpr int kStepWaitMs = 900;   // after prepare, before the target opens
constexpr int kStepSettleMs = 800; // after the target opened, before the capture

// One area of the tour.
struct Step {
    QString name;                      // the shot's file base name and its entry in shots.txt
    std::function<void()> prepare;     // puts the window into the area's state
    std::function<QObject *()> target; // optional: a combo box, a menu or a widget to open
    int wait = kStepWaitMs;
    int settle = kStepSettleMs;  // not used when nothing was opened
    std::function<void()> after; // optional: runs after the capture and the close
    // Optional: given the opened target's window (or null), the screen
    // rectangle to capture instead of the window.
    std::function<QRect(QWidget *)> area;
};

// Appends a step with the default delays and no after or area.
void addStep(QList<Step> *steps, const QString &name, std::function<void()> prepare,
             std::function<QObject *()> target = {});

// What a shot names of the main window, besides its buttons.
struct ShotScene {
    QWidget *window = nullptr;
    QList<QFormLayout *> forms;         // the option forms; a row is its label and field
    QList<QWidget *> sections;          // option sections; their first tool button is the header
    QScrollArea *panelScroll = nullptr; // its viewport is the "view" element
    QList<QPair<QWidget *, QString>> areas; // the queue, preview and ruler with their texts
};

// What one run of shots shares: the window, the output folder and the names
// of the shots written so far, in order.
struct ShotContext {
    ShotScene scene;
    QString folder;
    QStringList written;
};

// The text that stands in, in a picture, for a label showing an e-mail address.
inline QString maskedAddress()
{
    return QStringLiteral("**********@********.com");
}

// The window's visible frame in global logical pixels: the frame the window
// manager announces (_NET_FRAME_EXTENTS) around the client area, else the
// window's frame geometry.
QRect windowFrame(QWidget *window);

// Captures one shot: the window's frame, or area when it is valid, cut to
// the window's screen, grabbed from the desktop (popups included), labels of
// target that show an "@" masked, saved as name.png; its elements into
// name.raw.txt. target is the opened target's window (may be null); owner
// the global rectangle of what owns the opened list (may be null). The name
// is added to ctx->written even when a file cannot be written.
void writeShot(ShotContext *ctx, const QString &name, QWidget *target, const QRect &area,
               const QRect &owner);

// Writes "shots.txt" into the folder: each written name and a line feed.
// False when the file cannot be written.
bool writeShotList(const ShotContext &ctx);
