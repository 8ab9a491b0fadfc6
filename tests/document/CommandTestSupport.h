/*
 * Lets command, history and version code run without a real document or window.
 * FakeCommandEnvironment installs itself as the global command environment for its lifetime,
 * serves the document a test puts in `current`, and is its own version controller. The controller
 * calls work directly on the version stack of the document they are given and return 0 or
 * kBfCommandFailed. ValueCommand writes through a caller's int, so the effect of execute, undo and
 * merge can be read from that variable.
 */
#pragma once

// A document, an edit window and a document controller as the undoable
// commands see them, plus a command that moves one value between two states.

#include <cstdint>
#include <string>

#include "document/commands/BfCommand.h"
#include "document/commands/BfCommandHistory.h"
#include "document/image/BfViewSettings.h"
#include "document/versions/BfVersionStack.h"

namespace tavrin::fixture {

// Owns its history, versions and settings by value; the pointers it returns are good only while
// the document lives.
class FakeCommandDocument final : public IBfCommandDocument {
public:
    explicit FakeCommandDocument(std::string path = "/photos/a.kpx") : m_path(std::move(path)) {}
    uint64_t GetSummarySerial() const override { return m_serial; }
    BfCommandHistory* GetCommandHistory() override { return &history; }
    BfVersionStack* GetVersionStack() override { return &versions; }
    BfViewSettings* GetViewSettings() override { return &settings; }
    XpStringT<char> GetDocumentPath() const override { return XpStringT<char>(m_path.c_str()); }

    BfCommandHistory history;
    BfVersionStack versions;
    BfViewSettings settings;

private:
    // Drawn once at construction, so the serial stays the same for the document's lifetime.
    const uint64_t m_serial = BfNewSummarySerial();
    std::string m_path;
};

// The edit window's current document and a controller whose version
// operations act on the document's stack the way the real one does.
class FakeCommandEnvironment final : public IBfCommandEnvironment, public IBfVersionController {
public:
    FakeCommandEnvironment() { BfSetCommandEnvironment(this); }
    // Clears the global environment whichever one is installed, so keep only one of these alive at
    // a time.
    ~FakeCommandEnvironment() override { BfSetCommandEnvironment(nullptr); }

    XpSharedPtr<IBfCommandDocument> GetCurrentDocument() override { return current; }
    IBfVersionController* GetVersionController() override { return this; }

    int32_t AddVersion(const XpSharedPtr<IBfCommandDocument>& document, uint32_t source, uint32_t* added) override
    {
        BfVersionStack* stack = document->GetVersionStack();
        XpSharedPtr<BfVersionData> version = stack->FindVersion(source);
        // An unknown source fails before anything changes, and `*added` is not written.
        if (!version) return kBfCommandFailed;
        *added = stack->AddVersion(*version, true);
        stack->SetActiveVersionId(*added);
        return 0;
    }
    int32_t RemoveAddedVersion(const XpSharedPtr<IBfCommandDocument>& document, uint32_t added,
                               uint32_t previousCurrent, uint32_t previousActive) override
    {
        BfVersionStack* stack = document->GetVersionStack();
        // When the removal fails, both ids stay as they were. Otherwise they are put back, since
        // AddVersion had made the removed version active.
        if (!stack->RemoveVersion(added)) return kBfCommandFailed;
        stack->SetCurrentVersionId(previousCurrent);
        stack->SetActiveVersionId(previousActive);
        return 0;
    }
    int32_t DeleteVersion(const XpSharedPtr<IBfCommandDocument>& document, uint32_t id) override
    {
        return document->GetVersionStack()->RemoveVersion(id) ? 0 : kBfCommandFailed;
    }
    int32_t RestoreDeletedVersion(const XpSharedPtr<IBfCommandDocument>& document,
                                  const XpSharedPtr<BfVersionData>& kept, uint32_t previousCurrent,
                                  uint32_t previousActive) override
    {
        BfVersionStack* stack = document->GetVersionStack();
        // `kept` is dereferenced unchecked and must not be null. The version goes back in before
        // the ids are set, as one of them may name it.
        stack->AddVersion(*kept, false);
        stack->SetCurrentVersionId(previousCurrent);
        stack->SetActiveVersionId(previousActive);
        return 0;
    }
    int32_t ChangeCurrentVersion(const XpSharedPtr<IBfCommandDocument>& document, uint32_t id) override
    {
        if (!document->GetVersionStack()->FindVersion(id)) return kBfCommandFailed;
        document->GetVersionStack()->SetCurrentVersionId(id);
        return 0;
    }
    int32_t EditVersion(const XpSharedPtr<IBfCommandDocument>& document, uint32_t id) override
    {
        if (!document->GetVersionStack()->FindVersion(id)) return kBfCommandFailed;
        // Moves only the active id; ChangeCurrentVersion moves the current one.
        document->GetVersionStack()->SetActiveVersionId(id);
        return 0;
    }

    XpSharedPtr<IBfCommandDocument> current;
};

// Sets a value to `after` on execute and redo and back to `before` on undo.
// Merging a later command of the same code takes over its `after` and keeps
// this one's `before`, as a slider gesture does.
class ValueCommand final : public BfCommand {
public:
    // `value` is borrowed and has to outlive the command.
    ValueCommand(const XpSharedPtr<IBfCommandDocument>& document, int32_t code, int* value, int before, int after)
        : BfCommand(document), m_code(code), m_value(value), m_before(before), m_after(after)
    {
    }
    ~ValueCommand() override
    {
        if (destroyed) ++*destroyed;
    }
    int32_t GetCommandId() const override { return m_code; }
    // The comma expression assigns first and then yields 0; while `failing` is set the value is
    // left alone and `status` is returned.
    int32_t Execute() override { return failing ? status : (*m_value = m_after, 0); }
    int32_t Redo() override { return Execute(); }
    int32_t Undo() override { return failing ? status : (*m_value = m_before, 0); }
    int32_t Merge(const XpSharedPtr<BfCommand>& other) override
    {
        // The code alone decides, and the cast below relies on it: a code used here must belong to
        // ValueCommand objects only. Merging 1 to 2 into 0 to 1 leaves 0 to 2, so one undo returns
        // to 0.
        if (!other || other->GetCommandId() != m_code) return kBfCommandFailed;
        m_after = static_cast<const ValueCommand*>(other.get())->m_after;
        return 0;
    }

    bool failing = false;
    int32_t status = 0x8123;
    // Optional counter raised by the destructor, letting a test see when a command is released; it
    // must outlive the command.
    int* destroyed = nullptr;

private:
    int32_t m_code;
    int* m_value;
    int m_before;
    int m_after;
};

}  // namespace tavrin::fixture
