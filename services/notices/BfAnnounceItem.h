#pragma once
// One notice of the maker's notice service, and the dictionaries the notice
// and questionnaire documents are read through.
//
// A notice document is an XML property list: "XMLFileType" must be
// "AnnounceXML"; "AnnounceItem" is an array of dictionaries with "GUID",
// "Date" (digits yyyyMMddHHmmss, or a prefix of them), "Category",
// "Title", "Description", "ContentURL", "ImageURL" (strings) and "Forcibly"
// (a boolean).

#include <cstdint>

#include "platform/data/XpDateTime.h"
#include "platform/data/XpIniElement.h"
#include "platform/strings/XpString.h"

// The registry-style key whose value named by a notice's GUID holds its
// state word (bit 0 read, bit 7 deleted).
inline constexpr const char* kBfAnnounceStateKey = "Software\\Vexo Corporation\\Tavrin\\Common\\Announce";

class BfAnnounceItem {
public:
    BfAnnounceItem(const XpStringT<char>& guid, const XpDateTime& date, int32_t category, const XpStringT<char>& title,
                   const XpStringT<char>& description, const XpStringT<char>& contentURL,
                   const XpStringT<char>& imageURL, bool forcibly);

    // Reads the state word once (read-only); a missing key leaves both flags false.
    void LoadState();

    XpStringT<char> GetGUID() const { return m_guid; }
    XpDateTime GetDate() const { return m_date; }
    int32_t GetCategory() const { return m_category; }  // 1 software update, 2 campaign, 0 other
    XpStringT<char> GetTitle() const { return m_title; }
    XpStringT<char> GetDescription() const { return m_description; }
    XpStringT<char> GetContentURL() const { return m_contentURL; }
    XpStringT<char> GetImageURL() const { return m_imageURL; }
    XpStringT<char> GetIconPath() const { return m_iconPath; }
    bool IsForcibly() const { return m_forcibly; }
    bool IsRead() const { return m_read; }
    bool IsDeleted() const { return m_deleted; }

    void SetIconPath(const XpStringT<char>& path) { m_iconPath = path; }
    // The notice window keeps the read and deleted states in its own file.
    void SetRead(bool read) { m_read = read; }
    void SetDeleted(bool deleted) { m_deleted = deleted; }

private:
    XpStringT<char> m_guid;
    XpDateTime m_date;
    int32_t m_category = 0;
    XpStringT<char> m_title;
    XpStringT<char> m_description;
    XpStringT<char> m_contentURL;
    XpStringT<char> m_imageURL;
    XpStringT<char> m_iconPath;
    bool m_forcibly = false;
    bool m_read = false;
    bool m_deleted = false;
};

// A notice document with the path it was last loaded from and the notice
// name the list gave it (both feed the date fallback).
class BfAnnounceXmlHelper : public XpIniDict {
public:
    int32_t Load(const char* filePath) override;
    const XpStringT<char>& GetLoadedPath() const { return m_path; }
    void SetNoticeName(const XpStringT<char>& name) { m_noticeName = name; }
    const XpStringT<char>& GetNoticeName() const { return m_noticeName; }

private:
    XpStringT<char> m_path;
    XpStringT<char> m_noticeName;
};

// The questionnaire's popup-count document.
class BfEnqueteXmlHelper : public XpIniDict {};
