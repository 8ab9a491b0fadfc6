/*
 * Gathers the product and system facts that the statistics report and reconciles them with those
 * already in the statistics file. BfStatisticsSources names where each fact comes from, so the
 * gathering code depends on paths and locale strings rather than on fixed places. BfTAVInformation
 * and BfSystemInfo compute a full fresh set from these sources. BfLoadTAVInfo and BfLoadOSInfo
 * first read the stored values, then take fresh ones where the stored are empty or must follow the
 * present system, and write most of those back. Facts that cannot be determined become an empty
 * text, an empty list or a fixed default, not an error.
 */
#include "services/statistics/BfSystemInformation.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include "services/statistics/BfStatisticsFile.h"

#ifndef TAVRIN_SHORT_VERSION
#define TAVRIN_SHORT_VERSION ""
#endif

namespace {

// ISO 3166 two-letter country codes and their three-letter codes, five
// characters an entry, in order of the two-letter code.
constexpr const char kCountryCodes[] =
    "ADANDAEAREAFAFGAGATGAIAIAALALBAMARMAOAGOAQATAARARGASASMATAUTAUAUSAWABW"
    "AXALAAZAZEBABIHBBBRBBDBGDBEBELBFBFABGBGRBHBHRBIBDIBJBENBLBLMBMBMUBNBRN"
    "BOBOLBQBESBRBRABSBHSBTBTNBVBVTBWBWABYBLRBZBLZCACANCCCCKCDCODCFCAFCGCOG"
    "CHCHECICIVCKCOKCLCHLCMCMRCNCHNCOCOLCRCRICUCUBCVCPVCWCUWCXCXRCYCYPCZCZE"
    "DEDEUDJDJIDKDNKDMDMADODOMDZDZAECECUEEESTEGEGYEHESHERERIESESPETETHFIFIN"
    "FJFJIFKFLKFMFSMFOFROFRFRAGAGABGBGBRGDGRDGEGEOGFGUFGGGGYGHGHAGIGIBGLGRL"
    "GMGMBGNGINGPGLPGQGNQGRGRCGSSGSGTGTMGUGUMGWGNBGYGUYHKHKGHMHMDHNHNDHRHRV"
    "HTHTIHUHUNIDIDNIEIRLILISRIMIMNININDIOIOTIQIRQIRIRNISISLITITAJEJEYJMJAM"
    "JOJORJPJPNKEKENKGKGZKHKHMKIKIRKMCOMKNKNAKPPRKKRKORKWKWTKYCYMKZKAZLALAO"
    "LBLBNLCLCALILIELKLKALRLBRLSLSOLTLTULULUXLVLVALYLBYMAMARMCMCOMDMDAMEMNE"
    "MFMAFMGMDGMHMHLMKMKDMLMLIMMMMRMNMNGMOMACMPMNPMQMTQMRMRTMSMSRMTMLTMUMUS"
    "MVMDVMWMWIMXMEXMYMYSMZMOZNANAMNCNCLNENERNFNFKNGNGANINICNLNLDNONORNPNPL"
    "NRNRUNUNIUNZNZLOMOMNPAPANPEPERPFPYFPGPNGPHPHLPKPAKPLPOLPMSPMPNPCNPRPRI"
    "PSPSEPTPRTPWPLWPYPRYQAQATREREUROROURSSRBRURUSRWRWASASAUSBSLBSCSYCSDSDN"
    "SESWESGSGPSHSHNSISVNSJSJMSKSVKSLSLESMSMRSNSENSOSOMSRSURSSSSDSTSTPSVSLV"
    "SXSXMSYSYRSZSWZTCTCATDTCDTFATFTGTGOTHTHATJTJKTKTKLTLTLSTMTKMTNTUNTOTON"
    "TRTURTTTTOTVTUVTWTWNTZTZAUAUKRUGUGAUMUMIUSUSAUYURYUZUZBVAVATVCVCTVEVEN"
    "VGVGBVIVIRVNVNMVUVUTWFWLFWSWSMYEYEMYTMYTZAZAFZMZMBZWZWE";

// The program's language table: a language tag that begins with the prefix
// (followed by its end or "-") has the code. Tried in this order.
struct LanguageEntry {
    const char* prefix;
    const char* code;
};
// The Chinese entries need a script subtag, so a bare "zh" or "zh-TW" matches nothing here;
// BfLanguageTagForLocale adds the script first.
constexpr LanguageEntry kLanguages[] = {
    {"zh-Hans", "CHS"}, {"zh-Hant", "CHT"}, {"nl", "DUT"}, {"en", "ENG"}, {"fr", "FRA"},
    {"de", "GER"},      {"it", "ITA"},      {"ja", "JPN"}, {"ko", "KOR"}, {"pt-BR", "POR"},
    {"pt", "POR"},      {"ru", "RUS"},      {"es", "ESP"}, {"sv", "SWE"}, {"pl", "POL"},
};

// A small text file whole; empty when it cannot be read. Pseudo-files of
// /proc and /sys report no size, so this reads until the end.
std::string ReadSmallFile(const XpStringT<char>& path)
{
    std::ifstream in(path.GetBuffer(), std::ios::binary);
    std::string text;
    char buffer[4096];
    // The final short read sets the stream's fail state but still delivers its bytes, so they are
    // appended before the loop ends. The size limit caps the text at 1 MiB, which stops an endless
    // source.
    while (in && text.size() < (1u << 20)) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<size_t>(in.gcount()));
    }
    return text;
}

