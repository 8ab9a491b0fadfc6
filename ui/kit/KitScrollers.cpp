/*
 * Restyles both scroll bars of a scroll area with one shared style sheet, replacing whatever sheet
 * those two bars had before.
 */
#include "ui/kit/KitScrollers.h"

#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QScrollBar>

namespace {

// Zero-sized add-line and sub-line parts remove the arrow buttons; the 20px minimums keep the
// handle large enough to grab when the content is very long.
constexpr const char* kScrollerStyle =
    "QScrollBar:vertical { width: 15px; margin: 0; border: none; background: rgb(252, 251, 251); }"
    "QScrollBar:horizontal { height: 15px; margin: 0; border: none; background: rgb(252, 251, 251); }"
    "QScrollBar::handle { background: rgb(214, 212, 212); border: none; }"
    "QScrollBar::handle:vertical { min-height: 20px; }"
    "QScrollBar::handle:horizontal { min-width: 20px; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }";

}  // namespace

void KitUseFlatScrollers(QAbstractScrollArea* area)
{
    if (!area) return;
    area->verticalScrollBar()->setStyleSheet(QString::fromLatin1(kScrollerStyle));
    area->horizontalScrollBar()->setStyleSheet(QString::fromLatin1(kScrollerStyle));
}
