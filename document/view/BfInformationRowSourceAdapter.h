#pragma once
// The information view's rows from the image layer's information texts, with
// the application's string table and lens table. The thumbnail browser tells
// no current item yet, so without a current document the list stays empty.

#include "document/view/BfViewInformation.h"

class BfInformationRowSourceAdapter final : public IBfInformationRowSource {
public:
    // Installs itself as the row source; removes itself again when it is
    // still the installed one.
    BfInformationRowSourceAdapter();
    ~BfInformationRowSourceAdapter() override;
    BfInformationRowSourceAdapter(const BfInformationRowSourceAdapter&) = delete;
    BfInformationRowSourceAdapter& operator=(const BfInformationRowSourceAdapter&) = delete;

    void AppendRows(const XpStringT<char>& path, const XpSharedPtr<XpTiffTagManager>& tags,
                    bool wideGamut, std::vector<BfInformationRow>* rows) override;
    bool HasEmbeddedProfileNamed(const XpStringT<char>& path,
                                 const XpStringT<char>& description) override;
    bool GetCurrentItemPath(XpStringT<char>* path) override;
    XpSharedPtr<XpTiffTagManager> ReadTagManager(const XpStringT<char>& path) override;
};
