/*
 * Turns the print and settings commands into modal dialogs. The print command takes either the
 * current document or the browser's selection, and the selection's size and the index flag decide
 * how the dialog is set up before doModal. Whatever cannot be resolved ends the command without
 * showing a dialog.
 */
#include "ui/edit/print/PrintCommands.h"

#include <QtCore/QString>

#include "browser/items/BcThumbnailItem.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "ui/edit/print/PrintDialogController.h"
#include "ui/edit/settings/SettingsDialogController.h"
#include "ui/kit/KitPaths.h"

void BmPrintSelection(const BcItemRefList& selection, bool index)
{
    if (selection.empty()) return;
    std::unique_ptr<PrintDialogController> dialog = PrintDialogController::_createWindow();
    if (!dialog) return;
    if (index) {
        if (!dialog->_initializeWithList(selection)) return;
    } else if (selection.size() == 1) {
        XpSharedPtr<BcThumbnailItem> item = selection.front().lock();
        // The selection holds weak references, so the one item may be gone by now.
        if (!item) return;
        dialog->setDocFileName(KitPathFromXp(item->GetPath()));
    } else {
        dialog->PluralPrint(selection);
    }
    dialog->doModal();
}

void BmRunPrintCommand(bool index)
{
    // In view mode 3 a missing document ends the command; it does not fall back to the browser's
    // selection. An index print skips this branch in every mode.
    if (!index && BfGetViewMode() == 3) {
        auto* manager = dynamic_cast<BfDocumentManager*>(BfGetDocumentManager());
        XpSharedPtr<BfDocument> document = manager ? manager->GetCurrentDocument() : XpSharedPtr<BfDocument>();
        if (!document) return;
        std::unique_ptr<PrintDialogController> dialog = PrintDialogController::_createWindow();
        if (!dialog) return;
        dialog->_initialize(document);
        dialog->doModal();
        return;
    }
    auto* browser = dynamic_cast<CBcThumbnailBrowser*>(BfGetThumbnailBrowser());
    // The index sheet lays the pictures out as the grid shows them.
    if (browser)
        BmPrintSelection(index ? browser->GetSelectedItemsInDisplayOrder() : browser->GetSelectedItems(), index);
}

int BmRunApplicationSettings()
{
    std::unique_ptr<SettingsDialogController> dialog = SettingsDialogController::_create();
    // A dialog that could not be created also gives 0.
    return dialog ? dialog->runModal() : 0;
}
