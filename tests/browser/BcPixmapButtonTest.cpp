/*
 * Tests a clickable picture button and the manager that hands it images. The button keeps two
 * things apart, an on value and a numeric state, and the first tests follow how a press, release
 * or cancel moves both. The manager looks images up by row and column: the row is the button's
 * state, and the column is the number given as the button's second constructor argument. The last
 * test joins the two, as a button that is given a manager takes its size from that table.
 */
#include "browser/buttons/BcPixmapButton.h"

#include <gtest/gtest.h>

namespace {

TEST(BcPixmapButtonTest, HitTestIncludesTheTopLeftEdgesOnly)
{
    CBcPixmapButton button(CBcPixmapButton::kKindLabel, 1);
    button.SetPosition(XpPointTemplate<long>(10, 20));
    button.SetSize(XpSizeTemplate<long>(12, 8));
    EXPECT_TRUE(button.HitTest({10, 20}));
    // The last point inside: 21 is 10 + 12 - 1 and 27 is 20 + 8 - 1. The right and bottom edges
    // stay outside, so two buttons that touch share no point.
    EXPECT_TRUE(button.HitTest({21, 27}));
    EXPECT_FALSE(button.HitTest({22, 20}));  // left + width
    EXPECT_FALSE(button.HitTest({10, 28}));  // top + height
    EXPECT_FALSE(button.HitTest({9, 20}));
    EXPECT_EQ(button.GetRect(), XpRectTemplate<long>(10, 20, 22, 28));
}

TEST(BcPixmapButtonTest, PressReleaseAndCancelByKind)
{
    struct Case {
        const char* name;
        int32_t kind;
        bool onBefore;
        bool cancel;  // else release
        int32_t stateWhilePressed;
        int32_t stateAfter;
        bool onAfter;
    };
    // While pressed, a toggle's state is its on value plus 2, so off gives 2 and on gives 3;
    // release flips the value and cancel goes back to the old one. The other two kinds flip at the
    // press: the label box goes from 0 to 1 at once, and cancelling leaves it on.
    const Case cases[] = {
        // A toggle shows its pushed image and commits only on release inside.
        {"toggle off, released", CBcPixmapButton::kKindToggle, false, false, 2, 1, true},
        {"toggle on, released", CBcPixmapButton::kKindToggle, true, false, 3, 0, false},
        {"toggle off, cancelled", CBcPixmapButton::kKindToggle, false, true, 2, 0, false},
        {"toggle on, cancelled", CBcPixmapButton::kKindToggle, true, true, 3, 1, true},
        // Stars and label boxes take their value at the press.
        {"label box off, cancelled", CBcPixmapButton::kKindLabel, false, true, 1, 1, true},
        {"star on, released", CBcPixmapButton::kKindRating, true, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        CBcPixmapButton button(c.kind, 1);
        button.SetOn(c.onBefore);
        // SetOn and SetState are separate calls; they are brought into agreement here so that each
        // case starts from a button at rest.
        button.SetState(c.onBefore ? 1 : 0);
        button.Press();
        EXPECT_TRUE(button.IsPressed()) << c.name;
        EXPECT_EQ(button.GetState(), c.stateWhilePressed) << c.name;
        if (c.cancel)
            button.Cancel();
        else
            button.Release();
        EXPECT_FALSE(button.IsPressed()) << c.name;
        EXPECT_EQ(button.GetState(), c.stateAfter) << c.name;
        EXPECT_EQ(button.IsOn(), c.onAfter) << c.name;
    }
    // Without a press, release and cancel change nothing.
    CBcPixmapButton idle(CBcPixmapButton::kKindToggle, 1);
    idle.SetState(1);
    idle.Release();
    idle.Cancel();
    EXPECT_EQ(idle.GetState(), 1);
}

TEST(BcPixmapButtonTest, ManagersLoadTheirModesImages)
{
    const BcPixmapButtonManager rating(BcPixmapButtonManager::kModeRating);
    EXPECT_EQ(rating.GetImageName(0, 0), "RateDotSmall");
    EXPECT_EQ(rating.GetImageName(5, 0), "RateStar");
    ASSERT_NE(rating.GetPixmap(0, 0), nullptr);
    EXPECT_NE(rating.GetPixmap(1, 0), nullptr);
    EXPECT_EQ(rating.GetPixmap(0, 1), nullptr);  // an unused column

    const BcPixmapButtonManager labels(BcPixmapButtonManager::kModeLabel);
    EXPECT_EQ(labels.GetImageName(0, 1), "ColorLabel_Red_Off");
    EXPECT_EQ(labels.GetImageName(3, 4), "ColorLabel_Blue_On");
    for (int32_t column = 1; column <= 4; ++column)
        for (int32_t row = 0; row < 6; ++row) EXPECT_NE(labels.GetPixmap(row, column), nullptr) << row << column;

    // The blue toggle shows its pushed-off image in both pushed states; the
    // RAW toggle has its pushed images the other way round.
    const BcPixmapButtonManager filter(BcPixmapButtonManager::kModeFilter);
    // Rows 2 and 3 are the states of a toggle pushed while off and while on. The red toggle in
    // column 1 is the plain case, with its On_Push image in row 3.
    EXPECT_EQ(filter.GetImageName(3, 1), "ButtonLabelRed_On_Push");
    EXPECT_EQ(filter.GetImageName(3, 4), "ButtonLabelBlue_Off_Push");
    EXPECT_EQ(filter.GetImageName(2, 5), "ButtonRAW_On_Push");
    EXPECT_EQ(filter.GetImageName(3, 5), "ButtonRAW_Off_Push");
    EXPECT_NE(filter.GetPixmap(4, 5), nullptr);

    // Modes without images still answer: each cell of the 6 by 6 table gives a null pixmap and an
    // empty name, so a caller has to test the pixmap before using it.
    for (int32_t mode : {1, 3, 7}) {
        const BcPixmapButtonManager none(mode);
        for (int32_t row = 0; row < 6; ++row)
            for (int32_t column = 0; column < 6; ++column) {
                EXPECT_EQ(none.GetPixmap(row, column), nullptr);
                EXPECT_TRUE(none.GetImageName(row, column).IsEmpty());
            }
    }
    // The first indexes outside the table, -1 and 6, give null as an empty cell does.
    EXPECT_EQ(rating.GetPixmap(6, 0), nullptr);
    EXPECT_EQ(rating.GetPixmap(-1, 0), nullptr);
    EXPECT_EQ(labels.GetPixmap(0, 6), nullptr);
}

TEST(BcPixmapButtonTest, ButtonTakesItsSizeFromRowZeroOfItsColumn)
{
    const BcPixmapButtonManager labels(BcPixmapButtonManager::kModeLabel);
    const XpPixmapBase* image = labels.GetPixmap(0, 2);
    ASSERT_NE(image, nullptr);
    CBcPixmapButton box(CBcPixmapButton::kKindLabel, 2);
    // SetButtonManager takes a non-const pointer, hence the cast. The size changes during this
    // call, so the manager has to be set before the size is read.
    box.SetButtonManager(const_cast<BcPixmapButtonManager*>(&labels));
    EXPECT_EQ(box.GetSize(), XpSizeTemplate<long>(image->GetWidth(), image->GetHeight()));
    EXPECT_LE(box.GetSize().cx, 15);  // boxes stand 15 apart

    // A column without an image keeps the size it had.
    CBcPixmapButton odd(CBcPixmapButton::kKindLabel, 5);
    odd.SetSize(XpSizeTemplate<long>(3, 4));
    odd.SetButtonManager(const_cast<BcPixmapButtonManager*>(&labels));
    EXPECT_EQ(odd.GetSize(), XpSizeTemplate<long>(3, 4));
    // The manager is kept even though it had no image to size the button by.
    EXPECT_EQ(odd.GetButtonManager(), &labels);
}

}  // namespace
