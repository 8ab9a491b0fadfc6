/*
 * Stores an integer tag on a QObject as a dynamic property and looks up widgets and actions by it.
 * An untagged object reads as 0, so both searches turn 0 away rather than match the first untagged
 * object.
 */
#include "ui/kit/KitTags.h"

#include <QtCore/QVariant>
#include <QtGui/QAction>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

namespace {

constexpr const char* kTagProperty = "tavrinTag";

}  // namespace

void KitSetTag(QObject* object, int tag) { object->setProperty(kTagProperty, tag); }

int KitTag(const QObject* object)
{
    const QVariant value = object->property(kTagProperty);
    return value.isValid() ? value.toInt() : 0;
}

QWidget* KitFindWidgetByTag(QWidget* root, int tag)
{
    if (!root || tag == 0) return nullptr;
    if (KitTag(root) == tag) return root;
    const QList<QWidget*> widgets = root->findChildren<QWidget*>();
    for (QWidget* widget : widgets)
        if (KitTag(widget) == tag) return widget;
    return nullptr;
}

QAction* KitFindActionByTag(const QList<QAction*>& actions, int tag)
{
    if (tag == 0) return nullptr;
    // An action is tested before its own submenu is entered, so with duplicate tags the first in
    // menu order wins.
    for (QAction* action : actions) {
        if (KitTag(action) == tag) return action;
        if (const QMenu* submenu = action->menu())
            if (QAction* found = KitFindActionByTag(submenu->actions(), tag)) return found;
    }
    return nullptr;
}
