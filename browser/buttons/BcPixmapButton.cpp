/*
 * Tracks the position, on/off value and display state of a clickable image button, and holds the
 * table of pixmaps such buttons draw from, by row and column. A press flips the value at once and
 * remembers the old one, and the release or cancel that follows settles the state. The manager
 * fills its table once, from the name lists of its mode, and owns the loaded pixmaps. A button
 * given a manager takes its size from the row 0 image of its own column.
 */
#include "browser/buttons/BcPixmapButton.h"

#include "imageio/pixmap/XpPlatformImage.h"

XpRectTemplate<long> CBcPixmapButton::GetRect() const
{
    return XpRectTemplate<long>(m_position.x, m_position.y, m_position.x + m_size.cx, m_position.y + m_size.cy);
}

// The right and bottom edges are outside: at x = 10 with a width of 16, x from 10 to 25 hits.
// Adjoining buttons therefore never both hit, and an empty size hits nothing.
bool CBcPixmapButton::HitTest(const XpPointTemplate<long>& point) const
{
    return m_position.x <= point.x && point.x < m_position.x + m_size.cx && m_position.y <= point.y &&
           point.y < m_position.y + m_size.cy;
}

// The old state and value must be saved before the flip, since Cancel restores from them. A toggle
// shows a pushed state chosen by its old value: off goes to 2, on goes to 3. Other kinds go
// straight to the new value's 0 or 1.
void CBcPixmapButton::Press()
{
    m_previousState = m_state;
    m_pressed = true;
    m_previousOn = m_on;
    m_on = !m_on;
    if (m_kind == kKindToggle)
        m_state = m_previousOn ? 3 : 2;
    else
        m_state = m_on ? 1 : 0;
}

// Keeps the value Press flipped and leaves the pushed state: a toggle that was off goes 0, 2, then
// 1. Without a press pending it does nothing.
void CBcPixmapButton::Release()
{
    if (!m_pressed) return;
    m_state = m_previousState = m_on ? 1 : 0;
    m_pressed = false;
}

// Only a toggle goes back to its value before the press; other kinds keep the flipped one.
void CBcPixmapButton::Cancel()
{
    if (!m_pressed) return;
    if (m_kind == kKindToggle) {
        m_state = m_previousState;
        m_on = m_previousOn;
    }
    m_pressed = false;
}

// m_column must be set beforehand, as it picks the image measured. A null manager or a missing
// image leaves the old size in place.
void CBcPixmapButton::SetButtonManager(BcPixmapButtonManager* manager)
{
    m_manager = manager;
    if (!manager) return;
    if (const XpPixmapBase* image = manager->GetPixmap(0, m_column))
        m_size = XpSizeTemplate<long>(image->GetWidth(), image->GetHeight());
}

