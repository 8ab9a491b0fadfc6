#pragma once
// A temporary home for the statistics: the data folder, a stand-in for the
// installed program whose modification time is the install date, and the
// machine facts as small fixture files (os-release, cpuinfo, a PCI device
// folder with two display adapters and an audio device), two screens.

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/statistics/BfSystemInformation.h"
#include "tests/support/FrameworkFakes.h"

namespace tavrin::fixture {

inline void WriteText(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class StatisticsHome {
public:
    StatisticsHome()
    {
        sources.folder = m_temp.File("share/Tavrin").c_str();
        sources.installedItem = m_temp.File("bin/tavrin").c_str();
        sources.shortVersion = "5.1.2";
        sources.languageLocale = "ja_JP.UTF-8";
        sources.regionLocale = "ja_JP.UTF-8";
        sources.osReleasePath = m_temp.File("os-release").c_str();
        sources.cpuInfoPath = m_temp.File("cpuinfo").c_str();
        sources.pciDevicesPath = m_temp.File("pci").c_str();
        sources.screens = [] { return BfScreenSizes{{1920, 1080}, {1440, 900}}; };
        WriteText(m_temp.File("bin/tavrin"), "program");
        SetInstallTime(1700000000);
        WriteText(m_temp.File("os-release"), "NAME=\"Linux\"\nVERSION_ID=\"22.04\"\n");
        WriteText(m_temp.File("cpuinfo"),
                  "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i5 CPU\n\n"
                  "processor\t: 1\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i5 CPU\n");
        AddPciDevice("0000:01:00.0", "0x030000", "0x10de", "0x1F9D");
        AddPciDevice("0000:00:02.0", "0x030000", "0x8086", "0x3e9b");
        AddPciDevice("0000:00:1f.3", "0x040300", "0x8086", "0xa348");
    }

    void AddPciDevice(const std::string& name, const std::string& cls, const std::string& vendor,
                      const std::string& device)
    {
        const std::string folder = m_temp.File("pci/" + name);
        WriteText(folder + "/class", cls + "\n");
        if (!vendor.empty()) WriteText(folder + "/vendor", vendor + "\n");
        if (!device.empty()) WriteText(folder + "/device", device + "\n");
    }

    // The program "installed" at that moment (seconds since the epoch).
    void SetInstallTime(time_t when)
    {
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        utimensat(AT_FDCWD, sources.installedItem.GetBuffer(), times, 0);
    }

    std::string FilePath() const { return std::string(sources.folder.GetBuffer()) + "/TAVStatisticsInfo.plist"; }
    std::string File(const std::string& name) const { return m_temp.File(name); }

    BfStatisticsSources sources;

private:
    TempFolder m_temp;
};

}  // namespace tavrin::fixture
