/*
 * Builds the information view's label and value rows from an image file's tags. The constructor
 * installs the object as the row source, and the view then calls it through that interface.
 * ReadTagManager picks an image reader by file type to get the tags, and AppendRows has the
 * strings facade turn such tags into text lines. No state is kept between calls.
 */
#include "document/view/BfInformationRowSourceAdapter.h"

#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "imageio/io/XpImageIoQMF_RAW.h"
#include "imageio/io/XpImageIoTiff.h"
#include "imageio/strings/XpTiffTagStringsFacade.h"

BfInformationRowSourceAdapter::BfInformationRowSourceAdapter() {
    BfSetInformationRowSource(this);
}

BfInformationRowSourceAdapter::~BfInformationRowSourceAdapter() {
    if (BfGetInformationRowSource() == this) BfSetInformationRowSource(nullptr);
}

void BfInformationRowSourceAdapter::AppendRows(const XpStringT<char>& path,
                                               const XpSharedPtr<XpTiffTagManager>& tags,
                                               bool wideGamut,
                                               std::vector<BfInformationRow>* rows) {
    if (!rows) return;
    XpStringsManagerList strings;
    const XpStringsManager* lensTable = nullptr;
    // Without a created application the string list stays empty and the lens table null; the
    // facade is still asked for its lines.
    if (BfIsApplicationCreated()) {
        strings.Add(BfGetApplication()->GetStringsManager());
        lensTable = BfGetApplication()->GetLensTable();
    }
    XpTiffTagStringsFacade facade(path, &tags, &strings, lensTable, wideGamut ? 1 : 0);
    XpTiffTagStringsFacade::PanelList lines;
    facade.GetPanelList(&lines);
    // Rows go in at the back in the facade's order, and what the vector already holds stays.
    for (const XpTiffTagStringsFacade::TagDataPair& line : lines)
        rows->push_back(BfInformationRow{line.label, line.value});
}

bool BfInformationRowSourceAdapter::HasEmbeddedProfileNamed(const XpStringT<char>& path,
                                                            const XpStringT<char>& description) {
    return XpImageHasIccProfile(path, description);
}

bool BfInformationRowSourceAdapter::GetCurrentItemPath(XpStringT<char>* path) {
    (void)path;
    return false;
}

XpSharedPtr<XpTiffTagManager> BfInformationRowSourceAdapter::ReadTagManager(
    const XpStringT<char>& path) {
    // The file type picks the reader, and each reader is a temporary that lives for this one call.
    // A type other than raw, JPEG or TIFF gives an empty pointer.
    switch (BfDocumentManager::GetFileType(path)) {
        case kBfDocumentTypeRaw:
            return XpImageIoQMF_RAW().GetTagManager(path);
        case kBfDocumentTypeJpeg:
            return XpImageIoJpeg().GetTagManager(path);
        case kBfDocumentTypeTiff:
            return XpImageIoTiff().GetTagManager(path);
        default:
            return {};
    }
}
