/*
 * Lays out, draws and hit-tests a strip of item facts with rating and label buttons at its right
 * end. The rules are pure functions of sizes and values, and drawing and clicking use the same
 * positions, so what is seen is what is hit. The item is held weakly under a mutex because other
 * threads may replace it; both painting and clicking turn it into a strong pointer first and do
 * nothing when it has gone. Rectangles are computed y-up and converted to widget coordinates just
 * before drawing, clicks the other way round.
 */
#include "ui/browser/LightboxInforBar.h"

#include <QtCore/QDateTime>
#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include <cstdio>
#include <cstring>

#include "browser/items/BcThumbnailItem.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"
#include "ui/core/BrowserViewSupport.h"
#include "ui/kit/KitGeometry.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitPlug.h"

namespace {

constexpr int kTextGap = 10;
const QColor kGround(64, 64, 64);

QSize SizeOf(const CBcPixmapButton& button)
{
    return QSize(int(button.GetSize().cx), int(button.GetSize().cy));
}

QString Utf8(const XpStringT<char>& text) { return QString::fromUtf8(text.GetBuffer()); }

}  // namespace

// --- rules

QString LightboxInfoBarRules::DateText(const QString& dateTaken, const QLocale& locale)
{
    int year, month, day, hour, minute, second;
    int used = -1;
    const QByteArray text = dateTaken.toUtf8();
    // %n is not counted among the six conversions, so `used` staying at -1 is checked separately.
    // It ends as the number of characters read: 19 for "2024:03:05 14:07:09Z", which leaves "Z" as
    // the rest.
    if (std::sscanf(text.constData(), "%4d:%2d:%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &used) != 6 ||
        used < 0)
        return QString();
    // Nothing may follow but the zone letter some cameras and tools write.
    const char* rest = text.constData() + used;
    if (*rest != '\0' && std::strcmp(rest, "Z") != 0) return QString();
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // Six numbers alone do not make a date: "0000:00:00 00:00:00" scans well but is turned down
    // here, since QDate has no year 0.
    if (!date.isValid() || !time.isValid()) return QString();
    // The user's own short forms (Qt has no medium date form).
    return locale.toString(date, QLocale::ShortFormat) + QLatin1Char(' ') + locale.toString(time, QLocale::ShortFormat);
}

std::vector<QString> LightboxInfoBarRules::LineTexts(const BcThumbnailItem& item, const QLocale& locale)
{
    std::vector<QString> texts{Utf8(item.GetDisplayName())};
    // The loader keeps a fact the file lacks as an empty text: it is left out
    // like a fact never read, so it takes no gap.
    XpStringT<char> value;
    // Each call overwrites the shared `value`, so a text must be taken from it before the next key
    // is asked for.
    const auto has = [&](const char* key) { return item.GetProperty(key, &value) && !value.IsEmpty(); };
    if (has(bcPropertyKey::kDateTaken)) texts.push_back(DateText(Utf8(value), locale));
    for (const char* key : {bcPropertyKey::kShutterSpeed, bcPropertyKey::kAperture, bcPropertyKey::kExposureBias})
        if (has(key)) texts.push_back(Utf8(value));
    if (has(bcPropertyKey::kIsoSpeedRating)) texts.push_back(QStringLiteral("ISO") + Utf8(value));
    for (const char* key : {bcPropertyKey::kLensName, bcPropertyKey::kModelName})
        if (has(key)) texts.push_back(Utf8(value));
    return texts;
}

// Widths 100 and 40 give texts at x 5 and x 115 (5 + 100 + 10). An empty text has width 0 but
// still moves the next one on by the gap.
std::vector<QRect> LightboxInfoBarRules::TextRects(const std::vector<int>& widths)
{
    std::vector<QRect> rects;
    QRect previous(5, 0, 0, 20);
    for (size_t i = 0; i < widths.size(); ++i) {
        const int x = i == 0 ? 5 : previous.x() + previous.width() + kTextGap;
        previous = QRect(x, 0, widths[i], 20);
        rects.push_back(previous);
    }
    return rects;
}

QRect LightboxInfoBarRules::ButtonArea(int barWidth, int barHeight)
{
    // For a bar of 800 by 24 this is x 610, 10 left of the first star, and 187 wide, ending 3
    // short of the right edge; 3 are also left free above and below, so the bar's outline survives
    // the fill.
    const int x = barWidth - 110 - 20 * kLabelCount;
    return QRect(x, 3, (barWidth - 3) - x, barHeight - 6);
}

// In a bar 800 wide the boxes start at 720, 740, 760 and 780.
int LightboxInfoBarRules::LabelX(int barWidth, int label) { return barWidth - 20 * (kLabelCount - label); }

// The 80 is the room of the four label boxes at 20 each, so it must change along with kLabelCount.
// In a bar 800 wide the stars start at 620 to 700.
int LightboxInfoBarRules::StarX(int barWidth, int star) { return barWidth - 80 - 20 * (kStarCount - star); }

LightboxInfoBarRules::Hit LightboxInfoBarRules::HitTest(const QPoint& point, int barWidth,
                                                        const std::vector<QSize>& labelSizes,
                                                        const std::vector<QSize>& starSizes)
{
    // The left and bottom edges belong to the button, the right and top ones do not, so 20-wide
    // neighbours never share a point. A button of empty size cannot be hit.
    const auto inside = [&](int x, const QSize& size) {
        return point.x() >= x && point.x() < x + size.width() && point.y() >= kButtonY &&
               point.y() < kButtonY + size.height();
    };
    Hit hit;
    for (int i = 0; i < kLabelCount && i < int(labelSizes.size()); ++i)
        if (inside(LabelX(barWidth, i), labelSizes[size_t(i)])) {
            hit.kind = Hit::kLabel;
            hit.index = i;
            return hit;
        }
    for (int j = 0; j < kStarCount && j < int(starSizes.size()); ++j)
        if (inside(StarX(barWidth, j), starSizes[size_t(j)])) {
            hit.kind = Hit::kStar;
            hit.index = j;
            return hit;
        }
    return hit;
}

// With rating 3, a click on star 2 gives 2, on star 4 gives 5 and on star 0 gives 1.
int LightboxInfoBarRules::RatingAfterStarClick(int rating, int star) { return star == rating - 1 ? star : star + 1; }

int LightboxInfoBarRules::LabelBitsAfterBoxClick(int bits, int box, bool* nowOn)
{
    // Box 0 is bit 8 and box 3 is bit 1, so `box` must lie in 0 to 3. With bits 10, a click on box
    // 2 finds bit 2 set, clears it and leaves 8.
    const int bit = 8 >> box;
    *nowOn = (bits & bit) == 0;
    return *nowOn ? (bits | bit) : (bits & ~bit);
}

// --- the clock observer

BcLbViewItemInfoBar::BcLbViewItemInfoBar()
{
    if (BfIsApplicationCreated()) BfGetNotificationManager()->AddObserver(this, bfNotificationTypeInternal);
}

BcLbViewItemInfoBar::~BcLbViewItemInfoBar()
{
    // The application is asked for again, as it may have gone since the constructor ran; the
    // notification manager is only reached while it exists.
    if (BfIsApplicationCreated()) BfGetNotificationManager()->RemoveObserverFromAll(this);
}

void BcLbViewItemInfoBar::OnNotification(XpSharedPtr<BfNotification> notification)
{
    if (!notification || notification->GetCode() != bfNotificationTimePreferencesChanged) return;
    PostNotification(notification);
    UpdateUI();
}

// --- the bar

LightboxInforBar::LightboxInforBar(QWidget* parent) : QWidget(parent), m_infoBar(new BcLbViewItemInfoBar())
{
    setFixedHeight(kHeight);
    KitPlug::Handlers handlers;
    handlers.take = [](const BfNotification&) { return false; };
    handlers.onUpdate = [this] { update(); };
    m_plug = std::make_unique<KitPlug>(this, std::move(handlers));
    // The plug gets a bare pointer; m_infoBar keeps the ownership.
    m_plug->Attach(m_infoBar.get());
}

LightboxInforBar::~LightboxInforBar()
{
    // Detached first, while the info bar it was attached to still exists. Resetting the info bar
    // then ends its registration as an observer before the widget's own parts go.
    m_plug->Detach();
    m_infoBar.reset();
}

void LightboxInforBar::setCurrentThumbnailItem(const XpWeakPtr<BcThumbnailItem>& item)
{
    {
        // Held for the assignment only, in its own block, so that the repaint is requested with
        // the mutex free.
        std::lock_guard<std::mutex> lock(m_criticalSection);
        m_currentItem = item;
    }
    // Widgets may only be touched on the main thread, so a call from another thread posts the
    // repaint there.
    if (KitIsMainThread())
        update();
    else
        KitPostToMainThread(QPointer<QObject>(this), [this] { update(); });
}

XpWeakPtr<BcThumbnailItem> LightboxInforBar::getCurrentThumbnailItem()
{
    std::lock_guard<std::mutex> lock(m_criticalSection);
    return m_currentItem;
}

void LightboxInforBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kGround);
    painter.setPen(Qt::white);
    // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, hence the
    // smaller rectangle to keep it inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    DrawCurrentItem(painter);
}

