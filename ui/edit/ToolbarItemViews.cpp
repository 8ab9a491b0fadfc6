/*
 * Builds the toolbar's custom item views: drop-down arrows for undo, redo and save, a button with
 * icon and caption, two layout buttons, and the information and palettes buttons. An arrow reads
 * the current document and its command history at each press, fills a fresh menu, and passes the
 * chosen entry to its m_perform callback as an action name and a tag. The buttons are
 * ToolbarButton children stretched over their view, with tags that tell them apart. The caption
 * view works out image, title and width in that order, then hands them to its button when
 * DrawButton runs.
 */
#include "ui/edit/ToolbarItemViews.h"

#include <QtGui/QAction>
#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QMenu>

#include "document/commands/BfCommand.h"
#include "document/commands/BfCommandHistory.h"
#include "document/document/BfDocument.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/strings/BfMessages.h"
#include "ui/kit/KitImages.h"
#include "ui/kit/KitTags.h"

namespace {

QString Text(const char* key) { return QString::fromUtf8(BfGetString(key).GetBuffer()); }

// The application check comes first, so the view mode is asked for only once an application
// exists.
bool InEditMode() { return BfIsApplicationCreated() && BfGetViewMode() == 3; }

// Gives an empty pointer when there is no manager, so callers test only the result.
XpSharedPtr<BfDocument> CurrentDocument()
{
    BfDocumentManager* manager = BfDocumentManager::Get();
    return manager ? manager->GetCurrentDocument() : XpSharedPtr<BfDocument>();
}

constexpr int kArrowWidth = 12;
constexpr int kArrowHeight = 32;
constexpr int kCaptionGap = 25;

// A toolbar button of a view: square, no pressed border unless asked.
ToolbarButton* MakeButton(QWidget* parent, int tag, const QString& normal, const QString& pressed)
{
    auto* button = new ToolbarButton(parent);
    button->setPressedImageName(pressed);
    button->setNormalImageName(normal);
    KitSetTag(button, tag);
    return button;
}

// The icon-and-caption button draws its icon at the left of its frame and the
// caption after it.
class IconStringButton final : public ToolbarButton {
public:
    using ToolbarButton::ToolbarButton;
    void setCaption(const QString& caption)
    {
        m_caption = caption;
        update();
    }

protected:
    // Replaces the base class painting altogether, so whatever should be visible has to be drawn
    // here.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The icon is square, at most 32 a side, and centred vertically: a height of 40 gives side
        // 32 at y 4, a height of 20 gives side 20 at y 0.
        const int side = std::min(32, height());
        const QRect icon(0, (height() - side) / 2, side, side);
        if (!shownImageName().isEmpty()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            if (!isEnabled()) painter.setOpacity(0.35);
            painter.drawPixmap(icon, KitNamedImage(shownImageName(), icon.size()));
            // Only the icon is dimmed by opacity; the caption shows the disabled state through its
            // palette colour instead.
            painter.setOpacity(1);
        }
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        // QRect::right() is the last pixel inside the icon, so a 32-wide icon has right() 31 and
        // the caption starts at x 36.
        painter.drawText(QRect(icon.right() + 5, 0, width() - icon.right() - 5, height()),
                         Qt::AlignVCenter | Qt::AlignLeft, m_caption);
    }

private:
    QString m_caption;
};

}  // namespace

// String keys in the "Commands" group are the code less 10000, so code 10206 looks up "206".
// Without an application there is no string lookup, and the plain number serves as the title.
QString ToolbarCommandTitle(int code)
{
    if (!BfIsApplicationCreated()) return QString::number(code);
    return QString::fromUtf8(BfGetStringInGroup("Commands", QByteArray::number(code - 10000).constData()).GetBuffer());
}

// Lists the undo or redo commands from depth 0 on; a null history gives an empty list.
std::vector<ToolbarHistoryEntry> ToolbarHistoryList(const BfCommandHistory* history, bool redo)
{
    std::vector<ToolbarHistoryEntry> entries;
    if (!history) return entries;
    const int32_t count = redo ? history->GetRedoCount() : history->GetUndoCount();
    for (int32_t depth = 0; depth < count; ++depth) {
        const XpSharedPtr<BfCommand> command = redo ? history->GetRedoCommandAt(depth) : history->GetUndoCommandAt(depth);
        if (!command) continue;
        int code = command->GetCommandId();
        // An unfinished command is a wrapper, so the code and title are taken from the command
        // inside it. A wrapper without one gets no entry.
        if (code == kBfCommandUnfinished) {
            const auto* wrapper = dynamic_cast<const BfCommandUnfinished*>(command.get());
            if (!wrapper || !wrapper->GetCommand()) continue;
            code = wrapper->GetCommand()->GetCommandId();
        }
        // The tag is the depth plus one, not the position in the list. If depth 1 of three is
        // skipped, the two entries carry tags 1 and 3, so a tag still counts the steps in the
        // history.
        entries.push_back({depth + 1, code, ToolbarCommandTitle(code)});
    }
    return entries;
}

