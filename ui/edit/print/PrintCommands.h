#pragma once
// The print and settings commands of the menus. Printing chooses the dialog's mode
// from where the user is: the edit window prints its document; the browser
// prints the one selected file, one page per file of a larger selection, or
// index sheets of the selection. Main thread.

#include "browser/core/BcBrowserServices.h"

// "printDocument" (index false) and "receiveIndexPrint" (index true).
void BmRunPrintCommand(bool index);
// The print dialog for a browser selection; nothing for an empty one.
void BmPrintSelection(const BcItemRefList& selection, bool index);
// "receiveApplicationSettings": the settings dialog, modally. 1 when
// something was applied.
int BmRunApplicationSettings();
