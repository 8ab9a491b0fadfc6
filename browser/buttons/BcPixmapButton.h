#pragma once
// Small image buttons that a view positions, hit-tests and draws itself:
// rating stars, colour-label boxes and the filter bar's toggles. A button is
// geometry, a state that picks one of six images (0 off, 1 on, 2 off while
// pressed, 3 on while pressed; rows 4 and 5 repeat the on image) and its
// press handling; the manager holds the image names and pixel maps of one
// family of buttons, six state rows by six columns.

#include <cstdint>

#include "imageio/pixmap/XpPixmap.h"
#include "platform/geometry/XpRect.h"
#include "platform/strings/XpString.h"

class BcPixmapButtonManager;

class CBcPixmapButton {
public:
    enum : int32_t { kKindRating = 0, kKindLabel = 2, kKindToggle = 4 };

    CBcPixmapButton(int32_t kind, int32_t column) : m_kind(kind), m_column(column) {}

    void SetPosition(const XpPointTemplate<long>& position) { m_position = position; }
    void SetSize(const XpSizeTemplate<long>& size) { m_size = size; }
    const XpPointTemplate<long>& GetPosition() const { return m_position; }
    const XpSizeTemplate<long>& GetSize() const { return m_size; }
    // (x, y, x + width, y + height).
    XpRectTemplate<long> GetRect() const;
    // left <= x < left + width and top <= y < top + height.
    bool HitTest(const XpPointTemplate<long>& point) const;

    // Mouse down on the button: the value flips at once; a toggle shows its
    // pressed image (state 2 or 3 by its old value), other kinds their new value.
    void Press();
    // Mouse up on the button: the pressed image gives way to the value.
    void Release();
    // Mouse up elsewhere: a toggle goes back to what it was before the
    // press; other kinds keep the value they took at the press.
    void Cancel();

    // Stores the image set; with one, the size becomes that of its pixel map
    // at row 0 of the button's column (unchanged when there is none).
    void SetButtonManager(BcPixmapButtonManager* manager);
    BcPixmapButtonManager* GetButtonManager() const { return m_manager; }

    int32_t GetKind() const { return m_kind; }
    int32_t GetColumn() const { return m_column; }
    int32_t GetState() const { return m_state; }
    void SetState(int32_t state) { m_state = state; }
    int32_t GetPreviousState() const { return m_previousState; }
    bool IsOn() const { return m_on; }
    void SetOn(bool on) { m_on = on; }
    bool IsPressed() const { return m_pressed; }

private:
    int32_t m_kind;
    int32_t m_state = 0;
    int32_t m_previousState = 0;
    XpPointTemplate<long> m_position;
    XpSizeTemplate<long> m_size;
    int32_t m_column;
    BcPixmapButtonManager* m_manager = nullptr;
    bool m_pressed = false;
    bool m_on = false;
    bool m_previousOn = false;
};

class BcPixmapButtonManager {
public:
    static constexpr int32_t kRows = 6;
    static constexpr int32_t kColumns = 6;
    enum : int32_t { kModeRating = 0, kModeLabel = 2, kModeFilter = 4 };

    // Loads the images of the mode's columns; any other mode has none.
    explicit BcPixmapButtonManager(int32_t mode);
    ~BcPixmapButtonManager();
    BcPixmapButtonManager(const BcPixmapButtonManager&) = delete;
    BcPixmapButtonManager& operator=(const BcPixmapButtonManager&) = delete;

    // Stores the names as rows 0 to 5 of the column and loads each row's
    // pixel map from the resource image of that name (none when it has no
    // image). A column outside 0 to 5 is ignored.
    void SetButtonImages(const char* const names[kRows], int32_t column);

    // Null for a row or column outside 0 to 5 or where there is no image.
    XpPixmapBase* GetPixmap(int32_t row, int32_t column) const;
    // The image name a view draws for (state, column); empty outside the table.
    XpStringT<char> GetImageName(int32_t row, int32_t column) const;
    int32_t GetMode() const { return m_mode; }

private:
    int32_t m_mode;
    XpPixmapBase* m_pixmaps[kRows][kColumns] = {};
    XpStringT<char> m_names[kRows][kColumns];
};