// "ll_TT.codeset@modifier" -> ("ll-TT" with '-' between language and
// territory, "TT").
std::string LocaleTag(const XpStringT<char>& locale, std::string* territory)
{
    // Traced for "de_AT.UTF-8@euro": the cut at the first "." or "@" leaves "de_AT", the territory
    // is "AT" and the tag "de-AT". Without an underscore, as in "C", the territory is empty. Only
    // the territory is upper-cased; the tag keeps its case.
    std::string tag(locale.GetBuffer());
    tag = tag.substr(0, tag.find_first_of(".@"));
    const size_t underscore = tag.find('_');
    std::string region = underscore == std::string::npos ? std::string() : tag.substr(underscore + 1);
    std::transform(region.begin(), region.end(), region.begin(), [](unsigned char c) { return std::toupper(c); });
    if (underscore != std::string::npos) tag[underscore] = '-';
    if (territory) *territory = region;
    return tag;
}

// A variable set to an empty value counts as unset and the next name is tried. The result is never
// null.
const char* FirstSet(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "";
}

// Reads the form used under /sys: "0x1a2b" with its newline gives "1a2b", as strtoul accepts the
// "0x" and stops at the newline. Shorter values are padded, so "0x2" gives "0002". Text without a
// hexadecimal number gives an empty string, which GetVideoCardName takes as a missing identifier.
XpStringT<char> Hex4(const std::string& text)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    if (end == text.c_str()) return {};
    XpStringT<char> out;
    out.Format("%04lx", value & 0xFFFFFFFFul);
    return out;
}

}  // namespace

BfStatisticsSources BfStatisticsSources::FromSystem()
{
    BfStatisticsSources sources;
    sources.folder = BfGetServicesDataFolder();
    // stat follows this link, so the modification time taken is that of the running executable.
    sources.installedItem = "/proc/self/exe";
    sources.shortVersion = TAVRIN_SHORT_VERSION;
    // LANGUAGE may hold a list in order of preference; "de:en" is cut to "de". It affects the
    // language alone: the region below comes from the locale variables, so the two can name
    // different countries.
    std::string language = FirstSet({"LANGUAGE"});
    language = language.substr(0, language.find(':'));
    sources.languageLocale = language.empty() ? FirstSet({"LC_ALL", "LC_MESSAGES", "LANG"}) : language.c_str();
    sources.regionLocale = FirstSet({"LC_ALL", "LC_MESSAGES", "LANG"});
    sources.osReleasePath = "/etc/os-release";
    sources.cpuInfoPath = "/proc/cpuinfo";
    sources.pciDevicesPath = "/sys/bus/pci/devices";
    return sources;
}

