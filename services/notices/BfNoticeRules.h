#pragma once
// The numbers of the notice windows, free of any toolkit: the picture states
// of a notice row's buttons, where a row places its parts, how the list
// stacks its rows and fits the window to them, what the toolbar's notice
// badge shows and when its item is enabled, and how the questionnaire
// prompt grows to fit its message. Rectangles are measured from the
// bottom-left corner (y up), as the layouts are written.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct BfNoticeRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const BfNoticeRect& other) const = default;
};

// A notice row's picture button: which picture shows at rest, while pressed
// and after a release inside or outside the button.
class BfAnnounceButtonStates {
public:
    // Pictures by index; for a picture shown at rest the picture to show while
    // pressed; for a pressed picture the pair (released outside, inside).
    BfAnnounceButtonStates(std::vector<std::string> pictures, std::map<int, int> pressed,
                           std::map<int, std::pair<int, int>> released);
    // "READ": unread 0 <-> read 2 at each complete click.
    static BfAnnounceButtonStates ReadButton();
    // "DELETE": back to its rest picture.
    static BfAnnounceButtonStates DeleteButton();

    void Press();
    void Release(bool inside);
    // Shows a picture directly (the row's read state).
    void Show(int index) { m_current = index; }
    int CurrentIndex() const { return m_current; }
    const std::string& CurrentPicture() const;

private:
    std::vector<std::string> m_pictures;
    std::map<int, int> m_pressed;
    std::map<int, std::pair<int, int>> m_released;
    int m_current = 0;
};

// Where a notice row of width W and height H places its parts, given the
// title's and the description's heights.
struct BfAnnounceRowLayout {
    BfNoticeRect date, title, description, details, read, remove, image;
    static BfAnnounceRowLayout For(double width, double height, double titleHeight, double descriptionHeight);
};

// How the list stacks its rows: a row's height from its two measured texts
// (each plus 10) and the window's fit to them.
struct BfAnnounceListLayout {
    static double TitleHeight(double measuredTitle) { return measuredTitle + 10; }
    static double DescriptionHeight(double measuredDescription) { return measuredDescription + 10; }
    static double RowHeight(double titleHeight, double descriptionHeight)
    {
        return titleHeight + descriptionHeight + 120;
    }
    // The text width rows are measured at, in a list of width W.
    static double TextWidth(double listWidth) { return listWidth - 125; }
    // The window's height for rows adding up to `rowsHeight`: 20 more than
    // they need when they need less than the window has, else unchanged.
    static double FitWindowHeight(double rowsHeight, double windowHeight)
    {
        return rowsHeight < windowHeight ? rowsHeight + 20 : windowHeight;
    }
};

// The toolbar's notice badge for u unread of d undeleted notices.
struct BfAnnounceBadge {
    std::string text;        // "1" to "9", "9+", or "0" (no picture)
    bool badgeEnabled = false;
    bool buttonEnabled = false;
    static BfAnnounceBadge For(int32_t unread, int32_t undeleted);
    // The toolbar item's validation from the notice window's counts (both -1
    // before the notice service delivered): enabled with the counts while a
    // notice is undeleted, else disabled showing 0 and 0.
    static bool ItemEnabled(int32_t undeleted) { return undeleted > 0; }
    static BfAnnounceBadge ForCounts(int32_t unread, int32_t undeleted)
    {
        return ItemEnabled(undeleted) ? For(unread, undeleted) : For(0, 0);
    }
    // A press on the badge changes its colour only while it shows a count.
    bool TakesPress() const { return badgeEnabled && text != "0"; }
};

// The questionnaire prompt's message field: when the message is wider than
// the field in a greater ratio than the field is higher than the message,
// the field takes as many message lines as that width ratio rounded up, and
// the window grows by the same amount.
struct BfEnqueteFit {
    double fieldHeight = 0;
    double windowGrowth = 0;
    static BfEnqueteFit For(double messageWidth, double messageHeight, double fieldWidth, double fieldHeight);
};
