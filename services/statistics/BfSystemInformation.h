#pragma once
// Facts about the product installation and the machine that travel with the
// statistics query: the product facts (TAVInfo) and the system facts
// (OSInfo), each found fresh by a gatherer (BfTAVInformation, BfSystemInfo)
// and cached in the statistics file, so that most of them stay the same from
// launch to launch until the file is reset.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/geometry/XpRect.h"
#include "platform/strings/XpString.h"

using BfScreenSizes = std::vector<XpSizeTemplate<long>>;

// Where the facts come from. FromSystem gives the running machine's; tests
// point the paths at fixtures.
struct BfStatisticsSources {
    XpStringT<char> folder;         // the statistics file's folder
    XpStringT<char> installedItem;  // its modification time is the install date
    XpStringT<char> shortVersion;   // the program's version, e.g. "5.1.2"
    XpStringT<char> languageLocale; // a locale name such as "ja_JP.UTF-8"
    XpStringT<char> regionLocale;
    XpStringT<char> osReleasePath;
    XpStringT<char> cpuInfoPath;
    XpStringT<char> pciDevicesPath;
    // The sizes of the screens, first the primary one, reported by the front
    // end. Called once per run, on whichever thread first needs the system
    // facts; empty (or not set): no screen fields.
    std::function<BfScreenSizes()> screens;

    // This program on this machine: the data folder, the running executable,
    // the build's version, the locale of the environment (LANGUAGE, LC_ALL,
    // LC_MESSAGES, LANG), /etc/os-release, /proc/cpuinfo, /sys/bus/pci/devices.
    static BfStatisticsSources FromSystem();
};

struct VideoCardInfo {
    VideoCardInfo(const XpStringT<char>& vendor, const XpStringT<char>& device) : vendorId(vendor), deviceId(device) {}
    XpStringT<char> vendorId;  // lower-case hexadecimal, at least four digits
    XpStringT<char> deviceId;
};

struct TAVInfo {
    XpStringT<char> clientVersion;   // "CLIENTVERSION"
    XpStringT<char> language;        // "LANG"
    XpStringT<char> installDate;     // "INSTALLEDDATE", yyyy/MM/dd-HH:mm:ss
    XpStringT<char> guid;            // "GUID"
    XpStringT<char> siblingVersion;  // "RZN_VERSION": always empty here
    XpStringT<char> siblingGuid;     // "RZN_GUID": always empty here
};

struct OSInfo {
    XpStringT<char> region;        // "REGION"
    XpStringT<char> osVersion;     // "OSVERSION"
    XpStringT<char> servicePack;   // "OSSP"
    XpStringT<char> architecture;  // "OSARCHITECTURE"
    XpStringT<char> processor;     // "CPU"
    std::vector<VideoCardInfo> adapters;
    BfScreenSizes screens;
};

// The product facts as they are now.
class BfTAVInformation {
public:
    explicit BfTAVInformation(const BfStatisticsSources& sources);

    // "VEDEZO", the first five characters of the version, "0", the rest.
    static XpStringT<char> GetTAVVersion(const XpStringT<char>& shortVersion);
    // A new random UUID in its 36-character upper-case form.
    static XpStringT<char> GetTAVGUID();

    TAVInfo info;
};

// The system facts as they are now.
class BfSystemInfo {
public:
    explicit BfSystemInfo(const BfStatisticsSources& sources);

    // The three-letter country code of the locale's territory; "USA" when it
    // has none or the code is unknown.
    static XpStringT<char> GetStrRegion(const XpStringT<char>& locale);
    // The vendor text followed by the brand text of the first processor.
    static XpStringT<char> GetCpuName(const std::string& cpuInfo);
    // (vendor id, device id) of every display controller (PCI class 0x03) in
    // the device folder, in the order of the device names.
    static std::vector<std::pair<XpStringT<char>, XpStringT<char>>> GetVideoCardName(const XpStringT<char>& devices);
    // The system's version text: VERSION_ID of os-release, else the kernel's release.
    static XpStringT<char> GetSystemVersionText(const std::string& osRelease);

    XpStringT<char> region;
    XpStringT<char> systemVersionText;
    XpStringT<char> architecture;
    XpStringT<char> processor;
    XpStringT<char> servicePack;
    std::vector<std::pair<XpStringT<char>, XpStringT<char>>> adapters;
    BfScreenSizes screens;
};

// The language tag of a locale name, as desktops list preferred languages:
// "pt_BR.UTF-8" -> "pt-BR"; Chinese gets its script from the territory
// ("zh_CN" -> "zh-Hans-CN", "zh_TW" -> "zh-Hant-TW").
XpStringT<char> BfLanguageTagForLocale(const XpStringT<char>& locale);
// The three-letter language code of a locale name through the program's
// language table ("ja_JP.UTF-8" -> "JPN"); "ENG" when no entry matches.
XpStringT<char> BfLanguageCodeForLocale(const XpStringT<char>& locale);
// Major and minor version from a version text: up to two characters on each
// side of the first dot ("10.11.6" -> "10.11", "22.04" -> "22.04"); a text
// without a dot as it stands.
XpStringT<char> BfShortSystemVersion(const XpStringT<char>& text);
// The modification time of the item as "yyyy/MM/dd-HH:mm:ss" in local time;
// empty when it cannot be examined.
XpStringT<char> BfGetInstalledDate(const XpStringT<char>& item);

// Fill the records from the statistics file and the gatherers, writing back
// what the caching rules say (the file is at path).
void BfLoadTAVInfo(TAVInfo& info, const XpStringT<char>& path, const BfStatisticsSources& sources);
void BfLoadOSInfo(OSInfo& info, const XpStringT<char>& path, const BfStatisticsSources& sources);