// The tag gains a script only when it is Chinese and has none: "zh_TW.UTF-8" becomes "zh-Hant-TW",
// "zh_CN" becomes "zh-Hans-CN" and plain "zh" becomes "zh-Hans". Other locales come back as
// LocaleTag formed them.
XpStringT<char> BfLanguageTagForLocale(const XpStringT<char>& locale)
{
    std::string territory;
    std::string tag = LocaleTag(locale, &territory);
    // Chinese locales name the territory, not the script.
    if ((tag == "zh" || tag.rfind("zh-", 0) == 0) && tag.find("-Han") == std::string::npos) {
        const bool traditional = territory == "TW" || territory == "HK" || territory == "MO";
        tag = std::string(traditional ? "zh-Hant" : "zh-Hans") + (territory.empty() ? "" : "-" + territory);
    }
    return tag.c_str();
}

XpStringT<char> BfLanguageCodeForLocale(const XpStringT<char>& locale)
{
    const std::string tag(BfLanguageTagForLocale(locale).GetBuffer());
    for (const LanguageEntry& entry : kLanguages) {
        const size_t n = std::strlen(entry.prefix);
        // The test for the end or "-" keeps a short prefix from matching a longer language:
        // "en-GB" is "en", but "enm" is not. tag[n] is read only when the tag is longer than the
        // prefix.
        if (tag.compare(0, n, entry.prefix) == 0 && (tag.size() == n || tag[n] == '-')) return entry.code;
    }
    // Locales outside the table, such as "C" or an empty one, count as English.
    return "ENG";
}

// Keeps at most two characters on each side of the first dot: "10.15.7" has its dot at 2, so the
// left part is "10", the right part "15" and the result "10.15". Text without a dot is returned
// unchanged.
XpStringT<char> BfShortSystemVersion(const XpStringT<char>& text)
{
    const std::string version(text.GetBuffer());
    const size_t dot = version.find('.');
    if (dot == std::string::npos) return text;
    const size_t left = dot < 2 ? 0 : dot - 2;
    return (version.substr(left, dot - left) + "." + version.substr(dot + 1, 2)).c_str();
}

// BfResetStatisticsFileIfReinstalled compares this text exactly with the stored "INSTALLEDDATE",
// so a change to the format makes existing files differ and be reset. The time is local. A failure
// gives an empty text, which that function never takes as a match.
XpStringT<char> BfGetInstalledDate(const XpStringT<char>& item)
{
    struct stat st = {};
    struct tm local = {};
    if (item.IsEmpty() || ::stat(item.GetBuffer(), &st) != 0 || !localtime_r(&st.st_mtime, &local)) return {};
    char text[32];
    if (std::strftime(text, sizeof text, "%Y/%m/%d-%H:%M:%S", &local) == 0) return {};
    return text;
}

// Computes each value whether or not the file already has one; BfLoadTAVInfo decides which are
// used. The GUID is new on every construction and lasts only if it gets stored.
BfTAVInformation::BfTAVInformation(const BfStatisticsSources& sources)
{
    info.clientVersion = GetTAVVersion(sources.shortVersion);
    info.language = BfLanguageCodeForLocale(sources.languageLocale);
    info.installDate = BfGetInstalledDate(sources.installedItem);
    info.guid = GetTAVGUID();
    // The sibling product's identifiers are never read.
}

// Splits by position, not at the dots: "12.3.4" gives "12.3." and "4", hence "VEDEZO12.3.04".
XpStringT<char> BfTAVInformation::GetTAVVersion(const XpStringT<char>& shortVersion)
{
    return XpStringT<char>("VEDEZO") + shortVersion.Left(5) + "0" + shortVersion.Right(shortVersion.Length() - 5);
}

XpStringT<char> BfTAVInformation::GetTAVGUID()
{
    // The system's random source (getrandom or /dev/urandom).
    std::random_device random;
    unsigned char bytes[16];
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    // The masks fix the top bits and leave the rest random: 0x9C in byte 6 becomes 0x4C, and 0x1F
    // in byte 8 becomes 0x9F.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    XpStringT<char> text;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.Append("-");
        text.AppendFormat("%02X", bytes[i]);
    }
    return text;
}

