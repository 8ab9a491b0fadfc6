#pragma once
// One file tab of the edit window's tab strip: a 150 x 42 view with the open
// file's thumbnail (fitted into 30 x 30) and name (a leading "*" while it has
// unsaved changes, shortened in the middle), drawn as selected, hovered or
// normal, and a close button. A click switches the edit window to the file,
// the context menu closes this file or all files. Main thread.

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include "document/document/BfDocSummary.h"
#include "platform/sync/XpSharedPtr.h"

class BmTabSlipView;
class BmTabView;
class QMenu;

// The close button inside a tab; its image follows the pointer and a single
// click released over it closes the tab.
class BmTabSlipCloseButton final : public QAbstractButton {
public:
    explicit BmTabSlipCloseButton(BmTabSlipView* tab);

    // The image shown now (one of the "mac_closeBtn_" names).
    const QString& ImageName() const { return m_imageName; }
    // Accepted and ignored: the button looks the same on every tab.
    void setSelected(bool) {}

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void Show(const char* name);

    BmTabSlipView* m_tab;
    QString m_imageName;
    bool m_isMouseOver = false;
    bool m_dragging = false;
    bool m_doubleClick = false;
};

class BmTabSlipView final : public QWidget {
public:
    // Null (and, half a second later on the kit clock, the broken-file alert
    // naming the file) when the summary has no thumbnail.
    static BmTabSlipView* Create(BmTabView* strip, const XpSharedPtr<BfDocSummary>& summary);

    // Selecting asks the strip to bring the tab's picture into view (reading
    // the file when asked); the tab is drawn selected while its picture is
    // the one in view, which no call here can claim on its own.
    void setSelection(bool selected, bool readFile);
    bool getSelected() const;
    // Draws itself as selected or not, as the picture in view says.
    void ShowSelected();
    bool getCached() const { return m_cached; }
    void setCached() { m_cached = true; }
    QString getTitle() const;
    QString getOrgPath() const;
    const XpSharedPtr<BfDocSummary>& getDocSummary() const { return m_pDocSummary; }
    void setDocSummary(const XpSharedPtr<BfDocSummary>& summary)
    {
        if (summary) m_pDocSummary = summary;
        update();
    }
    // Takes the summary's current thumbnail.
    void reloadThumbnail();
    // Closes this tab's file (asking about unsaved changes) through the
    // application's close commands.
    void closeTab();
    // Asks, then closes every open file.
    void closeAllTabs();

    BmTabSlipCloseButton* CloseButton() const { return m_closeButton; }
    bool IsMouseOver() const { return m_isMouseOver; }
    // The title as drawn ("*" and the name) and where it starts.
    QString DrawnTitle() const;
    // The title as it fits its 100-point box, shortened in the middle.
    QString ShownTitle() const;
    int TitleX() const { return ThumbnailSize().width() + 10; }
    // The thumbnail's drawn size: fitted into 30 x 30 (30 wide when missing).
    QSize ThumbnailSize() const;
    // The context menu, built anew each time.
    QMenu* closeMenuInitialize();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    BmTabSlipView(BmTabView* strip, const XpSharedPtr<BfDocSummary>& summary, const QImage& image);
    void screenShot();
    void PlaceCloseButton();

    BmTabView* m_strip;
    XpSharedPtr<BfDocSummary> m_pDocSummary;
    QImage m_image;
    BmTabSlipCloseButton* m_closeButton = nullptr;
    bool m_cached = false;
    bool m_isMouseOver = false;
};

// The tab strip's images by name: the program's image file when there is one,
// else the program's own drawing of it.
QPixmap BmTabImage(const QString& name, const QSize& size);
