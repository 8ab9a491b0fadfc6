#pragma once
// The notice windows' fonts: the system sans font at the layouts' sizes
// (pixels, so that the layouts' numbers and the text agree).

#include <QtGui/QFont>
#include <QtWidgets/QApplication>

inline QFont NoticeFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}