void LightboxInforBar::DrawCurrentItem(QPainter& painter)
{
    // Kept until the drawing ends. The mutex is not recursive, so nothing called from here may use
    // getCurrentThumbnailItem or setCurrentThumbnailItem: it would deadlock.
    std::lock_guard<std::mutex> lock(m_criticalSection);
    const XpSharedPtr<BcThumbnailItem> item = m_currentItem.lock();
    if (!item) return;
    const int w = width();
    const int h = height();

    // The same font must measure and draw the texts, or the computed gaps would not fit what is
    // painted.
    const QFont font = BrowserFont(11);
    const QFontMetrics metrics(font);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const std::vector<QString> texts = LightboxInfoBarRules::LineTexts(*item, locale());
    std::vector<int> widths;
    for (const QString& text : texts) widths.push_back(metrics.horizontalAdvance(text));
    const std::vector<QRect> rects = LightboxInfoBarRules::TextRects(widths);
    for (size_t i = 0; i < texts.size(); ++i)
        painter.drawText(KitFromYUp(rects[i], h), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, texts[i]);

    // The order counts: this fill hides the end of a long text line, and the buttons then go on
    // top of it.
    painter.fillRect(KitFromYUp(LightboxInfoBarRules::ButtonArea(w, h), h), kGround);
    for (int i = 0; i < LightboxInfoBarRules::kLabelCount; ++i) {
        const CBcPixmapButton button = item->GetLabelButton(i);
        const QRect at(QPoint(LightboxInfoBarRules::LabelX(w, i), LightboxInfoBarRules::kButtonY), SizeOf(button));
        DrawPixmapButton(painter, button, KitFromYUp(at, h));
    }
    for (int j = 0; j < LightboxInfoBarRules::kStarCount; ++j) {
        const CBcPixmapButton button = item->GetRatingButton(j);
        const QRect at(QPoint(LightboxInfoBarRules::StarX(w, j), LightboxInfoBarRules::kButtonY), SizeOf(button));
        DrawPixmapButton(painter, button, KitFromYUp(at, h));
    }
}

