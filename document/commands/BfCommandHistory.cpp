/*
 * Keeps two vectors whose last elements are the tops, and moves commands between them without ever
 * running them. The caller executes, undoes or redoes a command first and then records the result
 * here. Removed commands are mostly handed to locals declared before the lock; locals are
 * destroyed in reverse order, so the lock is released before those references go.
 */
#include "document/commands/BfCommandHistory.h"

namespace {

// Counts from the end of the vector: with three entries, depth 0 reads index 2 and depth 2 reads
// index 0.
XpSharedPtr<BfCommand> atDepth(const std::vector<XpSharedPtr<BfCommand>>& stack, int32_t depth)
{
    if (depth < 0 || static_cast<size_t>(depth) >= stack.size()) return {};
    return stack[stack.size() - 1 - static_cast<size_t>(depth)];
}

const BfCommandUnfinished* asUnfinished(const XpSharedPtr<BfCommand>& command)
{
    if (!command || command->GetCommandId() != kBfCommandUnfinished) return nullptr;
    return dynamic_cast<const BfCommandUnfinished*>(command.get());
}

}  // namespace

// A limit of 0 is raised to 1, otherwise PushUndo would drop the very command it had just added.
BfCommandHistory::BfCommandHistory(size_t limit) : m_limit(limit == 0 ? 1 : limit) {}

bool BfCommandHistory::CanUndo() const
{
    XpSingleLock lock(&m_lock);
    return !m_undo.empty();
}

bool BfCommandHistory::CanRedo() const
{
    XpSingleLock lock(&m_lock);
    return !m_redo.empty();
}

int32_t BfCommandHistory::GetUndoCount() const
{
    XpSingleLock lock(&m_lock);
    return static_cast<int32_t>(m_undo.size());
}

int32_t BfCommandHistory::GetRedoCount() const
{
    XpSingleLock lock(&m_lock);
    return static_cast<int32_t>(m_redo.size());
}

int32_t BfCommandHistory::GetCount() const
{
    XpSingleLock lock(&m_lock);
    return static_cast<int32_t>(m_undo.size() + m_redo.size());
}

XpSharedPtr<BfCommand> BfCommandHistory::GetUndoCommand() const { return GetUndoCommandAt(0); }

XpSharedPtr<BfCommand> BfCommandHistory::GetRedoCommand() const { return GetRedoCommandAt(0); }

XpSharedPtr<BfCommand> BfCommandHistory::GetUndoCommandAt(int32_t depth) const
{
    XpSingleLock lock(&m_lock);
    return atDepth(m_undo, depth);
}

XpSharedPtr<BfCommand> BfCommandHistory::GetRedoCommandAt(int32_t depth) const
{
    XpSingleLock lock(&m_lock);
    return atDepth(m_redo, depth);
}

XpSharedPtr<BfCommand> BfCommandHistory::GetCommandAt(int32_t index) const
{
    XpSingleLock lock(&m_lock);
    if (index < 0) return {};
    const size_t i = static_cast<size_t>(index);
    if (i < m_undo.size()) return m_undo[i];
    // Past the undo entries the index becomes a depth in the redo stack. With undo A, B and redo
    // D, C (C on top), index 2 gives C, the next to be redone, and index 3 gives D.
    return atDepth(m_redo, static_cast<int32_t>(i - m_undo.size()));
}

void BfCommandHistory::PushUndo(const XpSharedPtr<BfCommand>& command)
{
    std::vector<XpSharedPtr<BfCommand>> released;
    {
        XpSingleLock lock(&m_lock);
        released.swap(m_redo);
        m_undo.push_back(command);
        if (m_undo.size() > m_limit) {
            const auto drop = static_cast<std::ptrdiff_t>(m_undo.size() - m_limit);
            // Looks at the entries before they are erased: a dropped edit can no longer be undone,
            // so IsModified must go on answering true until Clear.
            for (auto it = m_undo.begin(); it != m_undo.begin() + drop; ++it)
                if (*it && (*it)->GetCommandId() != kBfCommandVersionEdit) m_droppedEdit = true;
            // Keeps GetPosition growing when the stack cannot: at a limit of 100, the 101st push
            // leaves 100 entries and a base of 1, hence position 101.
            m_base += static_cast<int32_t>(drop);
            released.insert(released.end(), m_undo.begin(), m_undo.begin() + drop);
            m_undo.erase(m_undo.begin(), m_undo.begin() + drop);
        }
    }
    // Released commands are destroyed outside the lock.
}

