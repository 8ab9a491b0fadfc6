#pragma once
// Quarter turns of the edit window's image as undoable commands. Turning
// right (clockwise) lowers the document's rotation by one, turning left
// raises it, both modulo 4; the document controller does the turning.

#include <cstdint>

#include "document/commands/BfCommand.h"

class BfDocument;

class BfCommandRotate : public BfCommand {
public:
    // Remembers the document's present rotation as the one to go back to.
    BfCommandRotate(const XpSharedPtr<BfDocument>& document, int32_t afterRotation);

    int32_t GetCommandId() const override { return kBfCommandRotate; }
    int32_t Execute() override;
    int32_t Redo() override { return Execute(); }
    int32_t Undo() override;
    int32_t Merge(const XpSharedPtr<BfCommand>& other) override;

    int32_t GetBeforeRotation() const { return m_before; }
    int32_t GetAfterRotation() const { return m_after; }

private:
    int32_t m_before = 0;
    int32_t m_after;
};

class BfCommandRotateRight90 : public BfCommandRotate {
public:
    explicit BfCommandRotateRight90(const XpSharedPtr<BfDocument>& document);
};

class BfCommandRotateLeft90 : public BfCommandRotate {
public:
    explicit BfCommandRotateLeft90(const XpSharedPtr<BfDocument>& document);
};

// The document's present quarter-turn rotation; 0 without a document.
int32_t BfGetDocumentRotation(const XpSharedPtr<BfDocument>& document);
