#pragma once
// Runs commands on the main thread: executes, undoes and redoes them, keeps
// the document's history and the edit-view cache in step and posts 20008
// (history changed) after every change of the history. A command whose
// document is not the current one is refused with 0x8000.

#include <cstdint>

#include "document/commands/BfCommand.h"

class BfCommandProcessor {
public:
    virtual ~BfCommandProcessor() = default;

    int32_t Execute(const XpSharedPtr<BfCommand>& command);
    // The command is the top of the undo stack.
    int32_t Undo(const XpSharedPtr<BfCommand>& command);
    // The command is the top of the redo stack.
    int32_t Redo(const XpSharedPtr<BfCommand>& command);
};

constexpr int32_t kBfNotificationHistoryChanged = 20008;