// Call this only after the command's Undo succeeded; the move itself changes no document state.
// The total count stays the same.
void BfCommandHistory::MoveUndoTopToRedo()
{
    XpSingleLock lock(&m_lock);
    if (m_undo.empty()) return;
    m_redo.push_back(m_undo.back());
    m_undo.pop_back();
}

void BfCommandHistory::MoveRedoTopToUndo()
{
    XpSingleLock lock(&m_lock);
    if (m_redo.empty()) return;
    m_undo.push_back(m_redo.back());
    m_redo.pop_back();
}

void BfCommandHistory::ClearRedo()
{
    // Declared before the lock so that the commands are released after it is let go.
    std::vector<XpSharedPtr<BfCommand>> released;
    XpSingleLock lock(&m_lock);
    released.swap(m_redo);
}

int32_t BfCommandHistory::GetPosition() const
{
    XpSingleLock lock(&m_lock);
    return m_base + static_cast<int32_t>(m_undo.size());
}

bool BfCommandHistory::IsModified() const
{
    XpSingleLock lock(&m_lock);
    if (m_droppedEdit) return true;
    for (const XpSharedPtr<BfCommand>& command : m_undo)
        if (command && command->GetCommandId() != kBfCommandVersionEdit) return true;
    return false;
}

// A history holding only version edits answers false even when the id matches. Once any other edit
// exists, version-edit entries count as matches too, but dropped entries are not searched.
bool BfCommandHistory::HasEditsForVersion(int32_t versionId) const
{
    XpSingleLock lock(&m_lock);
    // IsModified takes m_lock again on this thread, so the lock has to allow re-entry.
    if (!IsModified()) return false;
    for (const XpSharedPtr<BfCommand>& command : m_undo)
        if (command && command->GetVersionId() == versionId) return true;
    return false;
}

// Swaps the wrapper for its command in place, so count and position do not change. Later gesture
// steps then find no unfinished top and start a new entry.
void BfCommandHistory::FinishUnfinishedCommand()
{
    XpSingleLock lock(&m_lock);
    if (m_undo.empty()) return;
    if (const BfCommandUnfinished* top = asUnfinished(m_undo.back()))
        if (top->GetCommand()) m_undo.back() = top->GetCommand();
}

// Only removes the entry: the command's Undo is not run and the redo stack is left alone. A top
// entry with another code, or one already finished, stays.
void BfCommandHistory::DiscardUnfinishedCommand(int32_t code)
{
    XpSharedPtr<BfCommand> released;
    XpSingleLock lock(&m_lock);
    if (m_undo.empty()) return;
    const BfCommandUnfinished* top = asUnfinished(m_undo.back());
    if (top && top->GetCommand() && top->GetCommand()->GetCommandId() == code) {
        // This second reference keeps the step alive past pop_back until the lock is released.
        released = m_undo.back();
        m_undo.pop_back();
    }
}

void BfCommandHistory::Clear()
{
    std::vector<XpSharedPtr<BfCommand>> undo;
    std::vector<XpSharedPtr<BfCommand>> redo;
    XpSingleLock lock(&m_lock);
    // The states of the old history keep their positions to themselves.
    m_base += static_cast<int32_t>(m_undo.size() + m_redo.size()) + 1;
    m_droppedEdit = false;
    undo.swap(m_undo);
    redo.swap(m_redo);
}
