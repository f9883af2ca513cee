// The output-size combo box; see size_combo.h.
#include "app/size_combo.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace {

// Room between the main and the secondary text.
constexpr int kSecondaryGapPx = 16;
// The closed box's texts keep this distance from the edit field's sides.
constexpr int kFieldInsetPx = 4;
// The list entries' secondary text keeps this distance from the entry's sides.
constexpr int kItemInsetPx = 8;

}  // namespace

// Shows a second, greyed text at the far side of an entry, taken from the item's SecondaryRole
// data. The constructor installs SizeDelegate, which paints that text in the open list, while
// paintEvent draws both texts of the closed box itself. Both size hints add extraWidth, which is
// computed anew on each call, so no stored width has to follow item changes.
SizeCombo::SizeCombo(QWidget *parent) : QComboBox(parent)
{
    setItemDelegate(new SizeDelegate(this));
}

int SizeCombo::extraWidth() const
{
    const QFontMetrics fm(font());
    // -1 stands for no secondary text found, so the gap is added only when there is one: a widest
    // advance of 40 gives 56.
    int widest = -1;
    for (int i = 0; i < count(); i++) {
        const QString text = itemData(i, SecondaryRole).toString();
        if (!text.isEmpty())
            widest = qMax(widest, fm.horizontalAdvance(text));
    }
    return widest < 0 ? 0 : widest + kSecondaryGapPx;
}

QSize SizeCombo::sizeHint() const
{
    QSize s = QComboBox::sizeHint();
    s.rwidth() += extraWidth();
    return s;
}

QSize SizeCombo::minimumSizeHint() const
{
    QSize s = QComboBox::minimumSizeHint();
    s.rwidth() += extraWidth();
    return s;
}

void SizeCombo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    const QString text = opt.currentText;
    // Taken out before the style draws the control, so that the main text appears once, drawn
    // below at this class's own inset.
    opt.currentText.clear();
    style()->drawComplexControl(QStyle::CC_ComboBox, &opt, &p, this);

    // Both texts share this rectangle; in a right-to-left layout visualAlignment swaps their
    // sides.
    const QRect field = style()
                            ->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this)
                            .adjusted(kFieldInsetPx, 0, -kFieldInsetPx, 0);
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    p.setPen(palette().color(group, QPalette::ButtonText));
    p.drawText(field, QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter), text);

    const QString secondary = currentData(SecondaryRole).toString();
    if (!secondary.isEmpty()) {
        p.setPen(palette().color(QPalette::Disabled, QPalette::ButtonText));
        p.drawText(field, QStyle::visualAlignment(layoutDirection(), Qt::AlignRight | Qt::AlignVCenter), secondary);
    }
}

void SizeDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The base goes first, since its background and selection would cover a text drawn earlier.
    QStyledItemDelegate::paint(painter, option, index);
    const QString secondary = index.data(SizeCombo::SecondaryRole).toString();
    if (secondary.isEmpty())
        return;
    const QRect r = option.rect.adjusted(kItemInsetPx, 0, -kItemInsetPx, 0);
    // The view paints other entries with the same painter, so the pen change must not outlast this
    // call.
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(option.palette.color(QPalette::Disabled, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(r, QStyle::visualAlignment(option.direction, Qt::AlignRight | Qt::AlignVCenter), secondary);
    painter->restore();
}
