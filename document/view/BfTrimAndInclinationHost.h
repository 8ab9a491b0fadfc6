#pragma once
// What the trimming and inclination dialogue stands on in the running
// program: the development view bound to the document, which reads and
// records the crop and the inclination, and the application's document
// controller, which ends the before/after display. The bound view is asked
// afresh at every call, since it may leave the document while the dialogue
// is open; without one nothing is read or recorded. Main thread only.

#include "document/view/BfViewTrimAndInclination.h"
#include "platform/sync/XpSharedPtr.h"

class BfDocument;
class BfViewDevelopment;

class BfTrimAndInclinationHost final : public IBfTrimAndInclinationHost {
public:
    explicit BfTrimAndInclinationHost(const XpSharedPtr<BfDocument>& document);

    bool CopyUserParameter(vexo_quenor::QnUserParameter* out) override;
    XpSizeTemplate<long> GetImageSize() override;
    _tagTrimmingInclinationStatus GetTrimAndInclination() override;
    // Records the status and ends the gesture, so that one accepted
    // dialogue is one undo step and never merges with the next one.
    void SetTrimAndInclination(const _tagTrimmingInclinationStatus& status) override;
    void EndTwoPane() override;

private:
    // The development view bound to the document while it shows that
    // document; null otherwise.
    BfViewDevelopment* boundView(XpSharedPtr<BfDocument>* document) const;

    XpWeakPtr<BfDocument> m_document;
};
