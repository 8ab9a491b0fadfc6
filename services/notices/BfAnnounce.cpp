/*
 * Fetches notices from a server, keeps them with their images in a folder and reads them back when
 * offline. GetAnnounceItems drives this: it posts a request, pairs the reply's lines into entries,
 * downloads the notices and images into a new folder and swaps that in for the old one. Fetched
 * and kept notices both pass through ReadAnnounceXml, which turns a dictionary into items.
 * GetEnqueteInfo makes a separate request for a version and three integers. Network access goes
 * through the tool given to SetNetworkTool, and without it nothing is requested.
 */
#include "services/notices/BfAnnounce.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "framework/app/BfStatisticsManager.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/files/XpPath.h"
#include "services/statistics/BfStatisticsQuery.h"

namespace {

constexpr const char* kRequestHeader =
    "Content-Type: application/x-www-form-urlencoded\r\n"
    "Accept: text/*\r\n"
    "User-Agent: TAV Notification Tool\r\n";
constexpr const char* kListPath = "/oshirase/WQD.php";
constexpr const char* kPopupCountPath = "/oshirase/questionnaire/popupcount.php";

bool LoadReply(XpIniDict* dict, const XpStringT<char>& reply)
{
    // The memory file gets a pointer into this copy, so the copy is declared first and outlives
    // it.
    std::string bytes(reply.GetBuffer());
    XpMemoryFile data(bytes.data(), static_cast<int64_t>(bytes.size()), false);
    return dict->LoadFromData(&data) == kXpIniOK;
}

bool EndsWithNoCase(const XpStringT<char>& text, const char* suffix)
{
    const long n = static_cast<long>(std::strlen(suffix));
    // The length is compared first; otherwise the pointer could start before the text.
    return text.Length() >= n && strcasecmp(text.GetBuffer() + text.Length() - n, suffix) == 0;
}

// The local image of a notice, in the folder, or empty when its GUID or its
// address cannot name a file.
XpStringT<char> ImagePath(const XpStringT<char>& folder, const BfAnnounceItem& item)
{
    // The suffix keeps the address's letter case: GUID "abc-1" with an address ending in "pic.PNG"
    // gives "abc-1.PNG".
    const XpStringT<char> suffix = BfAnnounce::ImageSuffix(item.GetImageURL());
    if (suffix.IsEmpty() || !BfAnnounce::IsSafeFileName(item.GetGUID())) return {};
    return XpJoinPath(folder, item.GetGUID() + suffix);
}

// Puts the fetched folder in place of the target: one exchange where the file
// system can, else the old folder aside first. False leaves the target as it was.
bool ReplaceFolder(const std::string& fetched, const std::string& target)
{
    std::error_code ignored;
    // The exchange is a single step, so the target's name exists at every moment.
    if (::renameat2(AT_FDCWD, fetched.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        std::filesystem::remove_all(fetched, ignored);  // now the old folder
        return true;
    }
    // `fetched` exists already, so this means there is no target yet, as on a first fetch, and a
    // plain rename is enough.
    if (errno == ENOENT) return ::rename(fetched.c_str(), target.c_str()) == 0;
    // Any other error, such as a file system that cannot exchange, leads here. The old folder is
    // kept under another name until the new one is in place, so a failed second rename can be
    // undone.
    const std::string aside = fetched + ".old";
    if (::rename(target.c_str(), aside.c_str()) != 0) return false;
    if (::rename(fetched.c_str(), target.c_str()) != 0) {
        (void)::rename(aside.c_str(), target.c_str());
        return false;
    }
    std::filesystem::remove_all(aside, ignored);
    return true;
}

}  // namespace

XpStringT<char> BfGetAnnounceFolderPath()
{
    XpStringT<char> folder = XpGetSpecialFolder(kXpFolderPreferences, true);
    for (const char* level : {"Vexo Corporation", "Tavrin", "Common", "Announce"}) folder = XpJoinPath(folder, level);
    // A failure to create it is ignored here; the path is returned either way.
    if (!XpDirectoryExists(folder)) (void)XpCreateDirectories(folder);
    return folder;
}

BfAnnounce::BfAnnounce(const BfServiceSettings& settings, BfStatisticsManager* statistics)
    : m_settings(settings), m_statistics(statistics)
{
}

BfAnnounce::~BfAnnounce() = default;

// The tool now belongs to this object: a former one is released, and the caller must not delete
// the new one.
void BfAnnounce::SetNetworkTool(INetworkTools* tool) { m_tool.reset(tool); }

// m_folder, when set, takes precedence over the standard folder.
XpStringT<char> BfAnnounce::Folder() const { return m_folder.IsEmpty() ? BfGetAnnounceFolderPath() : m_folder; }

bool BfAnnounce::Post(const XpStringT<char>& address, const XpStringT<char>& body, int32_t flag, XpStringT<char>* reply)
{
    return m_tool && m_tool->Post(address, kRequestHeader, body.GetBuffer(), static_cast<size_t>(body.Length()), reply, flag);
}

// Builds one of three bodies: the test values in test mode, the full statistics query when the
// settings allow it, or just version, language and region. Without a statistics manager and
// outside test mode the body is empty.
XpStringT<char> BfAnnounce::ListRequestBody(bool testMode, int32_t testFlag, const XpStringT<char>& testRegion,
                                            const XpStringT<char>& testLanguage) const
{
    const XpStringT<char> version = m_statistics ? m_statistics->GetClientVersion() : XpStringT<char>();
    if (testMode) {
        XpStringT<char> body;
        // Each text is percent-encoded so that a '&' or '=' in it cannot start another field.
        body.Format("REGION=%s&LANG=%s&TESTFLAG=%d&CLIENTVERSION=%s", BfPercentEncode(testRegion).GetBuffer(),
                    BfPercentEncode(testLanguage).GetBuffer(), testFlag, BfPercentEncode(version).GetBuffer());
        return body;
    }
    if (m_settings.sendStatistics && m_statistics) return m_statistics->GetStatisticsQuery();
    // Without the user's leave to send statistics the server hears only what
    // it needs to choose the notices.
    if (!m_statistics) return {};
    return XpStringT<char>("CLIENTVERSION=") + BfPercentEncode(version) +
           "&LANG=" + BfPercentEncode(m_statistics->GetLanguage()) +
           "&REGION=" + BfPercentEncode(m_statistics->GetRegion());
}

// Appends to `items` and leaves them alone on false. Test mode goes to the network even when
// `online` is false. Offline the answer is true even if no notice is kept.
bool BfAnnounce::GetAnnounceItems(std::vector<std::unique_ptr<BfAnnounceItem>>& items, bool online, bool testMode,
                                  int32_t testFlag, const XpStringT<char>& testRegion,
                                  const XpStringT<char>& testLanguage)
{
    if (!online && !testMode) {
        const XpStringT<char> folder = Folder();
        std::vector<std::unique_ptr<BfAnnounceItem>> kept;
        ReadCachedAnnounceFiles(folder, kept);
        for (auto& item : kept) {
            // Built from GUID and image address by the same function that named the file at
            // download, so no path has to be stored.
            item->SetIconPath(ImagePath(folder, *item));
            items.push_back(std::move(item));
        }
        return true;
    }

    // Test mode does not get round the settings: fetching must be allowed here too.
    if (!m_settings.CanFetchNotices() || !m_tool) return false;
    XpStringT<char> reply;
    const XpStringT<char> listAddress = XpStringT<char>("http://") + m_settings.noticeServer + kListPath;
    if (!Post(listAddress, ListRequestBody(testMode, testFlag, testRegion, testLanguage), 0, &reply)) return false;
    std::vector<AnnounceResponseItem> entries;
    if (!ParseAnnounceList(SplitLines(reply), &entries)) return false;

    // Everything is fetched into a new folder beside the notice folder, which
    // it replaces only once the fetch is complete.
    const std::filesystem::path target(Folder().GetBuffer());
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    // The folder lies beside the target so that the later rename stays within one directory. For a
    // target "Announce" the pattern is ".Announce-XXXXXX", and mkdtemp replaces the X's in place
    // and creates the folder.
    std::string hidden = ".";
    hidden.append(target.filename().string()).append("-XXXXXX");
    std::string pattern = (target.parent_path() / hidden).string();
    if (!::mkdtemp(pattern.data())) return false;
    // Copied only now, after mkdtemp has written the real name into `pattern`.
    const XpStringT<char> fetchFolder = pattern.c_str();

    std::vector<std::unique_ptr<BfAnnounceItem>> fetched;
    DownloadAnnounceFiles(entries, fetchFolder, fetched);
    // Images are saved in the new folder, but the items get paths in the target, because the new
    // folder's name is gone after the swap.
    DownloadItemImages(fetched, fetchFolder, target.string().c_str());
    if (!ReplaceFolder(pattern, target.string())) {
        std::filesystem::remove_all(pattern, error);
        return false;
    }
    // Handed over only after the swap, when their icon paths point into the folder now in place.
    for (auto& item : fetched) items.push_back(std::move(item));
    return true;
}

// Splits at "\r", "\n" or both and drops empty pieces, so "a\r\n\r\nb" gives just "a" and "b". The
// last line needs no line break.
std::vector<XpStringT<char>> BfAnnounce::SplitLines(const XpStringT<char>& reply)
{
    std::vector<XpStringT<char>> lines;
    const char* text = reply.GetBuffer();
    const char* start = text;
    for (const char* p = text;; ++p) {
        if (*p == '\r' || *p == '\n' || *p == '\0') {
            if (p > start) lines.emplace_back(std::string(start, static_cast<size_t>(p - start)).c_str());
            if (*p == '\0') break;
            start = p + 1;
        }
    }
    return lines;
}

// Answers -1 for a line that is no status line, 0 for "000", 1 for codes 100 to 109, 2 for 200 to
// 209 and 3 for other codes. The rest after the blank goes to `text`: "101 20240115A" gives 1 and
// "20240115A". Three characters that are no number count as code 0 and so give 3. `text` is not
// touched for -1 and 0.
int32_t BfAnnounce::ClassifyResponseLine(const XpStringT<char>& line, XpStringT<char>* text)
{
    const long length = line.Length();
    if (length < 3 || (length > 3 && line.At(3) != ' ')) return -1;
    if (std::strncmp(line.GetBuffer(), "000", 3) == 0) return 0;
    // The first three characters as a decimal number: leading blanks, one
    // sign, digits up to the first other character.
    const char* p = line.GetBuffer();
    const char* end = p + 3;
    while (p < end && *p == ' ') ++p;
    int sign = 1;
    if (p < end && (*p == '+' || *p == '-')) sign = *p++ == '-' ? -1 : 1;
    int code = 0;
    while (p < end && *p >= '0' && *p <= '9') code = code * 10 + (*p++ - '0');
    code *= sign;
    if (text) *text = length > 4 ? line.Mid(4, length - 4) : XpStringT<char>();
    if (code >= 100 && code <= 109) return 1;
    if (code >= 200 && code <= 209) return 2;
    return 3;
}

// Reads the lines in pairs, a status line with the notice's name and then its address. Kind 3
// fails the whole list; entries added before it stay in `entries`, so the caller must drop them on
// false.
bool BfAnnounce::ParseAnnounceList(const std::vector<XpStringT<char>>& lines, std::vector<AnnounceResponseItem>* entries)
{
    // The step is two for every kind, so the line after an ignored status line is skipped without
    // being looked at.
    for (size_t i = 0; i < lines.size(); i += 2) {
        XpStringT<char> text;
        const int32_t kind = ClassifyResponseLine(lines[i], &text);
        if (kind == 3) return false;
        // A status line without a partner line names no notice.
        if ((kind != 1 && kind != 2) || i + 1 >= lines.size()) continue;
        AnnounceResponseItem entry{text, lines[i + 1]};
        // Inserting before the first smaller name keeps the entries in descending order, and equal
        // names in order of arrival. "20240301" comes before "20240101", so names that begin with
        // a date put the newest first.
        const auto before = std::find_if(entries->begin(), entries->end(), [&](const AnnounceResponseItem& e) {
            return std::strcmp(e.name.GetBuffer(), entry.name.GetBuffer()) < 0;
        });
        entries->insert(before, entry);
    }
    return true;
}

// Tries "name.xml", then "name (1).xml", "name (2).xml" and so on until neither a file nor a
// folder has that name.
XpStringT<char> BfAnnounce::MakeUniqueFileName(const XpStringT<char>& folder, const XpStringT<char>& name)
{
    XpStringT<char> path = XpJoinPath(folder, name + ".xml");
    for (int n = 1; XpFileExists(path) || XpDirectoryExists(path); ++n) {
        XpStringT<char> numbered;
        numbered.Format("%s%s%d%s", name.GetBuffer(), " (", n, ")");
        path = XpJoinPath(folder, numbered + ".xml");
    }
    return path;
}

bool BfAnnounce::IsSafeFileName(const XpStringT<char>& name)
{
    // A leading dot is refused also because ReadCachedAnnounceFiles passes over such files.
    if (name.IsEmpty() || name.Length() > 200 || name.At(0) == '.' || name.Find("..") >= 0) return false;
    for (const char* p = name.GetBuffer(); *p; ++p) {
        const char c = *p;
        // Only ASCII letters, digits and these three signs pass. A slash does not, so the name
        // cannot lead into another folder.
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.'))
            return false;
    }
    return true;
}

// The suffix must end the address, in any letter case. "pic.png?x=1" gives an empty answer, and
// ImagePath then names no file.
XpStringT<char> BfAnnounce::ImageSuffix(const XpStringT<char>& imageURL)
{
    for (const char* allowed : {".png", ".jpg", ".gif", ".jpeg"})
        if (EndsWithNoCase(imageURL, allowed)) return imageURL.Right(4);
    return {};
}

void BfAnnounce::DownloadAnnounceFiles(const std::vector<AnnounceResponseItem>& entries, const XpStringT<char>& folder,
                                       std::vector<std::unique_ptr<BfAnnounceItem>>& items)
{
    for (const AnnounceResponseItem& entry : entries) {
        // The name becomes a file name: a name that could leave the folder or
        // hide the file is not fetched at all.
        if (!IsSafeFileName(entry.name)) continue;
        XpStringT<char> reply;
        // A failed request costs only this notice; the loop goes on with the next.
        if (!Post(entry.address, "", 1, &reply)) continue;
        BfAnnounceXmlHelper dict;
        if (!LoadReply(&dict, reply)) break;
        // Must come before ReadAnnounceXml, which takes the date from this name when an entry has
        // none.
        dict.SetNoticeName(entry.name);
        ReadAnnounceXml(dict, items);
        (void)dict.Save(MakeUniqueFileName(folder, entry.name).GetBuffer());
    }
}

void BfAnnounce::DownloadItemImages(std::vector<std::unique_ptr<BfAnnounceItem>>& items,
                                    const XpStringT<char>& fetchFolder, const XpStringT<char>& finalFolder)
{
    // An item whose image cannot be named or fetched stays in the list, only without an icon path
    // from here.
    for (auto& item : items) {
        const XpStringT<char> target = ImagePath(fetchFolder, *item);
        if (target.IsEmpty()) continue;
        if (m_tool && m_tool->DownloadToFile(item->GetImageURL(), target))
            item->SetIconPath(ImagePath(finalFolder, *item));
    }
}

void BfAnnounce::ReadCachedAnnounceFiles(const XpStringT<char>& folder,
                                         std::vector<std::unique_ptr<BfAnnounceItem>>& items)
{
    std::vector<std::filesystem::path> files;
    // With the error code no exception is thrown: a missing folder ends the loop at once and gives
    // no items.
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder.GetBuffer(), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || !it->is_regular_file(error)) continue;
        if (strcasecmp(it->path().extension().string().c_str(), ".xml") == 0) files.push_back(it->path());
    }
    // A directory is listed in no particular order; sorting by path makes the items' order the
    // same each time.
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
        BfAnnounceXmlHelper dict;
        if (dict.Load(file.string().c_str()) != kXpIniOK) continue;
        // The first eight characters serve as the date: "20240115A.xml" gives "20240115".
        dict.SetNoticeName(file.stem().string().substr(0, 8).c_str());
        ReadAnnounceXml(dict, items);
    }
}

