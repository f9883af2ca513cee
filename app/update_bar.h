// The strip across the top of the main window that announces an offered
// update, with "What's new", "Update" and "Later". The window creates it
// hidden, connects whatsNew and update to its update dialog and calls
// setBusy whenever the offer or its own busy state changes. GUI thread.
#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

class UpdateBar : public QFrame {
    Q_OBJECT

public:
    explicit UpdateBar(QWidget *parent = nullptr);

    // Stores whether a conversion runs or waits, shows the bar exactly when
    // Updater::barVisible holds, and renews the texts.
    void setBusy(bool busy);
    void retranslate();

Q_SIGNALS:
    void whatsNew();
    // The Update button (hides QWidget::update inside this class; the bar
    // repaints through the base class).
    void update();

protected:
    void changeEvent(QEvent *event) override;

private:
    QLabel *text = nullptr;
    QPushButton *whatsNewButton = nullptr;
    QPushButton *updateButton = nullptr;
    QPushButton *laterButton = nullptr;
    bool busy = false;
};
