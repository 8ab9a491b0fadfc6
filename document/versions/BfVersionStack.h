#pragma once
// The versions of a raw document by id, with the id of the version a file
// stores as current and the id of the version being shown and edited (the
// active one). The reader fills it, the main thread edits it through the
// version commands, and the render and writer threads read it, so every
// operation holds the stack's lock.

#include <cstdint>
#include <map>
#include <mutex>

#include "document/versions/BfVersionData.h"

namespace vexo_quenor {
class IQnImage;
}

constexpr uint32_t kBfAsShotVersionId = 0;
inline uint32_t BfGetAsShotVersionId() { return kBfAsShotVersionId; }

class BfVersionStack {
public:
    static constexpr int32_t kRawDocumentType = 1;

    BfVersionStack() = default;
    virtual ~BfVersionStack() = default;
    BfVersionStack(const BfVersionStack&) = delete;
    BfVersionStack& operator=(const BfVersionStack&) = delete;

    // Set once by the document summary: the type of its document (1 raw).
    void SetOwner(int32_t documentType);
    bool IsForRawDocument() const;

    int32_t GetVersionCount() const;
    // In ascending id order; empty when the index is out of range.
    XpSharedPtr<BfVersionData> GetVersionAt(int32_t index) const;
    // -1 when there is none.
    int64_t GetVersionIdAt(int32_t index) const;
    int32_t GetVersionIndex(uint32_t id) const;
    XpSharedPtr<BfVersionData> FindVersion(uint32_t id) const;

    // Stores a copy of the source stamped with the current time, under a new
    // id when asked (else under the source's own id, replacing a version of
    // that id); returns the id used.
    uint32_t AddVersion(const BfVersionData& source, bool assignNewId);
    // The largest id held plus 1; 0 for an empty stack.
    uint32_t GetNextVersionId() const;
    // Erases the version. The last remaining version is never erased (false).
    // When the active or current version goes, that mark moves to the
    // nearest remaining version: the next one up, or the one below when it
    // was the last.
    bool RemoveVersion(uint32_t id);

    uint32_t GetCurrentVersionId() const;
    void SetCurrentVersionId(uint32_t id);
    uint32_t GetActiveVersionId() const;
    void SetActiveVersionId(uint32_t id);
    XpSharedPtr<BfVersionData> GetActiveVersion() const;

    // Replaces the versions with those of the image being read (not the
    // current document's); current and active become the image's current
    // version. Every version carries the as-shot HVK values of version 0.
    // Without an image the stack is emptied and both marks are 0.
    void LoadFromImage(vexo_quenor::IQnImage* image);

private:
    uint32_t nearestLocked(uint32_t removed) const;

    mutable std::recursive_mutex m_lock;
    int32_t m_ownerType = 0;
    std::map<uint32_t, XpSharedPtr<BfVersionData>> m_versions;
    uint32_t m_currentId = 0;
    uint32_t m_activeId = 0;
};