void BfAnnounce::ReadAnnounceXml(const BfAnnounceXmlHelper& dict, std::vector<std::unique_ptr<BfAnnounceItem>>& items)
{
    if (GetXmlString(dict, "XMLFileType", "") != "AnnounceXML") return;
    const long count = GetAnnounceItemCount(dict);
    for (long i = 0; i < count; ++i) {
        const XpIniDict* entry = GetAnnounceItemDict(dict, i);
        if (!entry) continue;
        // An entry without a GUID comes back as null and is left out.
        if (std::unique_ptr<BfAnnounceItem> item = ReadAnnounceItem(dict, *entry)) items.push_back(std::move(item));
    }
}

std::unique_ptr<BfAnnounceItem> BfAnnounce::ReadAnnounceItem(const BfAnnounceXmlHelper& dict, const XpIniDict& entry)
{
    const XpStringT<char> guid = GetXmlString(entry, "GUID", "");
    // The GUID names the image file, so an entry without one is no item.
    if (guid.IsEmpty()) return nullptr;
    XpStringT<char> date = GetXmlString(entry, "Date", "");
    bool forcibly = false;
    if (const XpIniElement* element = entry.GetEntry("Forcibly")) (void)element->GetBool(&forcibly);
    // An entry without a date takes the first eight characters of the notice name, or, with no
    // name set, those of the loaded file's title if that is exactly ten long. If neither helps the
    // date stays empty, which ParseAnnounceDate turns into the current time.
    if (date.IsEmpty()) {
        if (!dict.GetNoticeName().IsEmpty()) {
            date = dict.GetNoticeName().Left(8);
        } else {
            const XpStringT<char> title = XpGetFileTitle(dict.GetLoadedPath());
            if (title.Length() == 10) date = title.Left(8);
        }
    }
    auto item = std::make_unique<BfAnnounceItem>(
        guid, ParseAnnounceDate(date), ParseCategory(GetXmlString(entry, "Category", "")),
        GetXmlString(entry, "Title", ""), GetXmlString(entry, "Description", ""),
        GetXmlString(entry, "ContentURL", ""), GetXmlString(entry, "ImageURL", ""), forcibly);
    item->LoadState();
    return item;
}