BfSystemInfo::BfSystemInfo(const BfStatisticsSources& sources)
{
    region = GetStrRegion(sources.regionLocale);
    systemVersionText = GetSystemVersionText(ReadSmallFile(sources.osReleasePath));
    servicePack = "OS SP: vacant on Mac";
    processor = GetCpuName(ReadSmallFile(sources.cpuInfoPath));
    struct utsname names = {};
    // Looks for "64" in the kernel's machine name: "x86_64" and "aarch64" give "64bit", "i686"
    // gives "32bit". If uname fails, "64bit" is assumed.
    architecture = ::uname(&names) == 0 && !std::strstr(names.machine, "64") ? "32bit" : "64bit";
    adapters = GetVideoCardName(sources.pciDevicesPath);
    // The callback is optional; without one no screens are reported.
    if (sources.screens) screens = sources.screens();
}

XpStringT<char> BfSystemInfo::GetStrRegion(const XpStringT<char>& locale)
{
    std::string territory;
    (void)LocaleTag(locale, &territory);
    if (territory.size() == 2) {
        // Each step must stay five characters, the size of an entry, so that the walk lands on the
        // terminator and stops. For "AT" it reaches "ATAUT" and returns "AUT".
        for (const char* entry = kCountryCodes; entry[0]; entry += 5)
            if (territory.compare(0, 2, entry, 2) == 0) return std::string(entry + 2, 3).c_str();
    }
    // Reached when the locale has no two-letter territory or the table does not know it.
    return "USA";
}

// The text repeats its block for each processor, so only the first vendor and first model name are
// kept. Lines without a colon, such as the blank ones between blocks, are skipped.
XpStringT<char> BfSystemInfo::GetCpuName(const std::string& cpuInfo)
{
    std::string vendor;
    std::string brand;
    size_t start = 0;
    while (start < cpuInfo.size()) {
        size_t end = cpuInfo.find('\n', start);
        if (end == std::string::npos) end = cpuInfo.size();
        const std::string line = cpuInfo.substr(start, end - start);
        start = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        // For a blank key find_last_not_of returns npos, and adding 1 wraps to 0, so the whole key
        // is erased.
        key.erase(key.find_last_not_of(" \t") + 1);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        if (key == "vendor_id" && vendor.empty()) vendor = value;
        if (key == "model name" && brand.empty()) brand = value;
    }
    // The two parts are joined with nothing between them. If the text has neither key the result
    // is empty, and BfLoadOSInfo will try again on the next run.
    return (vendor + brand).c_str();
}

