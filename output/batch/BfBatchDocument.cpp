/*
 * Builds a document for a path from a summary holding that path and the file type looked up for
 * it.
 */
#include "output/batch/BfBatchDocument.h"

#include "document/document/BfDocSummary.h"
#include "document/manager/BfDocumentManager.h"

XpSharedPtr<BfDocument> BfMakeBatchDocument(const XpStringT<char>& path)
{
    XpSharedPtr<BfDocSummary> summary(
        new BfDocSummary(BfDocumentManager::GetFileType(path), path));
    return BfDocument::Create(XpSharedPtr<IBfDocSummary>(summary));
}
