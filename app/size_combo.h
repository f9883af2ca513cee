// The output-size combo box: each entry may carry a grey secondary text on its
// right (item data role SizeCombo::SecondaryRole), drawn in the closed box and
// in the open list alike. The box is widened by the widest secondary text so
// that both texts fit. GUI thread only.
#pragma once

#include <QComboBox>
#include <QStyledItemDelegate>

class SizeCombo : public QComboBox {
    Q_OBJECT

public:
    static constexpr int SecondaryRole = Qt::UserRole + 1;

    explicit SizeCombo(QWidget *parent = nullptr);

    // The widest secondary text's advance in the box's font plus 16 px; 0 when
    // no item has one.
    int extraWidth() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *e) override;
};

// Paints a list entry as usual, then its secondary text right-aligned in the
// disabled text colour. Owned by the combo box.
class SizeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
