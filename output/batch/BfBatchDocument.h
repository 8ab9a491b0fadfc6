#pragma once
// The document a batch-style run makes for each file: a summary of the
// file's path and type and a document on it. It is the sender of that file's
// notifications, so that prompts about the file can be told apart from any
// other, and (for JPEG and TIFF output) it owns the file's engine image while
// the file is converted. Each is released before the next file is made.

#include "document/document/BfDocument.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

XpSharedPtr<BfDocument> BfMakeBatchDocument(const XpStringT<char>& path);
