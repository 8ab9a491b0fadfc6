#pragma once
// The edit window's document commands: undo and redo with their history
// menus and titles, copying and pasting development parameters through the
// clipboard, saving, loading and showing parameter files, rotating, the view
// commands (zoom, two panes and their synchronisation, clipping warnings,
// display colour space), sending the picture to a registered application and
// printing; and the document's command validation. The commands act on the
// framework document the edit window shows. Main thread.

#include <QtCore/QString>

#include <cstdint>
#include <memory>

#include "ui/kit/KitMenu.h"

class BmDocument;
class QMenu;

// The clipboard format of development parameters: an XML property list of
// the parameter set's dictionary.
inline constexpr char kBmParametersPasteboardType[] = "Vexo Raw Format Development Parameters";

// Installs the desktop's clipboard as the framework's general pasteboard
// (once; a pasteboard installed before stays).
void BmInstallClipboardPasteboard();
// Whether the clipboard offers development parameters.
bool BmPasteboardHasParameters();

// The name the save panel proposes for a document's parameter file: the
// document's name less its extension (its last 4 characters), or "*" for a
// name of fewer than 5 characters, followed by ".xml".
QString BmProposedParameterFileName(const QString& documentName);
// The parameter file panel: with `save` a save panel proposing the name,
// else an open panel for one ".xml" file; both start in the user's
// "Tavrin/Settings" folder. The chosen path goes to *path; false when
// cancelled.
bool BmSelectParameterFile(QString* path, bool save, const QString& proposedName);

class BmDocumentActions {
public:
    explicit BmDocumentActions(BmDocument* document);
    ~BmDocumentActions();
    BmDocumentActions(const BmDocumentActions&) = delete;
    BmDocumentActions& operator=(const BmDocumentActions&) = delete;

    // The commands as the command chain reaches them.
    const KitCommandTarget& Target() const { return m_target; }

    // The document's validator (handled or not).
    bool ValidateCommandUI(QObject* sender, int tag, bool* enabled, bool* checked);

    void Undo();
    void Redo();
    // The history menu: one item per command (at most 10, the top first),
    // tagged 1 upward; choosing the item tagged n undoes (redoes) n commands.
    // Null when there is nothing to list.
    std::unique_ptr<QMenu> MakeHistoryMenu(bool undo);
    void ExecuteMultiUndo(int count);
    void ExecuteMultiRedo(int count);

    void Copy();
    void Paste();
    void SaveSettings();
    void LoadSettings();
    // Writes the parameters to the path; the status (0 written).
    int32_t SaveSettingsTo(const QString& path);
    // Applies the parameter file at the path as one undoable command; false
    // when it could not be loaded (the loader said why).
    bool LoadSettingsFrom(const QString& path);

    // A parameter file chosen in the open panel, shown read-only in the
    // parameter viewer (modal), named by its path.
    void DisplaySettings();
    // False when the file could not be loaded (the loader said why).
    bool DisplaySettingsFrom(const QString& path);

    void Rotate(bool right);
    void SetDisplayWarning(int32_t bit);
    // The picture to a registered application: tags 604 upward.
    void SendToRegisteredApplication(int tag);

private:
    void PopUpHistoryMenu(bool undo, QObject* sender);
    void ApplyParameters(class BfDevelopmentParameters& loaded, bool refreshPalettes);
    void CheckCommandUI();

    BmDocument* const m_document;
    KitCommandTarget m_target;
};
