#pragma once
// Undoable version operations: add a copy of a version, delete a version,
// make a version the current one, and switch the version being edited. Each
// calls the document controller's version operation and returns its status.
// None of them counts as an edit of a version (version id -1) and none merges.

#include <cstdint>

#include "document/commands/BfCommand.h"
#include "document/versions/BfVersionData.h"

class BfVersionCommand : public BfCommand {
public:
    int32_t Merge(const XpSharedPtr<BfCommand>& /*other*/) override { return kBfCommandFailed; }

protected:
    explicit BfVersionCommand(const XpSharedPtr<IBfCommandDocument>& document);
    // The document (when current) and the controller, or false.
    bool Resolve(XpSharedPtr<IBfCommandDocument>* document, IBfVersionController** controller) const;
    void CaptureVersionView(uint32_t version, int32_t position) const;
    void RestoreVersionView(uint32_t version) const;

    uint32_t m_previousCurrent = 0;
    uint32_t m_previousActive = 0;
    int32_t m_position = 0;
    XpStringT<char> m_path;
};

class BfCommandVersionAdd : public BfVersionCommand {
public:
    BfCommandVersionAdd(const XpSharedPtr<IBfCommandDocument>& document, uint32_t sourceId);
    int32_t GetCommandId() const override { return kBfCommandVersionAdd; }
    int32_t Execute() override;
    int32_t Redo() override { return Execute(); }
    int32_t Undo() override;
    uint32_t GetAddedVersionId() const { return m_addedId; }

private:
    uint32_t m_sourceId;
    uint32_t m_addedId = 0;
};

class BfCommandVersionDelete : public BfVersionCommand {
public:
    BfCommandVersionDelete(const XpSharedPtr<IBfCommandDocument>& document, uint32_t versionId);
    int32_t GetCommandId() const override { return kBfCommandVersionDelete; }
    int32_t Execute() override;
    int32_t Redo() override { return Execute(); }
    int32_t Undo() override;

private:
    uint32_t m_versionId;
    XpSharedPtr<BfVersionData> m_kept;
};

class BfCommandVersionChangeCurrent : public BfVersionCommand {
public:
    BfCommandVersionChangeCurrent(const XpSharedPtr<IBfCommandDocument>& document, uint32_t newCurrentId);
    int32_t GetCommandId() const override { return kBfCommandVersionChangeCurrent; }
    int32_t Execute() override;
    int32_t Redo() override;
    int32_t Undo() override;

private:
    uint32_t m_newCurrent;
};

class BfCommandVersionEdit : public BfVersionCommand {
public:
    BfCommandVersionEdit(const XpSharedPtr<IBfCommandDocument>& document, uint32_t versionId);
    int32_t GetCommandId() const override { return kBfCommandVersionEdit; }
    int32_t Execute() override;
    int32_t Redo() override;
    int32_t Undo() override;

private:
    uint32_t m_versionId;
    bool m_redoing = false;
};
