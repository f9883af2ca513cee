// The collapsible option group; see section.h.
#include "app/section.h"

#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

Section::Section(QWidget *parent) : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    headerButton = new QToolButton(this);
    headerButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    headerButton->setAutoRaise(true);
    QFont bold = headerButton->font();
    bold.setWeight(QFont::Bold);
    headerButton->setFont(bold);

    summaryLabel = new QLabel(this);
    // The summary names files (a LUT): never read as markup.
    summaryLabel->setTextFormat(Qt::PlainText);
    // Disabled just for the greyed look; the label takes no input.
    summaryLabel->setEnabled(false);
    // Ignored drops the width of the text from the layout's wishes, so a long file name is cut off
    // instead of widening the panel.
    summaryLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(headerButton, 0);
    // While shown, the summary takes nearly all the spare width (100 parts to 1). While it is
    // hidden, the stretch behind it takes that width and keeps the header button at the leading
    // edge.
    top->addWidget(summaryLabel, 100);
    top->addStretch(1);
    outer->addLayout(top);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    outer->addWidget(line);

    body = new QWidget(this);
    formLayout = new QFormLayout(body);
    formLayout->setContentsMargins(0, 6, 0, 8);
    outer->addWidget(body);

    // The button is not checkable, so opened is the only record of the state. It is flipped, and
    // the body and arrow follow, before the signal goes out, so a slot that calls isOpen sees the
    // new value.
    connect(headerButton, &QToolButton::clicked, this, [this] {
        opened = !opened;
        body->setVisible(opened);
        applyArrow();
        Q_EMIT toggled(opened);
    });
    // A new section starts open, so this call also hides the summary.
    applyArrow();
}

void Section::setTitle(const QString &text)
{
    headerButton->setText(text);
    headerButton->setAccessibleName(text);
}

void Section::setSummary(const QString &text)
{
    summaryLabel->setText(text);
}

void Section::setOpen(bool open)
{
    // Shares the state with the click handler but not its signal, so an owner can restore a
    // section from within a slot of toggled without a loop.
    opened = open;
    body->setVisible(open);
    applyArrow();
}

void Section::setBodyEnabled(bool on)
{
    // The header stays enabled, so a section with a disabled body can still be opened and closed.
    body->setEnabled(on);
}

QFrame *Section::addSeparator()
{
    auto *line = new QFrame(body);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setEnabled(false);
    formLayout->addRow(line);
    return line;
}

void Section::changeEvent(QEvent *e)
{
    // The closed arrow depends on the layout direction, so it is chosen again when that changes at
    // run time.
    if (e->type() == QEvent::LayoutDirectionChange)
        applyArrow();
    QWidget::changeEvent(e);
}

void Section::applyArrow()
{
    if (opened)
        headerButton->setArrowType(Qt::DownArrow);
    else
        headerButton->setArrowType(layoutDirection() == Qt::RightToLeft ? Qt::LeftArrow : Qt::RightArrow);
    summaryLabel->setVisible(!opened);
}
