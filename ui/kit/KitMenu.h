#pragma once
// Menus and the commands behind them.
//
// A menu is a list of items, each a command (tag, action name, title key,
// shortcut), a separator or a submenu; an item's position is its index, the
// separators counted. Commands run through a chain of targets asked in a
// fixed order (focused widget, window controller, document, application):
// the first target that handles the action performs it and decides whether
// the item is enabled and checked. An item whose action no target handles is
// disabled. Items are validated when their menu opens and again before a
// shortcut fires, and a command is validated once more before it runs.

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtGui/QKeySequence>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;
class QObject;

struct KitMenuItem {
    enum Kind { Command, Separator, Submenu };
    Kind kind = Command;
    int tag = 0;
    std::string action;      // empty: no command (the item is disabled)
    std::string titleKey;    // string-table key of the title
    QString title;           // when the key is empty or the table has no text for it
    QKeySequence shortcut;
    // A key the program's own key routing gives this command: the item shows
    // it, but the key is not made a shortcut of the window (its routing
    // decides what it does in each mode).
    QKeySequence shownKey;
    std::vector<KitMenuItem> items;  // a submenu's items

    static KitMenuItem MakeCommand(int tag, std::string action, std::string titleKey, QString title = {},
                                   QKeySequence shortcut = {});
    static KitMenuItem MakeSeparator();
    static KitMenuItem MakeSubmenu(std::string titleKey, QString title, std::vector<KitMenuItem> items,
                                   int tag = 0);
};

// A menu bar: its menus in order, each a submenu item.
using KitMenuModel = std::vector<KitMenuItem>;

// The title an item shows: its key's text in the string table, else its title,
// else the key itself.
QString KitMenuTitle(const KitMenuItem& item);

struct KitCommand {
    std::string action;
    int tag = 0;
    QObject* sender = nullptr;  // the menu action or control that asked
};

struct KitValidation {
    bool enabled = true;
    bool checked = false;
};

class KitCommandTarget {
public:
    using Perform = std::function<void(const KitCommand& command)>;
    // Starts from enabled and not checked, and changes what it decides.
    using Validate = std::function<void(const KitCommand& command, KitValidation& validation)>;

    void On(const std::string& action, Perform perform) { m_actions[action] = std::move(perform); }
    void SetValidator(Validate validate) { m_validate = std::move(validate); }

    bool Handles(const std::string& action) const { return m_actions.count(action) != 0; }
    void Run(const KitCommand& command) const;
    KitValidation Check(const KitCommand& command) const;

private:
    std::map<std::string, Perform> m_actions;
    Validate m_validate;
};

class KitCommandChain {
public:
    // The targets to ask, in order; asked anew for every command.
    using Targets = std::function<std::vector<const KitCommandTarget*>()>;
    explicit KitCommandChain(Targets targets) : m_targets(std::move(targets)) {}

    const KitCommandTarget* TargetFor(const std::string& action) const;
    // Disabled when no target handles the action.
    KitValidation Validate(const KitCommand& command) const;
    // Performs the command when it validates as enabled; whether it ran.
    bool Perform(const KitCommand& command) const;

private:
    Targets m_targets;
};

// Appends the items to the menu. Its actions are validated when it opens and
// performed through the chain, which must outlive the menu.
void KitFillMenu(QMenu* menu, const std::vector<KitMenuItem>& items, const KitCommandChain* chain);
// Validates one action made by KitFillMenu: enabled and checked as its target says.
void KitValidateAction(QAction* action, const KitCommandChain* chain);

// A window's menu bar, made from a model and replaced as a whole by the next.
class KitMenuBar {
public:
    // The chain must outlive this object.
    KitMenuBar(QMainWindow* window, const KitCommandChain* chain);
    ~KitMenuBar();
    KitMenuBar(const KitMenuBar&) = delete;
    KitMenuBar& operator=(const KitMenuBar&) = delete;

    // Builds a new menu bar from the model and gives it to the window.
    void Install(const KitMenuModel& model);
    QMenuBar* Bar() const;
    // The first action or submenu carrying the tag; null when there is none.
    QAction* FindAction(int tag) const;
    QMenu* FindMenu(int tag) const;
    // Validates every command action of the bar now.
    void ValidateAll();

    class ShortcutWatcher;

private:
    QMainWindow* const m_window;
    const KitCommandChain* const m_chain;
    QPointer<QMenuBar> m_bar;
    ShortcutWatcher* m_watcher = nullptr;
};
