#pragma once
// Images by name, as windows ask for them ("TAVQM_toolicon_open",
// "mac_tab_close"): the PNG file of that name among the program's resources,
// else the drawing the program registered for the name. A name with neither
// gets a generated placeholder, so a missing picture shows as a labelled box
// rather than as nothing. Main thread.

#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QPixmap>

#include <functional>

class QPainter;

// The image, or its placeholder of `placeholderSize`.
QPixmap KitNamedImage(const QString& name, const QSize& placeholderSize = QSize(32, 32));
// Whether a file backs the name.
bool KitHasNamedImage(const QString& name);
// The placeholder drawn for a name: a box in a colour taken from the name,
// with the first letter of the name's last part.
QPixmap KitPlaceholderImage(const QString& name, const QSize& size);

// Draws an image the program makes itself into a transparent picture of the
// size asked for.
using KitImageDrawer = std::function<void(QPainter& painter, const QSize& size)>;
// Registers the drawing of a name (replacing an earlier one).
void KitRegisterDrawnImage(const QString& name, KitImageDrawer draw);
