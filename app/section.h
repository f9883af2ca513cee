// A collapsible group of the main window's option panel: a bold header button
// with an arrow, a greyed one-line summary shown while closed, and a body with
// a form layout that the owner fills with its option rows. Only the user's
// header clicks emit toggled. GUI thread only.
#pragma once

#include <QWidget>

class QFormLayout;
class QFrame;
class QLabel;
class QToolButton;

class Section : public QWidget {
    Q_OBJECT

public:
    explicit Section(QWidget *parent = nullptr);

    // The header's text and accessible name.
    void setTitle(const QString &text);
    void setSummary(const QString &text);
    // Opens or closes the body without emitting toggled.
    void setOpen(bool open);
    void setBodyEnabled(bool on);
    // Appends a thin disabled line as a full-width row of the form and
    // returns it (owned by the body).
    QFrame *addSeparator();

    bool isOpen() const { return opened; }
    QFormLayout *form() const { return formLayout; }
    QToolButton *header() const { return headerButton; }
    QLabel *summary() const { return summaryLabel; }

Q_SIGNALS:
    void toggled(bool open);

protected:
    void changeEvent(QEvent *e) override;

private:
    // Arrow down while open; while closed right, or left in a right-to-left
    // layout. The summary shows only while closed.
    void applyArrow();

    QToolButton *headerButton;
    QLabel *summaryLabel;
    QWidget *body;
    QFormLayout *formLayout;
    bool opened = true;
};
