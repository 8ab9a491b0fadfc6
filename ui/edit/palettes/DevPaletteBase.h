#pragma once
// The rules every development palette follows, apart from its widgets:
//
// - a control's tag is the development code it changes, and its value goes,
//   unconverted, to the matching setter of the development view;
// - a slider drag only moves the slider; the release applies the final value
//   once and, right after the gesture, commits it as one undo step; a click on
//   the track, a key or the wheel applies at once and commits at the next pass
//   of the event loop;
// - the minus and plus buttons step along a grid of the slider's range and
//   commit at once, as does a typed value (bounded to the slider's range);
// - a reset button resets its code's group of values;
// - while locked (its frame is moving it between windows) a palette neither
//   applies, commits nor refreshes.
//
// The palette (the widget) answers what the rules ask of it through
// DevPaletteControls. Main thread; commits run on the kit clock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "ui/edit/palettes/DevPaletteRules.h"

class DevDevelopmentLink;
class KitClock;

class DevPaletteControls {
public:
    struct Slider {
        int min = 0;
        int max = 0;
        int value = 0;
    };

    virtual ~DevPaletteControls() = default;
    // The first slider with the tag; nothing when there is none.
    virtual std::optional<Slider> SliderState(int tag) const = 0;
    // Sets the slider with the tag, which keeps the value within its range.
    virtual void SetSliderValue(int tag, int value) = 0;
    // Writes the value field with the tag, when there is one.
    virtual void SetFieldText(int tag, const std::string& text) = 0;
    // Refreshes the palette's controls from the development view.
    virtual void UpdateControls() = 0;
    // Asks the application to revalidate its menu items and toolbar buttons.
    virtual void CheckCommandUI() {}
    // Plus/minus steps across the range of the tag's slider.
    virtual int NumDivide(int tag) const { return DevDefaultDivisions(tag); }
    // The noise-reduction palette's switch and amounts in stored units, which
    // any change of its three amounts applies together.
    virtual bool GetNrParams(int32_t* /*enable*/, int32_t* /*amount*/, int32_t* /*chroma*/,
                             int32_t* /*edge*/) const
    {
        return false;
    }
    // The HVK palette's mode, level, highlight and shadow, which any change of
    // its three rows applies together.
    virtual bool GetHvkParams(int32_t* /*mode*/, int32_t* /*level*/, int32_t* /*highlight*/,
                              int32_t* /*shadow*/) const
    {
        return false;
    }
};

class DevPaletteBase {
public:
    static constexpr int kNoTag = -1;

    explicit DevPaletteBase(DevPaletteControls& controls);
    // Drops the commits not yet run.
    ~DevPaletteBase();
    DevPaletteBase(const DevPaletteBase&) = delete;
    DevPaletteBase& operator=(const DevPaletteBase&) = delete;

    // Stores the link to the development view (null: none) and unlocks.
    void Initialize(DevDevelopmentLink* development);
    DevDevelopmentLink* Development() const { return m_development; }

    bool IsLocked() const { return m_locked; }
    void SetLocked(bool locked) { m_locked = locked; }
    // The tag of the slider being dragged; kNoTag when none.
    int MovingTag() const { return m_movingTag; }
    // A refresh leaves the dragged slider where the pointer holds it.
    bool MaySetSlider(int tag) const { return tag != m_movingTag; }

    // Applies a control's value through its code's setter; nothing while
    // locked or for a tag the base does not know.
    void UpdateDevelopment(int tag, int value);
    // Ends the gesture (one undo step); nothing while locked.
    void ApplyDevelopment();

    // The slider's action: `dragging` for a pointer drag of the knob. Anything
    // else (the release, a click on the track, a key, the wheel) applies the
    // slider's value, writes it into the field when asked and commits it after
    // the event under way.
    void SliderAction(int tag, bool dragging, bool writeField = true);
    // The commit scheduled by a slider's action.
    void FinishTrack(int tag);
    bool HasPendingCommit(int tag) const { return m_pending.count(tag) != 0; }

    // One step down or up along the slider's grid, committed at once.
    void Minus(int tag);
    void Plus(int tag);
    // A typed value (nothing: the text was no number, and the field is
    // refreshed); ignored while a file tab switch is pending.
    void EditDirect(int tag, std::optional<double> typed);
    // Resets the values of the button's tag (not committed).
    void Reset(int tag);

    // Sets the slider, applies its value and commits at once; then writes
    // `text` into the field (empty: the slider's value as "%d").
    void StepTo(int tag, int value, const std::string& text = {});
    // Sets the slider, applies its value, commits at once and refreshes.
    void TypeTo(int tag, int value);

private:
    void Schedule(int tag);
    void Unschedule(int tag);

    DevPaletteControls& m_controls;
    DevDevelopmentLink* m_development = nullptr;
    int m_movingTag = kNoTag;
    bool m_locked = false;
    struct Pending {
        KitClock* clock;
        uint64_t id;
    };
    std::map<int, Pending> m_pending;
};