// ---------------------------------------------------------------------------
// Drop-down arrows

ToolbarDropDownView::ToolbarDropDownView(Kind kind, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_imageYes(QStringLiteral("TAVQM_toolicon_arrow")), m_imageNo(m_imageYes)
{
    setFixedSize(kArrowWidth, kArrowHeight);
}

void ToolbarDropDownView::validate(bool enable)
{
    // Repaints only on a real change; the flag selects which image paintEvent draws.
    if (m_enable == enable) return;
    m_enable = enable;
    update();
}

// The menu has no parent, so the caller has to see to its deletion. Without a current document it
// is returned empty rather than null.
QMenu* ToolbarDropDownView::buildMenu()
{
    auto* menu = new QMenu(QStringLiteral("mymenu"));
    // Holding the shared pointer for the whole function keeps the document alive while its history
    // is read through a raw pointer.
    const XpSharedPtr<BfDocument> document = CurrentDocument();
    if (!document) return menu;
    if (m_kind == Save) {
        const BfCommandHistory* history = document->GetCommandHistory();
        QAction* save = menu->addAction(Text("Menu/FileSave"));
        KitSetTag(save, 206);
        // Save needs a history with changes, while Save As stays enabled for any open document.
        save->setEnabled(history && history->IsModified());
        menu->addSeparator();
        QAction* saveAs = menu->addAction(Text("Menu/FileSaveAs"));
        KitSetTag(saveAs, 207);
    } else {
        for (const ToolbarHistoryEntry& entry : ToolbarHistoryList(document->GetCommandHistory(), m_kind == Redo)) {
            QAction* item = menu->addAction(entry.title);
            KitSetTag(item, entry.tag);
        }
    }
    // Connected after the entries are in place, so one loop serves all three kinds. With this view
    // as context, the connection ends if the view is destroyed while the menu is still open.
    for (QAction* item : menu->actions())
        if (!item->isSeparator()) QObject::connect(item, &QAction::triggered, this, [this, item] { execute(item); });
    return menu;
}

// Turns a chosen entry into a call of m_perform, and does nothing if no callback is set. For undo
// and redo the tag is the entry's depth plus one: choosing the entry at depth 2 passes 3.
void ToolbarDropDownView::execute(QAction* item)
{
    if (!m_perform) return;
    const int tag = KitTag(item);
    switch (m_kind) {
    case Undo: m_perform("_executeMultiUndo", tag, item); break;
    case Redo: m_perform("_executeMultiRedo", tag, item); break;
    case Save:
        if (tag == 206) m_perform("saveDocument", 206, item);
        if (tag == 207) m_perform("saveDocumentAs", 207, item);
        break;
    }
}

void ToolbarDropDownView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QString& name = m_enable ? m_imageYes : m_imageNo;
    painter.drawPixmap(QRect(0, 0, kArrowWidth, kArrowHeight), KitNamedImage(name, QSize(kArrowWidth, kArrowHeight)));
}

void ToolbarDropDownView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        // An ignored press goes on to the parent widget, which can then handle other buttons
        // itself.
        event->ignore();
        return;
    }
    // Built anew at every press and gone once it closes, whether the arrow is
    // enabled or not.
    QMenu* menu = buildMenu();
    // popup() returns at once, so the menu outlives this function and has to delete itself when
    // closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_shown = menu;
    QObject::connect(menu, &QObject::destroyed, this, [this, menu] {
        // A later press may have stored a newer menu before this one is destroyed; the comparison
        // keeps that newer pointer from being cleared.
        if (m_shown == menu) m_shown = nullptr;
    });
    menu->popup(mapToGlobal(QPoint(0, height())));
}

// ---------------------------------------------------------------------------
// Icon and caption

ToolbarIconStringView::ToolbarIconStringView(QWidget* parent) : QWidget(parent), m_button(new IconStringButton(this))
{
    m_button->setPressedImageName(QStringLiteral("TAVQM_toolicon_adjust_A_Pressed"));
    m_button->setSubPressedImageName(QStringLiteral("TAVQM_toolicon_back_Pressed"));
    MakeContentSelf();
}

// The tag lives on the inner button, not on this view, and getTag reads it from there.
void ToolbarIconStringView::setTag(int tag) { KitSetTag(m_button, tag); }

int ToolbarIconStringView::getTag() const { return KitTag(m_button); }

void ToolbarIconStringView::SetButtonEnable(bool enable)
{
    m_button->setEnabled(enable);
    m_bIsEnable = enable;
    update();
}

// The order matters: SetTitle measures the caption, and UpdateRectSelf needs that length for the
// width.
void ToolbarIconStringView::MakeContentSelf()
{
    SetImage();
    SetTitle();
    UpdateRectSelf();
}

