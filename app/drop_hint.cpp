// The empty-queue drop target; see drop_hint.h.
#include "app/drop_hint.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Builds a centred column of icon, title, subtitle and button, and paints a dashed frame behind
// it. One flag on the hint chooses between the idle and the active look; the icon holds a copy of
// it, because it paints itself. setTexts and setActive only store what they are given and leave
// the display to refresh, which brings the child widgets in line with the stored state. The title
// stays blank until setTexts has run.
constexpr int kIconPx = 96;
// The dashed frame sits this far inside the widget, with these corner radii.
constexpr int kFrameInsetPx = 12;
constexpr qreal kFrameRadiusPx = 14;
// Alpha of the highlight fill while a drag is over the hint.
constexpr int kActiveFillAlpha = 40;

}  // namespace

DropIcon::DropIcon(QWidget *parent) : QWidget(parent)
{
    setFixedSize(kIconPx, kIconPx);
}

void DropIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At rest the icon takes the palette's colour for disabled text, so it looks as muted as the
    // subtitle below it.
    const QColor colour = active ? palette().color(QPalette::Highlight)
                                 : palette().color(QPalette::Disabled, QPalette::WindowText);
    p.setPen(QPen(colour, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);

    QPainterPath tray;  // open at the top
    tray.moveTo(14, 56);
    tray.lineTo(14, 82);
    tray.lineTo(82, 82);
    tray.lineTo(82, 56);
    p.drawPath(tray);
    // The tray's lips run 16 pixels inwards from each side and leave a gap from x = 30 to 66, in
    // which the arrow head, 32 to 64, fits.
    p.drawLine(QPointF(30, 56), QPointF(14, 56));
    p.drawLine(QPointF(66, 56), QPointF(82, 56));

    p.drawLine(QPointF(48, 10), QPointF(48, 62));
    QPainterPath head;
    head.moveTo(32, 46);
    head.lineTo(48, 62);
    head.lineTo(64, 46);
    p.drawPath(head);
}

DropHint::DropHint(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(320, 180);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(32, 32, 32, 32);
    box->addStretch(1);

    icon = new DropIcon(this);
    box->addWidget(icon, 0, Qt::AlignHCenter);
    box->addSpacing(16);

    title = new QLabel(this);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    QFont big = title->font();
    // A font sized in pixels reports a point size of -1, so whichever unit is in use gets scaled:
    // 10 pt becomes 16 pt, 15 px becomes 24 px.
    if (big.pointSizeF() > 0)
        big.setPointSizeF(big.pointSizeF() * 1.6);
    else
        big.setPixelSize(qRound(big.pixelSize() * 1.6));
    title->setFont(big);
    box->addWidget(title);
    box->addSpacing(8);

    subtitle = new QLabel(this);
    subtitle->setAlignment(Qt::AlignCenter);
    // Disabled only for its look: the label is then drawn in the palette's disabled text colour.
    subtitle->setEnabled(false);
    box->addWidget(subtitle);
    box->addSpacing(8);

    button = new QPushButton(this);
    button->setMinimumWidth(140);
    box->addWidget(button, 0, Qt::AlignHCenter);
    box->addStretch(1);

    connect(button, &QPushButton::clicked, this, &DropHint::openClicked);
}

void DropHint::setTexts(const QString &titleIdle, const QString &sub, const QString &titleActive,
                        const QString &buttonText)
{
    titleText = titleIdle;
    activeTitleText = titleActive;
    subtitle->setText(sub);
    button->setText(buttonText);
    refresh();
}

void DropHint::setActive(bool on)
{
    if (on == active)
        return;
    active = on;
    refresh();
}

void DropHint::refresh()
{
    title->setText(active ? activeTitleText : titleText);
    // Hidden widgets give up their place in the layout, so the stretches centre the icon and the
    // active title anew.
    subtitle->setVisible(!active);
    button->setVisible(!active);
    icon->active = active;
    icon->update();
    update();
}

void DropHint::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At the minimum size of 320 x 180 the frame measures 296 x 156; the inset also keeps the
    // outer half of the pen's width inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(kFrameInsetPx, kFrameInsetPx, -kFrameInsetPx, -kFrameInsetPx);
    QPen pen(Qt::DashLine);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    if (active) {
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlpha(kActiveFillAlpha);
        p.setBrush(fill);
        pen.setColor(palette().color(QPalette::Highlight));
        pen.setWidth(3);
    } else {
        p.setBrush(QColor(20, 20, 20));
        pen.setColor(palette().color(QPalette::Mid));
        pen.setWidth(2);
    }
    p.setPen(pen);
    p.drawRoundedRect(frame, kFrameRadiusPx, kFrameRadiusPx);
}
