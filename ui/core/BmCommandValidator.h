#pragma once
// A command validator: asked whether the command of a tag is enabled and
// checked. The caller presets enabled to true and checked to false; the
// answer says whether the validator handled the tag. The application
// delegate, the document controller and the document validate commands.

class QObject;

class IBmCommandValidator {
public:
    virtual ~IBmCommandValidator() = default;
    // `sender` is the asking control, or null.
    virtual bool ValidateCommandUI(QObject* sender, int tag, bool* enabled, bool* checked) = 0;
};
