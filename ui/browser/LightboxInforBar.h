#pragma once
// The preview mode's one-line information bar: the current item's file name,
// date taken, shutter speed, aperture, exposure bias, ISO speed, lens and
// camera model from left to right, and at its right end the item's five
// rating stars and four colour-label boxes, which a click sets.
//
// LightboxInfoBarRules holds the bar's arithmetic (in the bar's y-up
// coordinates: y grows upwards from its bottom edge); BcLbViewItemInfoBar
// asks the bar to redraw when the clock or time zone changed, so the date is
// written in the new setting; LightboxInforBar draws and takes the clicks.

#include <QtCore/QLocale>
#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <memory>
#include <mutex>
#include <vector>

#include "framework/app/BfUIPlug.h"
#include "framework/notify/BfNotificationManager.h"
#include "platform/sync/XpSharedPtr.h"

class BcThumbnailItem;
class KitPlug;

class LightboxInfoBarRules {
public:
    static constexpr int kLabelCount = 4;
    static constexpr int kStarCount = 5;
    // The bottom of every button.
    static constexpr int kButtonY = 6;

    // The texts of the line: the display name, then the date taken, shutter
    // speed, aperture, exposure bias, "ISO" with the ISO speed, lens and
    // camera model. A fact the item lacks (or holds as an empty text) is
    // left out, gap and all; a date that does not read as one gives an empty
    // text (which still takes its gap).
    static std::vector<QString> LineTexts(const BcThumbnailItem& item, const QLocale& locale);
    // "YYYY:MM:DD hh:mm:ss" as the locale's date and time; empty when the
    // text does not read as such a date.
    static QString DateText(const QString& dateTaken, const QLocale& locale);
    // Where each text lies for its width: the name at {5, 0, width, 20},
    // each further text 10 points right of the previous one.
    static std::vector<QRect> TextRects(const std::vector<int>& widths);
    // The grey ground of the buttons, covering any text that runs into it.
    static QRect ButtonArea(int barWidth, int barHeight);
    // Left edges of label box i (0 red .. 3 blue) and star j (0 .. 4).
    static int LabelX(int barWidth, int label);
    static int StarX(int barWidth, int star);

    struct Hit {
        enum Kind { kNone, kLabel, kStar } kind = kNone;
        int index = -1;
    };
    // The button under the point, label boxes before stars; their sizes are
    // those of the item's buttons.
    static Hit HitTest(const QPoint& point, int barWidth, const std::vector<QSize>& labelSizes,
                       const std::vector<QSize>& starSizes);
    // A click on star j: the rating becomes j + 1, or j when star j is the
    // highest lit one (so the only lit star switches the rating off).
    static int RatingAfterStarClick(int rating, int star);
    // A click on label box m flips label m (bit 8 >> m); nowOn tells its new value.
    static int LabelBitsAfterBoxClick(int bits, int box, bool* nowOn);
};

// Passes the clock and time-zone change (20085) to its owner and asks it to
// redraw; every other notification is ignored. Registered for the internal
// notifications while it lives.
class BcLbViewItemInfoBar : public IBfNotificationObserver, public BfUIPlug {
public:
    BcLbViewItemInfoBar();
    ~BcLbViewItemInfoBar() override;
    void OnNotification(XpSharedPtr<BfNotification> notification) override;
};

class LightboxInforBar : public QWidget {
public:
    static constexpr int kHeight = 24;

    explicit LightboxInforBar(QWidget* parent = nullptr);
    ~LightboxInforBar() override;

    // Any thread: the item shown from now on (empty: none). Waits for a
    // drawing under way, so an item never changes halfway through one.
    void setCurrentThumbnailItem(const XpWeakPtr<BcThumbnailItem>& item);
    XpWeakPtr<BcThumbnailItem> getCurrentThumbnailItem();
    void redrawWindow() { update(); }

    // A click at a point of the bar, y-up: a label box flips its label, a
    // star sets the rating; elsewhere the rating stays as it is. Each posts
    // 23004 so the grid redraws.
    void ClickAt(const QPoint& yUpPoint);

    QSize sizeHint() const override { return QSize(800, kHeight); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void DrawCurrentItem(QPainter& painter);

    std::unique_ptr<BcLbViewItemInfoBar> m_infoBar;
    std::unique_ptr<KitPlug> m_plug;
    std::mutex m_criticalSection;
    XpWeakPtr<BcThumbnailItem> m_currentItem;  // under m_criticalSection
};
