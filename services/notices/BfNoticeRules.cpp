/*
 * Computes what the notice windows show from plain numbers and keeps no state outside the button
 * objects. A button moves between picture indexes through two lookup tables, one for presses and
 * one for releases, while the layout, badge and prompt rules are pure functions of their
 * arguments.
 */
#include "services/notices/BfNoticeRules.h"

#include <cmath>

BfAnnounceButtonStates::BfAnnounceButtonStates(std::vector<std::string> pictures, std::map<int, int> pressed,
                                               std::map<int, std::pair<int, int>> released)
    : m_pictures(std::move(pictures)), m_pressed(std::move(pressed)), m_released(std::move(released))
{
}

// From 0 a press shows 1; releasing inside gives 2, outside returns to 0. From 2 the same path
// runs through 3 back to 0.
BfAnnounceButtonStates BfAnnounceButtonStates::ReadButton()
{
    return BfAnnounceButtonStates(
        {"info_unread_normal", "info_unread_pressed", "info_read_normal", "info_read_pressed"}, {{0, 1}, {2, 3}},
        {{1, {0, 2}}, {3, {2, 0}}});
}

BfAnnounceButtonStates BfAnnounceButtonStates::DeleteButton()
{
    return BfAnnounceButtonStates(
        {"info_delete_normal", "info_delete_pressed", "info_read_normal", "info_read_pressed"}, {{0, 1}},
        {{1, {0, 0}}});
}

void BfAnnounceButtonStates::Press()
{
    const auto found = m_pressed.find(m_current);
    if (found != m_pressed.end()) m_current = found->second;
}

// Resting pictures have no entry in the table, so a release without a press before it changes
// nothing.
void BfAnnounceButtonStates::Release(bool inside)
{
    const auto found = m_released.find(m_current);
    if (found != m_released.end()) m_current = inside ? found->second.second : found->second.first;
}

const std::string& BfAnnounceButtonStates::CurrentPicture() const
{
    static const std::string none;
    // Show accepts any index, so the range is checked here; the static empty string keeps the
    // returned reference valid.
    return m_current >= 0 && m_current < static_cast<int>(m_pictures.size()) ? m_pictures[m_current] : none;
}

// Texts stack downwards from the top edge: with h 200, title 30 and description 50, the date sits
// at y 150, the title at 120 and the description at 70, clear of the buttons, which end at 37.
BfAnnounceRowLayout BfAnnounceRowLayout::For(double w, double h, double titleHeight, double descriptionHeight)
{
    BfAnnounceRowLayout layout;
    layout.date = {104, h - 50, w - 50, 30};
    layout.title = {104, h - 50 - titleHeight, w - 144, titleHeight};
    layout.description = {104, h - 50 - titleHeight - descriptionHeight, w - 144, descriptionHeight};
    layout.details = {104, 12, 200, 25};
    layout.read = {w - 90, 12, 25, 25};
    layout.remove = {w - 55, 12, 25, 25};
    layout.image = {20, h - 84, 64, 64};
    return layout;
}

BfAnnounceBadge BfAnnounceBadge::For(int32_t unread, int32_t undeleted)
{
    BfAnnounceBadge badge;
    badge.buttonEnabled = true;
    badge.badgeEnabled = true;
    if (unread >= 10) {
        badge.text = "9+";
    } else if (unread >= 1) {
        badge.text = std::to_string(unread);
    } else {
        // With everything read the button stays enabled as long as a notice is undeleted; only the
        // badge goes.
        if (undeleted <= 0) badge.buttonEnabled = false;
        badge.text = "0";
        badge.badgeEnabled = false;
    }
    return badge;
}

BfEnqueteFit BfEnqueteFit::For(double messageWidth, double messageHeight, double fieldWidth, double fieldHeight)
{
    BfEnqueteFit fit{fieldHeight, 0};
    if (messageWidth <= 0 || messageHeight <= 0 || fieldWidth <= 0) return fit;
    const double widthRatio = messageWidth / fieldWidth;
    if (widthRatio > fieldHeight / messageHeight) {
        // A message 900 by 17 in a field 400 by 20 has ratio 2.25, above 20 / 17, so it gets 3
        // lines: height 51, growth 31. The condition above keeps the growth positive.
        fit.fieldHeight = messageHeight * std::ceil(widthRatio);
        fit.windowGrowth = fit.fieldHeight - fieldHeight;
    }
    return fit;
}
