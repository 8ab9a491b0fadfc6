#pragma once
// The pictures of the notice windows by name ("info_unread_normal",
// "num_notification", ...): the program's image of that name when there is
// one, else drawn here, so that the rows and the badge never show a bare
// placeholder. Main thread.

#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QPixmap>

QPixmap NoticePicture(const QString& name, const QSize& size);
