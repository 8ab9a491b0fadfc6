/*
 * Builds Qt menus from a tree of KitMenuItem and routes their actions through a command chain.
 * Each QAction carries its action name as a property and its tag, from which a KitCommand is
 * rebuilt whenever one is needed. The chain picks the first target that handles the name; that
 * target validates the command and runs it. Enabled and checked states are refreshed when a menu
 * is filled or about to open, when a shortcut is pressed, and by ValidateAll. Menus and watcher
 * keep the chain as a plain pointer, so it must outlive them.
 */
#include "ui/kit/KitMenu.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QVariant>
#include <QtGui/QAction>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

#include "framework/app/BfApplication.h"
#include "framework/strings/BfMessages.h"
#include "ui/kit/KitTags.h"

namespace {

constexpr const char* kActionProperty = "tavrinAction";

// An action without the property yields an empty name, which no target is looked up for, so it
// validates as disabled.
KitCommand CommandOf(QAction* action)
{
    return KitCommand{action->property(kActionProperty).toByteArray().toStdString(), KitTag(action), action};
}

// Descends into submenus at any depth; an action that opens a submenu is not itself visited, and
// separators are skipped.
void ForEachCommandAction(const QList<QAction*>& actions, const std::function<void(QAction*)>& visit)
{
    for (QAction* action : actions) {
        if (const QMenu* submenu = action->menu())
            ForEachCommandAction(submenu->actions(), visit);
        else if (!action->isSeparator())
            visit(action);
    }
}

}  // namespace

KitMenuItem KitMenuItem::MakeCommand(int tag, std::string action, std::string titleKey, QString title,
                                     QKeySequence shortcut)
{
    KitMenuItem item;
    item.tag = tag;
    item.action = std::move(action);
    item.titleKey = std::move(titleKey);
    item.title = std::move(title);
    item.shortcut = std::move(shortcut);
    return item;
}

KitMenuItem KitMenuItem::MakeSeparator()
{
    KitMenuItem item;
    item.kind = Separator;
    return item;
}

KitMenuItem KitMenuItem::MakeSubmenu(std::string titleKey, QString title, std::vector<KitMenuItem> items,
                                     int tag)
{
    KitMenuItem item;
    item.kind = Submenu;
    item.tag = tag;
    item.titleKey = std::move(titleKey);
    item.title = std::move(title);
    item.items = std::move(items);
    return item;
}

QString KitMenuTitle(const KitMenuItem& item)
{
    // The text for the key comes first, then the literal title. The bare key is the last resort,
    // so a missing text still shows something in the menu.
    if (!item.titleKey.empty() && BfIsApplicationCreated()) {
        const XpStringT<char> text = BfGetString(item.titleKey.c_str());
        if (!text.IsEmpty()) return QString::fromUtf8(text.GetBuffer());
    }
    if (!item.title.isEmpty()) return item.title;
    return QString::fromStdString(item.titleKey);
}

void KitCommandTarget::Run(const KitCommand& command) const
{
    const auto found = m_actions.find(command.action);
    if (found != m_actions.end() && found->second) found->second(command);
}

KitValidation KitCommandTarget::Check(const KitCommand& command) const
{
    KitValidation validation;
    // Without a validator the defaults of KitValidation stand.
    if (m_validate) m_validate(command, validation);
    return validation;
}

const KitCommandTarget* KitCommandChain::TargetFor(const std::string& action) const
{
    if (action.empty() || !m_targets) return nullptr;
    // The target list is fetched anew for each lookup, so it can follow the current state. The
    // first target that handles the name decides alone: if it disables the command, later ones are
    // not asked.
    for (const KitCommandTarget* target : m_targets())
        if (target && target->Handles(action)) return target;
    return nullptr;
}

KitValidation KitCommandChain::Validate(const KitCommand& command) const
{
    const KitCommandTarget* target = TargetFor(command.action);
    return target ? target->Check(command) : KitValidation{false, false};
}

bool KitCommandChain::Perform(const KitCommand& command) const
{
    const KitCommandTarget* target = TargetFor(command.action);
    // Validated again at the moment of running, since the state shown on the action may be out of
    // date.
    if (!target || !target->Check(command).enabled) return false;
    target->Run(command);
    return true;
}

void KitValidateAction(QAction* action, const KitCommandChain* chain)
{
    const KitValidation validation = chain ? chain->Validate(CommandOf(action)) : KitValidation{false, false};
    action->setEnabled(validation.enabled);
    // Only checked items show a check mark; clicking never toggles it, the
    // next validation decides.
    if (!validation.checked) action->setChecked(false);
    // Checkable is set before checked, because Qt checks only checkable actions.
    action->setCheckable(validation.checked);
    action->setChecked(validation.checked);
}

