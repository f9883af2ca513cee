// The large drop target the main window shows instead of the preview while
// the queue is empty: a tray icon, a title, "or" and an open button inside a
// dashed frame. Active while a drag the window accepts is over it: then only
// the highlighted icon and the active title show. GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

// The tray-and-arrow figure, 96 x 96 logical pixels, drawn with lines only.
class DropIcon : public QWidget {
public:
    explicit DropIcon(QWidget *parent = nullptr);
    bool active = false;

protected:
    void paintEvent(QPaintEvent *e) override;
};

class DropHint : public QWidget {
    Q_OBJECT

public:
    explicit DropHint(QWidget *parent = nullptr);

    void setTexts(const QString &title, const QString &subtitle, const QString &activeTitle, const QString &buttonText);
    // Acts only on a change, so it is cheap to call on every drag move.
    void setActive(bool on);
    bool isActive() const { return active; }
    // Shows the texts and the icon for the current state and repaints.
    void refresh();

Q_SIGNALS:
    void openClicked();

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    DropIcon *icon;
    QLabel *title;
    QLabel *subtitle;
    QPushButton *button;
    QString titleText;
    QString activeTitleText;
    bool active = false;
};
