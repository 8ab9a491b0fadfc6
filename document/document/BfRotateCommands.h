#pragma once
// Quarter turns of the edit window's image as undoable commands. Turning
// right (clockwise) lowers the document's rotation by one, turning left
// raises it, both modulo 4; the document controller does the turning. A
// command turns from the rotation the document has when it runs, and its undo
// turns back by as much: a turn the picture's file took meanwhile (from the
// browser) stays.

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

    // The rotations before and after the turn, as the document had them when
    // the command was made.
    int32_t GetBeforeRotation() const { return m_before; }
    int32_t GetAfterRotation() const { return (m_before + m_quarterTurns) & 3; }

private:
    int32_t m_before = 0;
    int32_t m_quarterTurns;  // anticlockwise, 0 to 3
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
// Turns the document by quarter turns anticlockwise from its present rotation
// through the development controller: the controller's status, or
// kBfCommandFailed without a controller or a document.
int32_t BfTurnDocument(const XpSharedPtr<BfDocument>& document, int32_t quarterTurns);
