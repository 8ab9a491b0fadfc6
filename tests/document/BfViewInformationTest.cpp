/*
 * Checks how the information list is filled, emptied and formatted. A notification makes the view
 * fetch rows through the registered row source, and the date rows are then rewritten for the
 * locale. In mode 3 the rows belong to the current document, in mode 1 to the current item, so a
 * test sets the mode before it makes its view. FakeRowSource stands in for the file reader and
 * records what it was asked, and its build counter tells a rebuilt list from one that was only
 * emptied.
 */
#include "document/view/BfViewInformation.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "framework/app/BfApplication.h"
#include "framework/strings/BfMessages.h"
#include "imageio/tags/XpTiffTagManager.h"
#include "tests/document/ViewControlTestSupport.h"
#include "tests/document/ViewTestSupport.h"
#include "tests/support/FrameworkFakes.h"

namespace {

using tavrin::fixture::Internal;
using tavrin::fixture::RecordingObserver;
using tavrin::fixture::RecordingPlug;
using tavrin::fixture::RecordingViewControl;
using tavrin::fixture::ViewDocument;

// Date rows are recognised by these labels, so the tests take them from the string table instead
// of spelling them out.
XpStringT<char> Taken() {
    return BfGetString("InformationPanel/2");
}
XpStringT<char> Modified() {
    return BfGetString("InformationPanel/3");
}

// Keeps only the values, in row order; labels are not compared.
std::vector<std::string> Values(const std::vector<BfInformationRow>& rows) {
    std::vector<std::string> out;
    for (const BfInformationRow& row : rows) out.emplace_back(row.value.GetBuffer());
    return out;
}

// Hands out two plain rows and a date row, and says whether the file is wide-gamut.
class FakeRowSource final : public IBfInformationRowSource {
public:
    // Registers itself for as long as it lives and leaves a null source behind, so only one may
    // exist at a time.
    FakeRowSource() { BfSetInformationRowSource(this); }
    ~FakeRowSource() override { BfSetInformationRowSource(nullptr); }

    // Appends without clearing, so an emptied list is the view's own doing. The date is given in
    // its raw form, which lets the tests see that the view localizes it.
    void AppendRows(const XpStringT<char>& path, const XpSharedPtr<XpTiffTagManager>&, bool wide,
                    std::vector<BfInformationRow>* rows) override {
        ++builds;
        lastPath = path.GetBuffer();
        lastWide = wide;
        rows->push_back({BfGetString("InformationPanel/0"), path});
        rows->push_back({Taken(), "2015:06:30 14:05:09"});
    }
    bool HasEmbeddedProfileNamed(const XpStringT<char>& path,
                                 const XpStringT<char>& description) override {
        askedDescription = description.GetBuffer();
        return std::string(path.GetBuffer()) == wideGamutPath;
    }
    // Returns false and leaves the path untouched while no item is set.
    bool GetCurrentItemPath(XpStringT<char>* path) override {
        if (itemPath.empty()) return false;
        *path = itemPath.c_str();
        return true;
    }
    // A null manager stands for a file that cannot be read; the path plays no part.
    XpSharedPtr<XpTiffTagManager> ReadTagManager(const XpStringT<char>&) override {
        return readable ? XpSharedPtr<XpTiffTagManager>(new XpTiffTagManager)
                        : XpSharedPtr<XpTiffTagManager>();
    }

    // Counts the calls to AppendRows, not the rows.
    int builds = 0;
    std::string lastPath;
    bool lastWide = false;
    std::string askedDescription;
    std::string wideGamutPath;
    std::string itemPath;
    bool readable = true;
};

class ViewInformationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected date texts hold only for the C locale, and the setting is process-wide.
        setlocale(LC_ALL, "C");
        BfCreateApplication(nullptr);
    }
    void TearDown() override { BfDestroyApplication(); }

    // Switches the application's mode and waits until the switch was delivered,
    // so that views made afterwards never see it.
    void SetMode(int32_t mode) {
        // The observer is registered before the switch so that it cannot miss the notification,
        // and is removed again before this local is destroyed.
        RecordingObserver observer;
        BfGetNotificationManager()->AddObserver(&observer, bfNotificationTypeLightbox);
        BfChangeViewMode(mode);
        observer.WaitForCode(bfNotificationViewModeChanged);
        BfGetNotificationManager()->RemoveObserverFromAll(&observer);
    }

    RecordingViewControl control;
    // As a fixture member it is constructed before SetUp and destroyed after TearDown, so it
    // registers and unregisters itself while no application exists.
    FakeRowSource source;
};

