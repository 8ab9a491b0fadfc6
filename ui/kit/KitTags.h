#pragma once
// Integer command tags on actions and controls. A tag names the command a
// menu item, toolbar button or palette control stands for; 0 means none.

#include <QtCore/QList>

class QAction;
class QObject;
class QWidget;

void KitSetTag(QObject* object, int tag);
// The object's tag; 0 when it has none.
int KitTag(const QObject* object);

// The first widget carrying the tag: `root` itself, then its descendants depth
// first; null when there is none.
QWidget* KitFindWidgetByTag(QWidget* root, int tag);
// The first action of the list carrying the tag, searching submenus too; null
// when there is none.
QAction* KitFindActionByTag(const QList<QAction*>& actions, int tag);
