// Keys a user presses on the next modal question box before answering it:
// each key goes to the box's focused control (the box itself when nothing
// has the focus), and what is noted is whether the box was still open after
// it; then the box is answered with the given button, when it is still open.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

class StrayKeys {
public:
    StrayKeys(const QList<Qt::Key> &keys, QMessageBox::StandardButton answer)
    {
        QObject::connect(&poll, &QTimer::timeout, [this, keys, answer] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            poll.stop();
            seen = true;
            for (Qt::Key key : keys) {
                QWidget *to = QApplication::focusWidget();
                QTest::keyClick(to && to->window() == box ? to : box, key);
                openAfter << box->isVisible();
                if (!box->isVisible())
                    return;
            }
            if (QAbstractButton *b = box->button(answer))
                b->click();
        });
        poll.start(20);
    }
    bool seen = false;      // a box came
    QList<bool> openAfter;  // per key pressed: the box was still open after it

private:
    QTimer poll;
};
