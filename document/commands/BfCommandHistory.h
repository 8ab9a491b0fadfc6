#pragma once
// A document's undo and redo stacks. Every operation holds the history's
// lock, so a reader on another thread always sees consistent stacks. The
// undo stack keeps at most a bounded number of entries; the oldest go first.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "document/commands/BfCommand.h"
#include "platform/sync/XpLock.h"

class BfCommandHistory {
public:
    static constexpr size_t kDefaultLimit = 100;

    explicit BfCommandHistory(size_t limit = kDefaultLimit);
    virtual ~BfCommandHistory() = default;
    BfCommandHistory(const BfCommandHistory&) = delete;
    BfCommandHistory& operator=(const BfCommandHistory&) = delete;

    bool CanUndo() const;
    bool CanRedo() const;
    int32_t GetUndoCount() const;
    int32_t GetRedoCount() const;
    int32_t GetCount() const;
    XpSharedPtr<BfCommand> GetUndoCommand() const;
    XpSharedPtr<BfCommand> GetRedoCommand() const;
    // Depth 0 is the top; empty for a negative depth or one beyond the stack.
    XpSharedPtr<BfCommand> GetUndoCommandAt(int32_t depth) const;
    XpSharedPtr<BfCommand> GetRedoCommandAt(int32_t depth) const;
    // The time line: the undo stack from its oldest entry, then the redo
    // stack from its top down.
    XpSharedPtr<BfCommand> GetCommandAt(int32_t index) const;

    // Empties the redo stack and appends the command; beyond the limit the
    // oldest undo entry is dropped.
    void PushUndo(const XpSharedPtr<BfCommand>& command);
    void MoveUndoTopToRedo();
    void MoveRedoTopToUndo();
    // Empties the redo stack (a step merged into the top entry after an undo:
    // the undone steps were made on a state that no longer exists).
    void ClearRedo();

    // The position of the present state in the history, for the pictures
    // cached per state: the undo count plus every entry dropped at the limit
    // (and every state before a Clear), so that no two states share one.
    int32_t GetPosition() const;

    // True when the undo stack holds anything but version-edit commands, or
    // such a command was dropped at the limit (it is applied still).
    bool IsModified() const;
    bool HasEditsForVersion(int32_t versionId) const;
    // Ends a gesture: an unfinished top entry is replaced by its command.
    void FinishUnfinishedCommand();
    // Removes an unfinished top entry whose command has the code.
    void DiscardUnfinishedCommand(int32_t code);
    void Clear();

private:
    mutable XpCriticalSection m_lock;
    std::vector<XpSharedPtr<BfCommand>> m_undo;
    std::vector<XpSharedPtr<BfCommand>> m_redo;
    size_t m_limit;
    int32_t m_base = 0;           // positions of the states no longer in the stacks
    bool m_droppedEdit = false;   // an edit other than a version edit was dropped

};
