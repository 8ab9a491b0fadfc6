/*
 * Builds a notice from fields already read and fills its read and deleted flags from one stored
 * state word; the document helper remembers the path it was last asked to load.
 */
#include "services/notices/BfAnnounceItem.h"

#include "platform/data/XpRegistry.h"

BfAnnounceItem::BfAnnounceItem(const XpStringT<char>& guid, const XpDateTime& date, int32_t category,
                               const XpStringT<char>& title, const XpStringT<char>& description,
                               const XpStringT<char>& contentURL, const XpStringT<char>& imageURL, bool forcibly)
    : m_guid(guid), m_date(date), m_category(category), m_title(title), m_description(description),
      m_contentURL(contentURL), m_imageURL(imageURL), m_forcibly(forcibly)
{
}

void BfAnnounceItem::LoadState()
{
    XpRegistry* key = XpRegistry::Open(kBfAnnounceStateKey, 0, XpRegistry::kAccessRead);
    if (!key) return;
    // A GUID without a value reads as 0, so both flags become false; 0x81 would set both.
    const int32_t state = key->GetInt(m_guid, 0);
    XpRegistry::Close(key);
    m_read = (state & 0x01) != 0;
    m_deleted = (state & 0x80) != 0;
}

int32_t BfAnnounceXmlHelper::Load(const char* filePath)
{
    m_path = filePath ? filePath : "";
    return XpIniDict::Load(filePath);
}
