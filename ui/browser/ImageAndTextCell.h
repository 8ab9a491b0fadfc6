#pragma once
// The folder tree's name cell: a small icon left of the text, with editing
// and selection of the text kept clear of the icon. The icon is the row's
// decoration (Qt::DecorationRole); its column is the icon width plus 3.
//
// ImageAndTextCellGeometry holds the cell's arithmetic; ImageAndTextCell is
// the delegate that draws and sizes by it.

#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtWidgets/QStyledItemDelegate>

class ImageAndTextCellGeometry {
public:
    // Space between the cell's left edge and the icon, and the icon and the text.
    static constexpr int kGap = 3;

    // Where the icon lies in the cell: (x + 3, y + ceil((height - icon height) / 2))
    // at the icon's size; the empty rectangle without an icon.
    static QRect ImageFrameForCellFrame(const QRect& cell, const QSize& image);
    // The cell less the icon column on its left (the whole cell without an icon).
    static QRect TextFrame(const QRect& cell, const QSize& image);
    // Where the icon is drawn: the icon column's x + 3; its y is the cell's
    // y plus ceil((height + icon height) / 2) in a flipped view (y grows
    // downwards), ceil((height - icon height) / 2) otherwise, less 16.
    static QRect DrawnImageRect(const QRect& cell, const QSize& image, bool flipped);
    // The text cell's size widened by the icon column (by 3 without an icon).
    static QSize CellSize(const QSize& textSize, const QSize& image);
};

class ImageAndTextCell : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // The row's icon size: the decoration's own size when it is a pixmap or
    // an image, the view's decoration size for an icon, empty for none.
    static QSize IconSize(const QStyleOptionViewItem& option, const QModelIndex& index);

private:
    // The option for the text alone: no decoration, the text frame as rectangle.
    QStyleOptionViewItem TextOption(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};