namespace {

struct Column {
    int32_t column;
    const char* names[BcPixmapButtonManager::kRows];
};

const Column kRatingColumns[] = {
    {0, {"RateDotSmall", "RateStar", "RateStar", "RateStar", "RateStar", "RateStar"}},
};

const Column kLabelColumns[] = {
    {1, {"ColorLabel_Red_Off", "ColorLabel_Red_On", "ColorLabel_Red_On", "ColorLabel_Red_On", "ColorLabel_Red_On",
         "ColorLabel_Red_On"}},
    {2, {"ColorLabel_Yellow_Off", "ColorLabel_Yellow_On", "ColorLabel_Yellow_On", "ColorLabel_Yellow_On",
         "ColorLabel_Yellow_On", "ColorLabel_Yellow_On"}},
    {3, {"ColorLabel_Green_Off", "ColorLabel_Green_On", "ColorLabel_Green_On", "ColorLabel_Green_On",
         "ColorLabel_Green_On", "ColorLabel_Green_On"}},
    {4, {"ColorLabel_Blue_Off", "ColorLabel_Blue_On", "ColorLabel_Blue_On", "ColorLabel_Blue_On",
         "ColorLabel_Blue_On", "ColorLabel_Blue_On"}},
};

// The blue button shows its pressed-off image in both pressed states, and
// the RAW button has its two pressed images the other way round.
const Column kFilterColumns[] = {
    {1, {"ButtonLabelRed_Off_Normal", "ButtonLabelRed_On_Normal", "ButtonLabelRed_Off_Push",
         "ButtonLabelRed_On_Push", "ButtonLabelRed_On_Normal", "ButtonLabelRed_On_Normal"}},
    {2, {"ButtonLabelYellow_Off_Normal", "ButtonLabelYellow_On_Normal", "ButtonLabelYellow_Off_Push",
         "ButtonLabelYellow_On_Push", "ButtonLabelYellow_On_Normal", "ButtonLabelYellow_On_Normal"}},
    {3, {"ButtonLabelGreen_Off_Normal", "ButtonLabelGreen_On_Normal", "ButtonLabelGreen_Off_Push",
         "ButtonLabelGreen_On_Push", "ButtonLabelGreen_On_Normal", "ButtonLabelGreen_On_Normal"}},
    {4, {"ButtonLabelBlue_Off_Normal", "ButtonLabelBlue_On_Normal", "ButtonLabelBlue_Off_Push",
         "ButtonLabelBlue_Off_Push", "ButtonLabelBlue_On_Normal", "ButtonLabelBlue_On_Normal"}},
    {5, {"ButtonRAW_Off_Normal", "ButtonRAW_On_Normal", "ButtonRAW_On_Push", "ButtonRAW_Off_Push",
         "ButtonRAW_On_Normal", "ButtonRAW_On_Normal"}},
};

// The unsigned casts let one comparison cover both bounds: -1 becomes 4294967295 and fails.
bool InTable(int32_t row, int32_t column)
{
    return static_cast<uint32_t>(row) < static_cast<uint32_t>(BcPixmapButtonManager::kRows) &&
           static_cast<uint32_t>(column) < static_cast<uint32_t>(BcPixmapButtonManager::kColumns);
}

}  // namespace

BcPixmapButtonManager::BcPixmapButtonManager(int32_t mode) : m_mode(mode)
{
    // Takes the array by reference to keep its length, which differs between the tables, for the
    // range loop.
    auto load = [this](const auto& columns) {
        for (const Column& c : columns) SetButtonImages(c.names, c.column);
    };
    switch (mode) {
    case kModeRating: load(kRatingColumns); break;
    case kModeLabel: load(kLabelColumns); break;
    case kModeFilter: load(kFilterColumns); break;
    default: break;
    }
}

BcPixmapButtonManager::~BcPixmapButtonManager()
{
    for (auto& row : m_pixmaps)
        for (XpPixmapBase* pixmap : row) delete pixmap;
}

// Replaces a whole column, so pointers obtained earlier from GetPixmap for it become invalid. Each
// cell must be null or own its pixmap on entry. Repeated names are loaded once per row because the
// destructor deletes every cell separately.
void BcPixmapButtonManager::SetButtonImages(const char* const names[kRows], int32_t column)
{
    if (!InTable(0, column)) return;
    for (int32_t row = 0; row < kRows; ++row) {
        m_names[row][column] = names[row];
        delete m_pixmaps[row][column];
        m_pixmaps[row][column] = XpLoadNamedImagePixmap(names[row]);
    }
}

// The manager keeps ownership: callers must not delete the result or use it after the manager is
// gone.
XpPixmapBase* BcPixmapButtonManager::GetPixmap(int32_t row, int32_t column) const
{
    return InTable(row, column) ? m_pixmaps[row][column] : nullptr;
}

XpStringT<char> BcPixmapButtonManager::GetImageName(int32_t row, int32_t column) const
{
    return InTable(row, column) ? m_names[row][column] : XpStringT<char>();
}