// The fallback serves both when the key is absent and when its value cannot be read as a string.
XpStringT<char> BfAnnounce::GetXmlString(const XpIniDict& dict, const char* key, const XpStringT<char>& fallback)
{
    XpStringT<char> value;
    const XpIniElement* element = dict.GetEntry(key);
    return element && element->GetString(&value) == kXpIniOK ? value : fallback;
}

// A missing or unreadable value gives 0, so callers cannot tell it from a stored 0.
int32_t BfAnnounce::GetXmlInt(const XpIniDict& dict, const char* key)
{
    int32_t value = 0;
    const XpIniElement* element = dict.GetEntry(key);
    return element && element->GetInt32(&value) == kXpIniOK ? value : 0;
}

long BfAnnounce::GetAnnounceItemCount(const XpIniDict& dict)
{
    const XpIniElement* array = dict.GetEntry("AnnounceItem");
    // A missing entry or one of another type counts as 0 items, so ReadAnnounceXml's loop does not
    // run.
    return array && array->GetType() == kXpIniTypeArray ? array->Count() : 0;
}

const XpIniDict* BfAnnounce::GetAnnounceItemDict(const XpIniDict& dict, long index)
{
    const XpIniElement* array = dict.GetEntry("AnnounceItem");
    if (!array || array->GetType() != kXpIniTypeArray) return nullptr;
    const XpIniElement* element = array->GetAt(index);
    // The type check is what makes the cast valid; an element of another type gives null and is
    // passed over by ReadAnnounceXml.
    return element && element->GetType() == kXpIniTypeDict ? static_cast<const XpIniDict*>(element) : nullptr;
}

