#pragma once
// The framework view behind the information palette's two-column table: the
// (label, value) rows of the image the user is looking at - the document's
// image in the edit window, the thumbnail browser's current item in the
// browser and lightbox modes. It rebuilds the rows when a notification says
// that this image or the mode changed, and rewrites the two date rows in the
// user's locale.
//
// The rows themselves come from the image layer's information texts through
// a row source that the application installs (IBfInformationRowSource);
// without one the list stays empty.
//
// Notifications arrive on delivery threads; rebuilds run there under the
// view's lock and the palette reads a copy taken under the same lock, so it
// never sees a list half rebuilt.

#include <cstdint>
#include <vector>

#include "framework/app/BfView.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpLock.h"

class XpTiffTagManager;

// One row of the table.
struct BfInformationRow {
    XpStringT<char> label;
    XpStringT<char> value;
};

// Where the rows come from: the information texts of the image layer and
// the thumbnail browser's current item.
class IBfInformationRowSource {
public:
    virtual ~IBfInformationRowSource() = default;
    // Appends the information-panel rows of the file (labels are the texts of
    // "InformationPanel/0" onward). tags may be empty.
    virtual void AppendRows(const XpStringT<char>& path, const XpSharedPtr<XpTiffTagManager>& tags,
                            bool wideGamut, std::vector<BfInformationRow>* rows) = 0;
    // Whether the file carries an embedded ICC profile whose description
    // equals the text, ignoring case.
    virtual bool HasEmbeddedProfileNamed(const XpStringT<char>& path,
                                         const XpStringT<char>& description) = 0;
    // The path of the thumbnail browser's current item while it is alive;
    // false without a browser, items or current item.
    virtual bool GetCurrentItemPath(XpStringT<char>* path) = 0;
    // The structure of a file by path (through the image reader for its
    // type); empty when no reader fits.
    virtual XpSharedPtr<XpTiffTagManager> ReadTagManager(const XpStringT<char>& path) = 0;
};

// Installs the row source (null removes it); it must outlive the views.
void BfSetInformationRowSource(IBfInformationRowSource* source);
IBfInformationRowSource* BfGetInformationRowSource();

class BfViewInformation : public BfView {
public:
    // The layout of the date rows' values.
    static constexpr const char* kExifDateFormat = "%04d:%02d:%02d %02d:%02d:%02d";

    // Registers itself for notification types 0, 1, 6 and 7.
    BfViewInformation();
    ~BfViewInformation() override;

    void OnNotification(XpSharedPtr<BfNotification> notification) override;

    // Unplugs, then releases the view through the notification manager (now,
    // or after the deliveries that are running), so a delivery on another
    // thread never calls a deleted view. Made with new; unusable afterwards.
    void DetachAndRelease();

    // A copy of the rows.
    std::vector<BfInformationRow> GetTagDataPairs() const;

    // Rewrites the first two rows labelled with the texts of
    // "InformationPanel/2" or "InformationPanel/3" into the locale's date and
    // time; a value that does not read as a date becomes empty.
    static void LocalizeDateRows(std::vector<BfInformationRow>* rows);

private:
    void rebuild();
    void clear();

    mutable XpCriticalSection m_lock;  // guards the rows; held through every rebuild
    std::vector<BfInformationRow> m_rows;
};
