#pragma once
// The notice of a saved file for the maker's sibling browser: the saved
// path, percent-encoded, with "?Command=2&Version=-1", written once into the
// FIFO "vexoRawApp_Pipe" of the private temporary folder when a reader holds
// it open. A file or a link planted at the pipe's path is never written, and
// the sender never creates or removes the pipe. The edit document's save,
// Save As and Export (BmEditDocument) send it after every successful write.

#include "platform/strings/XpString.h"

// The notice's text for a saved file.
XpStringT<char> BmSaveNoticeText(const XpStringT<char>& path);
// The pipe's path in the private temporary folder (not created).
XpStringT<char> BmSaveNoticePipePath();
// Sends the notice; true when a reader received it whole.
bool BmSendSaveNotice(const XpStringT<char>& path);