// Expects year, month and day as eight digits and appends midnight: "20240115" is read as
// "20240115000000", the start of 15 January 2024.
XpDateTime BfAnnounce::ParseAnnounceDate(const XpStringT<char>& text)
{
    if (text.IsEmpty()) return XpDateTime::GetCurrentTime();
    XpDateTime date;
    (void)date.ParseDateTime((text + "000000").GetBuffer(), "%04d%02d%02d%02d%02d%02d");
    return date;
}

// Any other text, the empty one included, gives 0. "Campain" is the spelling the notices' Category
// is compared with, so it must not be altered here alone.
int32_t BfAnnounce::ParseCategory(const XpStringT<char>& text)
{
    if (text == "SoftwareUpdate") return 1;
    if (text == "Campain") return 2;
    return 0;
}

// Null means that fetching is switched off or that the request or its parsing failed. Offline,
// outside test mode, a default item is returned without a request. Test mode uses the given
// address and skips CanFetchNotices, but not the fetchNotices setting.
std::unique_ptr<BfEnqueteItem> BfAnnounce::GetEnqueteInfo(bool online, bool testMode, const XpStringT<char>& testAddress)
{
    if (!m_settings.fetchNotices) return nullptr;
    if (!online && !testMode) return std::make_unique<BfEnqueteItem>();
    if (!testMode && !m_settings.CanFetchNotices()) return nullptr;
    const XpStringT<char> address =
        testMode ? testAddress : XpStringT<char>("http://") + m_settings.noticeServer + kPopupCountPath;
    XpStringT<char> reply;
    if (!Post(address, "", 0, &reply) || reply.IsEmpty()) return nullptr;
    BfEnqueteXmlHelper dict;
    if (!LoadReply(&dict, reply)) return nullptr;
    // Starts from zeros because sscanf leaves the parts it does not find untouched: "2.5" becomes
    // 2, 5, 0.
    long version[3] = {0, 0, 0};
    (void)std::sscanf(GetXmlString(dict, "version", "").GetBuffer(), "%ld.%ld.%ld", &version[0], &version[1], &version[2]);
    // long can be wider than 32 bits; a part out of range is held at the nearest limit instead of
    // wrapping in the cast.
    const auto part = [](long v) { return static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX)); };
    return std::make_unique<BfEnqueteItem>(part(version[0]), part(version[1]), part(version[2]),
                                           GetXmlInt(dict, "pop_init"), GetXmlInt(dict, "pop_rep"),
                                           GetXmlInt(dict, "pop_rev"));
}
