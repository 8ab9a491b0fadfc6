/*
 * Gives the browser's bars a common font, button painting and access to the usage counters,
 * keeping no state between calls.
 */
#include "ui/core/BrowserViewSupport.h"

#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include "browser/buttons/BcPixmapButton.h"
#include "framework/app/BfApplication.h"
#include "ui/kit/KitImages.h"

QFont BrowserFont(int points)
{
    QFont font = QApplication::font();
    font.setPixelSize(points);
    return font;
}

void DrawPixmapButton(QPainter& painter, const CBcPixmapButton& button, const QRect& target)
{
    // Both early returns leave the painter untouched; once drawing starts, its composition mode
    // and opacity stay changed, so a caller that needs others must save and restore them.
    const BcPixmapButtonManager* manager = button.GetButtonManager();
    if (!manager || target.isEmpty()) return;
    const XpStringT<char> name = manager->GetImageName(button.GetState(), button.GetColumn());
    if (name.IsEmpty()) return;
    const QPixmap image = KitNamedImage(QString::fromUtf8(name.GetBuffer()), target.size());
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    painter.drawPixmap(target, image);
}

BfStatisticsManager* BrowserStatistics()
{
    BfApplication* application = BfGetApplication();
    return application ? application->GetStatisticsManager() : nullptr;
}