std::vector<std::pair<XpStringT<char>, XpStringT<char>>> BfSystemInfo::GetVideoCardName(const XpStringT<char>& devices)
{
    std::vector<std::string> names;
    std::error_code error;
    // The error_code forms do not throw for a folder that is missing or unreadable; the list then
    // ends early or stays empty.
    for (std::filesystem::directory_iterator it(devices.GetBuffer(), error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    // Directory order is unspecified. Sorting keeps the adapters in a steady order, and the query
    // numbers its GPU fields by that order.
    std::sort(names.begin(), names.end());

    std::vector<std::pair<XpStringT<char>, XpStringT<char>>> adapters;
    for (const std::string& name : names) {
        const XpStringT<char> folder = XpStringT<char>(devices) + "/" + name.c_str();
        const std::string deviceClass = ReadSmallFile(folder + "/class");
        // The top byte of the 24-bit PCI class is the base class, and 0x03 is a display
        // controller: "0x030000" shifted by 16 gives 3 and is kept, "0x020000" gives 2 and is
        // skipped.
        if (deviceClass.empty() || (std::strtoul(deviceClass.c_str(), nullptr, 16) >> 16) != 0x03) continue;
        const XpStringT<char> vendor = Hex4(ReadSmallFile(folder + "/vendor"));
        const XpStringT<char> device = Hex4(ReadSmallFile(folder + "/device"));
        if (!vendor.IsEmpty() && !device.IsEmpty()) adapters.emplace_back(vendor, device);
    }
    return adapters;
}

// Prefers VERSION_ID from the os-release text and falls back to the kernel release when that is
// absent or empty, so the result may be a kernel version.
XpStringT<char> BfSystemInfo::GetSystemVersionText(const std::string& osRelease)
{
    size_t start = 0;
    while (start < osRelease.size()) {
        size_t end = osRelease.find('\n', start);
        if (end == std::string::npos) end = osRelease.size();
        std::string line = osRelease.substr(start, end - start);
        start = end + 1;
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        // 11 is the length of "VERSION_ID=". Matching quotes are then removed, so "22.04" in
        // quotes becomes 22.04; the size check keeps a lone quote from serving as both ends.
        std::string value = line.substr(11);
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value.c_str();
    }
    struct utsname names = {};
    return ::uname(&names) == 0 ? XpStringT<char>(names.release) : XpStringT<char>();
}

// Stored values win over fresh ones, except for the language. That keeps the GUID the same from
// run to run, and the stored version and date stand until the file is reset. Call it after the
// reset, or it picks up values about to be deleted.
void BfLoadTAVInfo(TAVInfo& info, const XpStringT<char>& path, const BfStatisticsSources& sources)
{
    struct Field {
        const char* key;
        XpStringT<char> TAVInfo::*member;
    };
    // Pairs each key with its member so that reading and filling run over the same list; a field
    // added here gets both. The language is left out because it follows another rule.
    static const Field kCached[] = {
        {"CLIENTVERSION", &TAVInfo::clientVersion}, {"INSTALLEDDATE", &TAVInfo::installDate},
        {"GUID", &TAVInfo::guid},                   {"RZN_VERSION", &TAVInfo::siblingVersion},
        {"RZN_GUID", &TAVInfo::siblingGuid},
    };
    info = TAVInfo();
    for (const Field& field : kCached) (void)BfStatisticsFileReadString(path, field.key, &(info.*field.member));
    (void)BfStatisticsFileReadString(path, "LANG", &info.language);

    const BfTAVInformation fresh(sources);
    for (const Field& field : kCached) {
        if (!(info.*field.member).IsEmpty()) continue;
        info.*field.member = fresh.info.*field.member;
        BfStatisticsFileWriteString(path, field.key, info.*field.member);
    }
    // The language follows the current locale, so a differing stored code is replaced. Case is
    // ignored: a stored "eng" stays when the fresh code is "ENG".
    if (info.language.IsEmpty() || info.language.CompareNoCase(fresh.info.language) != 0) {
        info.language = fresh.info.language;
        BfStatisticsFileWriteString(path, "LANG", info.language);
    }
}

void BfLoadOSInfo(OSInfo& info, const XpStringT<char>& path, const BfStatisticsSources& sources)
{
    info = OSInfo();
    (void)BfStatisticsFileReadString(path, "REGION", &info.region);
    (void)BfStatisticsFileReadString(path, "OSVERSION", &info.osVersion);
    (void)BfStatisticsFileReadString(path, "OSSP", &info.servicePack);
    (void)BfStatisticsFileReadString(path, "OSARCHITECTURE", &info.architecture);
    (void)BfStatisticsFileReadString(path, "CPU", &info.processor);

    const BfSystemInfo fresh(sources);
    // The region follows the current locale; the rest stays as first stored.
    info.region = fresh.region;
    BfStatisticsFileWriteString(path, "REGION", info.region);
    if (info.osVersion.IsEmpty()) {
        // Shortened before it is stored, so the file and the query hold the same short form.
        info.osVersion = BfShortSystemVersion(fresh.systemVersionText);
        BfStatisticsFileWriteString(path, "OSVERSION", info.osVersion);
    }
    if (info.architecture.IsEmpty()) {
        info.architecture = fresh.architecture;
        BfStatisticsFileWriteString(path, "OSARCHITECTURE", info.architecture);
    }
    // Unlike its neighbours this default is not written back, though a value already in the file
    // still takes precedence.
    if (info.servicePack.IsEmpty()) info.servicePack = fresh.servicePack;
    if (info.processor.IsEmpty()) {
        info.processor = fresh.processor;
        BfStatisticsFileWriteString(path, "CPU", info.processor);
    }
    // Adapters and screens are not kept in the file; they describe the machine as found in this
    // run.
    for (const auto& [vendor, device] : fresh.adapters) info.adapters.emplace_back(vendor, device);
    info.screens = fresh.screens;
}
