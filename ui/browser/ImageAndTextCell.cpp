/*
 * Paints and measures an item view's cell in two parts, an icon column on the left and the text in
 * what remains. IconSize decides whether there is an icon at all, and the geometry functions turn
 * that size into rectangles. TextOption then hands Qt's style a decoration-free option narrowed to
 * the text frame, which painting, sizing and editor placement share so that they agree on where
 * the text begins.
 */
#include "ui/browser/ImageAndTextCell.h"

#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>

namespace {

// ceil(n / 2) for any sign.
int HalfUp(int n) { return n >= 0 ? (n + 1) / 2 : -((-n) / 2); }

// The size matters only for an icon, which may return a smaller pixmap than asked for; paint
// stretches the result to the target rectangle.
QPixmap DecorationPixmap(const QStyleOptionViewItem& option, const QModelIndex& index, const QSize& size)
{
    const QVariant decoration = index.data(Qt::DecorationRole);
    switch (decoration.userType()) {
    case QMetaType::QPixmap: return decoration.value<QPixmap>();
    case QMetaType::QImage: return QPixmap::fromImage(decoration.value<QImage>());
    case QMetaType::QIcon: {
        const QIcon::Mode mode = (option.state & QStyle::State_Enabled) ? QIcon::Normal : QIcon::Disabled;
        return decoration.value<QIcon>().pixmap(size, mode);
    }
    default: return QPixmap();
    }
}

}  // namespace

QRect ImageAndTextCellGeometry::ImageFrameForCellFrame(const QRect& cell, const QSize& image)
{
    if (image.isEmpty()) return QRect();
    return QRect(cell.x() + kGap, cell.y() + HalfUp(cell.height() - image.height()), image.width(), image.height());
}

// With a 16-wide icon in a cell at x 0, 100 wide, the text frame starts at 19 and is 81 wide; the
// icon itself covers 3 to 18.
QRect ImageAndTextCellGeometry::TextFrame(const QRect& cell, const QSize& image)
{
    if (image.isEmpty()) return cell;
    return cell.adjusted(image.width() + kGap, 0, 0, 0);
}

QRect ImageAndTextCellGeometry::DrawnImageRect(const QRect& cell, const QSize& image, bool flipped)
{
    if (image.isEmpty()) return QRect();
    // A 16-high icon in a 20-high flipped cell gets ceil(36 / 2) - 16 = 2, the same top edge as
    // ImageFrameForCellFrame gives.
    const int offset = flipped ? HalfUp(cell.height() + image.height()) : HalfUp(cell.height() - image.height());
    return QRect(cell.x() + kGap, cell.y() + offset - 16, image.width(), image.height());
}

QSize ImageAndTextCellGeometry::CellSize(const QSize& textSize, const QSize& image)
{
    const int icon = image.isEmpty() ? 0 : image.width();
    return QSize(textSize.width() + kGap + icon, textSize.height());
}

QSize ImageAndTextCell::IconSize(const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const QVariant decoration = index.data(Qt::DecorationRole);
    switch (decoration.userType()) {
    case QMetaType::QPixmap: return decoration.value<QPixmap>().deviceIndependentSize().toSize();
    case QMetaType::QImage: return decoration.value<QImage>().size();
    case QMetaType::QIcon: return decoration.value<QIcon>().isNull() ? QSize() : option.decorationSize;
    default: return QSize();
    }
}

QStyleOptionViewItem ImageAndTextCell::TextOption(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem text(option);
    // This fills in the decoration from the model, so the lines that clear it must come after.
    // Left in place, the style would draw the icon a second time and reserve room for it.
    initStyleOption(&text, index);
    text.features &= ~QStyleOptionViewItem::HasDecoration;
    text.icon = QIcon();
    text.decorationSize = QSize();
    // IconSize gets the caller's option, because the copy's decoration size has just been cleared
    // and an icon decoration is measured by it.
    text.rect = ImageAndTextCellGeometry::TextFrame(option.rect, IconSize(option, index));
    return text;
}

void ImageAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QSize icon = IconSize(option, index);
    if (icon.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The icon column shares the row's background.
    QStyleOptionViewItem whole(option);
    // Carries the row's selection and background brush into the panel, which is drawn over the
    // icon column only; the text control paints its own part of the row below.
    initStyleOption(&whole, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    whole.rect = QRect(option.rect.x(), option.rect.y(), icon.width() + ImageAndTextCellGeometry::kGap,
                       option.rect.height());
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &whole, painter, widget);

    // Qt's views are flipped: y grows downwards.
    const QRect target = ImageAndTextCellGeometry::DrawnImageRect(option.rect, icon, true);
    painter->drawPixmap(target, DecorationPixmap(option, index, icon));

    const QStyleOptionViewItem text = TextOption(option, index);
    style->drawControl(QStyle::CE_ItemViewItem, &text, painter, widget);
}

QSize ImageAndTextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem text = TextOption(option, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // Measured without the decoration, so CellSize adds the icon column exactly once.
    const QSize plain = style->sizeFromContents(QStyle::CT_ItemViewItem, &text, QSize(), widget);
    return ImageAndTextCellGeometry::CellSize(plain, IconSize(option, index));
}

void ImageAndTextCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const
{
    // The base class receives the text frame as the cell, which keeps the editor to the right of
    // the icon column.
    QStyledItemDelegate::updateEditorGeometry(editor, TextOption(option, index), index);
}