void ToolbarIconStringView::SetImage()
{
    // In mode 1 only m_image is set here; the button gets its image from the batch view's
    // constructor or from DrawButton.
    if (m_toolbarButtonMode == 1) {
        m_image = QStringLiteral("TAVQM_toolicon_development");
        return;
    }
    m_image = InEditMode() ? QStringLiteral("TAVQM_toolicon_back") : QStringLiteral("TAVQM_toolicon_adjust_A");
    m_button->setNormalImageName(m_image);
}

void ToolbarIconStringView::SetTitle()
{
    const char* key = m_toolbarButtonMode == 1 ? "ToolBar/ExportRaw"
                      : InEditMode()           ? "ToolBar/BackToViewMode"
                                               : "ToolBar/EditFile";
    // Without an application the key itself becomes the caption, and the width is measured from
    // it.
    m_title = BfIsApplicationCreated() ? Text(key) : QString::fromLatin1(key);
    m_stringLength = QFontMetrics(font()).horizontalAdvance(m_title);
}

void ToolbarIconStringView::UpdateRectSelf()
{
    // Width is image, gap and caption together: an image 32 wide and a caption of 60 give 32 + 25
    // + 60 = 117. The size is fixed, so a layout cannot squeeze the caption.
    const QSize size(m_imageRect.width() + kCaptionGap + m_stringLength, m_imageRect.height());
    setFixedSize(size);
    update();
}

// Refreshes everything for the current mode and passes it to the button. This is where the button
// receives its caption, so it must run after a change of view mode for the new text to appear.
void ToolbarIconStringView::DrawButton()
{
    MakeContentSelf();
    m_button->setNormalImageName(m_image);
    // The cast holds because the constructor always creates m_button as an IconStringButton.
    static_cast<IconStringButton*>(m_button)->setCaption(m_title);
    m_button->setGeometry(rect());
    update();
}

void ToolbarIconStringView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Keeps the button covering the whole view, since no layout manages it.
    m_button->setGeometry(rect());
}

ToolbarIconStringBatchView::ToolbarIconStringBatchView(QWidget* parent) : ToolbarIconStringView(parent)
{
    // The base constructor has already built its content before this mode was set, so the images
    // are replaced and MakeContentSelf is run again below.
    m_toolbarButtonMode = 1;
    m_tag = 208;
    setTag(208);
    m_button->setNormalImageName(QStringLiteral("TAVQM_toolicon_development"));
    m_button->setPressedImageName(QStringLiteral("TAVQM_toolicon_development_Pressed"));
    // Clears the sub-pressed image that the base constructor gave the button.
    m_button->setSubPressedImageName(QString());
    MakeContentSelf();
}

// ---------------------------------------------------------------------------
// Layout buttons

ToolbarMultiState::ToolbarMultiState(int id, QWidget* parent) : QWidget(parent), m_objectId(id)
{
    setFixedSize(32, 32);
    // Id 1 is the preview button with tag 9033; any other id gets the thumbnail image and tag
    // 9032.
    const bool preview = id == 1;
    const QString base = preview ? QStringLiteral("ButtonLayoutPreview") : QStringLiteral("ButtonLayoutThumbnail");
    m_btnState = MakeButton(this, preview ? 9033 : 9032, base, base + QStringLiteral("_Pressed.PNG"));
    m_btnState->setNeedPressBorder(true);
    m_btnState->setGeometry(rect());
}

// Any non-zero state counts as on and is shown by the button's border.
void ToolbarMultiState::setState(int state)
{
    m_objectState = state != 0;
    m_btnState->setBordered(m_objectState);
}

// Asks for a switch only when the other mode is current: id 1 turns mode 1 into 2, id 2 turns mode
// 2 into 1. Pressing the button of the mode already shown makes no call, and an empty callback is
// skipped.
void ToolbarMultiState::changeState(int viewMode, const std::function<void(int mode)>& changeViewMode)
{
    if (m_objectId == 1 && viewMode == 1 && changeViewMode) changeViewMode(2);
    if (m_objectId == 2 && viewMode == 2 && changeViewMode) changeViewMode(1);
    m_objectState = true;
}

// ---------------------------------------------------------------------------
// Information and palettes buttons

ToolbarPaletteButtonView::ToolbarPaletteButtonView(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind)
{
    setFixedSize(40, 32);
    const bool information = kind == Information;
    const QString normal = information ? QStringLiteral("TAVQM_toolicon_info") : QStringLiteral("TAVQM_toolicon_pallet");
    // The kind selects both the image pair and the tag, 704 for information and 716 for palettes.
    m_button = MakeButton(this, information ? 704 : 716, normal, normal + QStringLiteral("_Pressed"));
    m_button->setGeometry(rect());
}

void ToolbarPaletteButtonView::setEnable(bool enable)
{
    m_button->setEnabled(enable);
    if (m_kind == Information) update();
}

void ToolbarPaletteButtonView::setStatus(bool status)
{
    // The information button shows the palette on; the palettes button shows
    // the palettes not hidden.
    m_button->setBordered(m_kind == Information ? status : !status);
}
