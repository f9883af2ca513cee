// Which screen the main window opens on: VXCONV_SCREEN by index, else
// VXCONV_STAND_SCREEN by name, model or maker. A pure function of the screen
// list and the two values, so the rule is tested without a display.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <optional>

struct ScreenRecord {
    QString name;
    QString model;
    QString manufacturer;
    QRect available;  // the screen's available area (device-independent pixels)
};

struct ScreenChoice {
    bool move = false;  // false: the window stays where the window system puts it
    QPoint topLeft;     // the window's new position when move is set
    QString logLine;    // a line for the log, empty when there is nothing to say
};

// screenVar and standVar are the variables' values, nullopt when unset.
// VXCONV_SCREEN indexes the list (0 when not a number; out of range keeps the
// window where it is). VXCONV_STAND_SCREEN picks the first screen whose name,
// model and maker joined by blanks contain the value, in any case. A chosen
// screen puts the window 40 pixels right and down of its available top-left.
ScreenChoice chooseScreen(const QList<ScreenRecord> &screens, const std::optional<QString> &screenVar,
                          const std::optional<QString> &standVar);