void KitFillMenu(QMenu* menu, const std::vector<KitMenuItem>& items, const KitCommandChain* chain)
{
    for (const KitMenuItem& item : items) {
        switch (item.kind) {
        case KitMenuItem::Separator:
            menu->addSeparator();
            break;
        case KitMenuItem::Submenu: {
            QMenu* submenu = menu->addMenu(KitMenuTitle(item));
            KitSetTag(submenu->menuAction(), item.tag);
            // The recursive call connects the submenu's own aboutToShow, which is why the handler
            // below passes over actions that have a menu.
            KitFillMenu(submenu, item.items, chain);
            break;
        }
        case KitMenuItem::Command: {
            QAction* action = menu->addAction(KitMenuTitle(item));
            KitSetTag(action, item.tag);
            // The tag and the name must be in place before KitValidateAction below, which reads
            // both through CommandOf.
            action->setProperty(kActionProperty, QByteArray::fromStdString(item.action));
            if (!item.shortcut.isEmpty()) {
                action->setShortcut(item.shortcut);
            } else if (!item.shownKey.isEmpty()) {
                // Active only while the menu itself has the keyboard.
                action->setShortcut(item.shownKey);
                action->setShortcutContext(Qt::WidgetShortcut);
            }
            // With the action as context, the connection ends when the action is deleted.
            QObject::connect(action, &QAction::triggered, action, [action, chain] {
                if (chain) chain->Perform(CommandOf(action));
            });
            KitValidateAction(action, chain);
            break;
        }
        }
    }
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, chain] {
        // The actions are read at opening time, so ones added to the menu after filling are
        // validated too.
        for (QAction* action : menu->actions())
            if (!action->menu() && !action->isSeparator()) KitValidateAction(action, chain);
    });
}

// Before Qt looks a key press up among the shortcuts, it offers the press to
// the focused object as a shortcut override; the actions whose shortcut it is
// are validated right then, so their enabled state is current when the
// lookup happens.
class KitMenuBar::ShortcutWatcher : public QObject {
public:
    explicit ShortcutWatcher(const KitCommandChain* chain) : m_chain(chain)
    {
        // Installed on the application object because any object may have the focus. The QObject
        // destructor takes the filter away again.
        QCoreApplication::instance()->installEventFilter(this);
    }

    void Watch(const QList<QAction*>& actions)
    {
        // Replaces the earlier list. An action that gets its first shortcut after this is not
        // watched until the next call.
        m_actions.clear();
        ForEachCommandAction(actions, [this](QAction* action) {
            if (!action->shortcut().isEmpty()) m_actions.emplace_back(action);
        });
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::ShortcutOverride) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Holds just this one key press, so a shortcut made of several presses in a row is not
        // matched by its first.
        const QKeySequence pressed(key->keyCombination());
        for (const QPointer<QAction>& action : m_actions)
            if (action && action->shortcut().matches(pressed) == QKeySequence::ExactMatch)
                KitValidateAction(action, m_chain);
        // The event is never consumed: the focused widget can still claim the key, and otherwise
        // the shortcut lookup follows.
        return false;
    }

private:
    const KitCommandChain* const m_chain;
    std::vector<QPointer<QAction>> m_actions;
};

KitMenuBar::KitMenuBar(QMainWindow* window, const KitCommandChain* chain)
    : m_window(window), m_chain(chain), m_watcher(new ShortcutWatcher(chain))
{
}

// Only the watcher goes; the bar belongs to the window and stays there.
KitMenuBar::~KitMenuBar() { delete m_watcher; }

void KitMenuBar::Install(const KitMenuModel& model)
{
    auto* bar = new QMenuBar();
    for (const KitMenuItem& menuItem : model) {
        QMenu* menu = bar->addMenu(KitMenuTitle(menuItem));
        KitSetTag(menu->menuAction(), menuItem.tag);
        KitFillMenu(menu, menuItem.items, m_chain);
    }
    // The window drops the bar it had. A child added to a window that is up
    // would show only once the event loop comes round, and its shortcuts
    // would not work until then.
    m_window->setMenuBar(bar);
    bar->show();
    m_bar = bar;
    // Comes last, once the menus are filled, because the watcher collects only actions that
    // already have a shortcut.
    m_watcher->Watch(bar->actions());
}

QMenuBar* KitMenuBar::Bar() const { return m_bar; }

QAction* KitMenuBar::FindAction(int tag) const { return m_bar ? KitFindActionByTag(m_bar->actions(), tag) : nullptr; }

// Null when no action carries the tag, and also when the tag belongs to a command rather than a
// menu.
QMenu* KitMenuBar::FindMenu(int tag) const
{
    QAction* action = FindAction(tag);
    return action ? action->menu() : nullptr;
}

void KitMenuBar::ValidateAll()
{
    if (!m_bar) return;
    // Reaches commands in closed menus too, whose state would otherwise wait for the menu to open.
    ForEachCommandAction(m_bar->actions(), [this](QAction* action) { KitValidateAction(action, m_chain); });
}