// The label decides, not the value: the Model row holds a valid date and stays as it is. A date
// that cannot be parsed becomes empty text and still uses up one of the two rewrites, so the last
// row keeps its raw form.
TEST_F(ViewInformationTest, DateRowsShowTheLocalesDateAndTime) {
    std::vector<BfInformationRow> rows = {
        {"File name", "a.jpg"},
        {Taken(), "2015:06:30 14:05:09"},
        {"Model", "2015:06:30 14:05:09"},
        {Modified(), "not a date"},
        // Only the first two date rows are rewritten.
        {Taken(), "2016:01:02 03:04:05"},
    };
    BfViewInformation::LocalizeDateRows(&rows);
    // The C locale's date is month/day/year; the time drops its seconds.
    const std::vector<std::string> expected = {"a.jpg", "06/30/2015 14:05", "2015:06:30 14:05:09",
                                               "", "2016:01:02 03:04:05"};
    EXPECT_EQ(Values(rows), expected);
    EXPECT_STRNE(Taken().GetBuffer(), "InformationPanel/2");  // the label comes from the table
}

TEST_F(ViewInformationTest, EditWindowRowsComeFromTheCurrentDocument) {
    SetMode(3);
    ViewDocument doc("/photos/wide.jpg");
    ViewDocument other("/photos/b.jpg");
    source.wideGamutPath = "/photos/wide.jpg";
    BfViewInformation view;
    RecordingPlug plug(&view);
    // Making a document current does not fill the list yet; that takes the read notification
    // below.
    control.SetCurrent(doc.document);

    // A read of a document that is not the current one is ignored.
    view.OnNotification(Internal(other.Object(), 20001));
    EXPECT_EQ(source.builds, 0);

    const auto read = Internal(doc.Object(), 20001);
    view.OnNotification(read);
    // The view uses the notification but leaves it unhandled.
    EXPECT_FALSE(read->IsHandled());
    EXPECT_EQ(source.builds, 1);
    EXPECT_EQ(source.lastPath, "/photos/wide.jpg");
    EXPECT_TRUE(source.lastWide);
    EXPECT_EQ(source.askedDescription, "Wide Gamut RGB");
    EXPECT_EQ(Values(view.GetTagDataPairs()),
              (std::vector<std::string>{"/photos/wide.jpg", "06/30/2015 14:05"}));
    // Only a lower bound, so the view may redraw more than once per read.
    EXPECT_GE(plug.Updates(), 1);
    EXPECT_TRUE(plug.Codes().empty());  // nothing is forwarded

    // Neither a rotation nor an unknown code rebuilds; 22003 empties without building.
    view.OnNotification(Internal(doc.Object(), 20003));
    view.OnNotification(Internal(doc.Object(), 20005));
    EXPECT_EQ(source.builds, 1);
    EXPECT_EQ(view.GetTagDataPairs().size(), 2u);
    view.OnNotification(XpSharedPtr<BfNotification>(
        new BfLightboxNotification({}, bfNotificationCurrentItemChanged, {}, false, true)));
    EXPECT_TRUE(view.GetTagDataPairs().empty());
    EXPECT_EQ(source.builds, 1);

    // Changes of its document rebuild; a document no longer valid leaves the list empty.
    view.OnNotification(Internal(doc.Object(), 20002));
    EXPECT_EQ(source.builds, 2);
    // The old rows go even though no new ones are built, so values of a document that is no longer
    // valid do not linger.
    doc.document->SetValid(false);
    view.OnNotification(Internal(doc.Object(), 20002));
    EXPECT_EQ(source.builds, 2);
    EXPECT_TRUE(view.GetTagDataPairs().empty());

    // Closing detaches.
    view.OnNotification(Internal(doc.Object(), 20004));
    EXPECT_FALSE(view.GetDocumentObject());
}

// Rows need both a current item and a readable file. The steps supply these one after the other,
// and the list stays empty until both are there.
TEST_F(ViewInformationTest, BrowserRowsComeFromTheCurrentItem) {
    SetMode(1);
    BfViewInformation view;
    const auto refresh = [&] {
        view.OnNotification(XpSharedPtr<BfNotification>(new BfThumbnailNotification(
            {}, bfNotificationCurrentItemInformation, {}, false, true)));
    };
    refresh();  // no current item
    EXPECT_TRUE(view.GetTagDataPairs().empty());

    source.itemPath = "/photos/c.tif";
    source.readable = false;  // no reader for the file
    refresh();
    EXPECT_TRUE(view.GetTagDataPairs().empty());

    source.readable = true;
    refresh();
    EXPECT_EQ(source.lastPath, "/photos/c.tif");
    // Still the initial value or a false passed in; either way the item was not reported as
    // wide-gamut.
    EXPECT_FALSE(source.lastWide);
    EXPECT_EQ(Values(view.GetTagDataPairs()),
              (std::vector<std::string>{"/photos/c.tif", "06/30/2015 14:05"}));
}

}  // namespace