void LightboxInforBar::mousePressEvent(QMouseEvent* event)
{
    ClickAt(KitPixelToYUp(event->position().toPoint(), height()));
}

void LightboxInforBar::ClickAt(const QPoint& yUpPoint)
{
    // The mutex is free again once the copy is returned; the strong pointer keeps this item alive
    // through the click even if another one is set meanwhile.
    const XpSharedPtr<BcThumbnailItem> item = getCurrentThumbnailItem().lock();
    // Without the framework there is nobody to tell.
    if (!item || !BfIsApplicationCreated()) return;
    std::vector<QSize> labelSizes, starSizes;
    // Sizes are taken from the item's present buttons, as in the drawing, so the clickable area
    // follows the pictures shown.
    for (int i = 0; i < LightboxInfoBarRules::kLabelCount; ++i) labelSizes.push_back(SizeOf(item->GetLabelButton(i)));
    for (int j = 0; j < LightboxInfoBarRules::kStarCount; ++j) starSizes.push_back(SizeOf(item->GetRatingButton(j)));
    const LightboxInfoBarRules::Hit hit = LightboxInfoBarRules::HitTest(yUpPoint, width(), labelSizes, starSizes);

    if (hit.kind == LightboxInfoBarRules::Hit::kLabel) {
        if (BfStatisticsManager* statistics = BrowserStatistics()) statistics->CountViewLabelClick();
        bool nowOn = false;
        // The current bits are passed in whole and only the clicked one is flipped, so an item can
        // carry several labels at once.
        const int bits = LightboxInfoBarRules::LabelBitsAfterBoxClick(item->GetLabelBits(), hit.index, &nowOn);
        item->SetLabel(bits, false, true);
        update();
        BcPostRateLabelNotification(bfNotificationLabelSet, hit.index, nowOn ? 1 : 0);
        BcPostThumbnailNotification(bfNotificationRateLabelRequested, true, false);
        // A label click ends here and leaves the rating alone.
        return;
    }
    const int rating = item->GetRating();
    // Starts as the present rating, so a click that hits no button passes through SetRating with
    // no change and without a rating-set notification.
    int newRating = rating;
    if (hit.kind == LightboxInfoBarRules::Hit::kStar) {
        if (BfStatisticsManager* statistics = BrowserStatistics()) statistics->CountViewRatingClick();
        newRating = LightboxInfoBarRules::RatingAfterStarClick(rating, hit.index);
        BcPostRateLabelNotification(bfNotificationRatingSet, newRating, 0);
    }
    // A click beside the buttons re-applies the rating; only a changed one
    // is written into the file.
    item->SetRating(newRating, newRating != rating, false, true);
    update();
    BcPostThumbnailNotification(bfNotificationRateLabelRequested, true, false);
}
