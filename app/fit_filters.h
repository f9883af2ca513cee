// Two event filters that keep a widget tall enough for its contents where Qt's
// layouts do not: FitHeight for the option panel inside its scroll area (the
// panel's layout height at the watched widget's width), WrapFit for a
// word-wrapped note (its height at its own width). Both react to resizes and
// layout requests of the watched widget only and never consume an event.
// Owned by whoever creates them (the main window); GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class FitHeight : public QObject {
public:
    FitHeight(QWidget *kept, QObject *parent) : QObject(parent), kept(kept) {}
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    QPointer<QWidget> kept;
};

class WrapFit : public QObject {
public:
    WrapFit(QWidget *kept, QObject *parent) : QObject(parent), kept(kept) {}
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    QPointer<QWidget> kept;
};
