#pragma once
// The questions a save of a picture over its own file asks before anything
// is written, one set for every way to that save: File > Save of the picture
// in view, closing it or quitting with its edits, and closing a tab not in
// view, Close All or quitting with the edits of a picture whose tab is not in
// view. Main thread.

#include <cstdint>

#include "document/document/BfDocSummary.h"
#include "document/manager/BfDocumentManager.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

// Whether the picture holds edits its file does not: the one answer that the
// toolbar's and the menu's Save, its key and the questions when a picture
// closes (its tab, Close All, the quit) all go by. A picture opened and not
// edited (or whose edits were all undone) has nothing to save, and a Save of
// it writes nothing.
bool BmHasEditsToSave(IBfDocSummary* summary);

enum class BmSaveAnswer { Save, SaveAs, Cancel };

// What the user answers before a picture (of documentType, at documentPath) is
// saved over *target, its own file: a source that is not written back
// (diverted) goes beside itself as a new KPX file, which *target then names,
// once the user agrees to that and to replacing a KPX file of that name
// (Yes/No); a JPEG or TIFF original is replaced only once the user agrees
// ("Replace the original?": Replace, Save As..., Cancel, the first of which
// can be remembered); a KPX file takes a new version without a question.
BmSaveAnswer BmAskBeforeSavingOver(const XpStringT<char>& documentPath, int32_t documentType, bool diverted,
                                   XpStringT<char>* target);

enum class BmTabSaved {
    kWrittenBack,       // written over its file; the summary is closed (its tab is the caller's to drop)
    kSavedAsAndClosed,  // shown, saved under another name and closed, tab and all
    kKept,              // cancelled, or the save failed: the tab stays with its edits
};

// Saves the edited picture of a tab not in view before the tab closes, once
// the user chose to save its changes: asks what a Save of the picture in view
// asks (BmAskBeforeSavingOver), then writes it back over its file (with
// progress shown through the callback), or shows it, saves it under another
// name and closes it as the picture in view closes after its save.
BmTabSaved BmSaveTabBeforeClosing(const XpSharedPtr<BfDocSummary>& summary, BfWriteBackWaitCallback progress);
