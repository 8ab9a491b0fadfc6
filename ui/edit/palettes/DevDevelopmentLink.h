#pragma once
// What the palettes call on their development view: the setters that turn a
// control's value into a development command, the end of a gesture, and the
// getters a refresh reads. Every call a palette makes to change a document
// goes through one of the virtual operations here, so that a gesture can be
// watched whole; the defaults forward to the development view and do nothing
// without one.

#include <cstdint>
#include <functional>

class BfViewDevelopment;

class DevDevelopmentLink {
public:
    explicit DevDevelopmentLink(BfViewDevelopment* view = nullptr) : m_view(view) {}
    virtual ~DevDevelopmentLink() = default;

    BfViewDevelopment* View() const { return m_view; }

    // The one-value setter of a development code (SetExposure for 10011,
    // SetNrEnable for 10038, SetFlagHueTurnBlock for 10034 ...); false for a
    // code that has none.
    virtual bool SetValue(int32_t code, int32_t value);
    virtual void SetHvkParameters(int32_t mode, int32_t level, int32_t highlight, int32_t shadow, int32_t code);
    virtual void SetPeripheralIllumination(int32_t radius, int32_t central, int32_t peripheral);
    // Ends the gesture: one undo step.
    virtual void ApplyDevelopment();
    // Any other change a palette makes (white-balance modes, colour modes,
    // tone curves, lens switches ...): `what` names it for whoever watches;
    // the call runs on the view, and not at all without one.
    virtual void Change(const char* what, const std::function<void(BfViewDevelopment&)>& call);

    // The getter of a one-value code; 0 without a view or for a code without one.
    int32_t GetValue(int32_t code) const;
    // False, with the outputs untouched, without a view or parameters.
    bool GetHvkParameters(int32_t* mode, int32_t* level, int32_t* highlight, int32_t* shadow) const;

private:
    BfViewDevelopment* const m_view;
};
