/*
 * Builds notice documents as text and gives a test a notice client wired to a loopback server,
 * with its storage under a temporary home. SetUp fills the settings, statistics and folder that
 * Client later passes on, so a derived fixture has to run it before using them. A test can put a
 * document on the server with Serve, read it through a client with Fetch and look at what was kept
 * with FilesIn.
 */
#pragma once
// Notice documents, the notice server's list replies and a client set up
// against the loopback server, with the preferences store, the notice folder
// and the statistics in a temporary home.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/XpRegistry.h"
#include "services/notices/BfAnnounce.h"
#include "services/statistics/BfStatisticsInfo.h"
#include "tests/services/LoopbackServer.h"
#include "tests/services/StatisticsHome.h"

namespace tavrin::fixture {

// An empty guid, date or imageURL leaves its key out of the document, so a test can write an entry
// that lacks it.
struct NoticeEntry {
    std::string guid;
    std::string date;
    std::string imageURL;
    std::string extra;  // further <key>..</key><value> pairs of the entry
};

// The content goes in unescaped, so callers pass finished key and value pairs.
inline std::string PlistText(const std::string& rootContent)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + rootContent +
           "</dict>\n</plist>\n";
}

inline std::string NoticeDocument(const std::vector<NoticeEntry>& entries, const std::string& type = "AnnounceXML")
{
    std::string items;
    for (const NoticeEntry& e : entries) {
        items += "<dict>";
        if (!e.guid.empty()) items += "<key>GUID</key><string>" + e.guid + "</string>";
        if (!e.date.empty()) items += "<key>Date</key><string>" + e.date + "</string>";
        items += "<key>Title</key><string>Title " + e.guid + "</string>";
        if (!e.imageURL.empty()) items += "<key>ImageURL</key><string>" + e.imageURL + "</string>";
        // Coming last, extra can repeat a key already written, such as a second Title of another
        // type.
        items += e.extra + "</dict>\n";
    }
    return PlistText("<key>XMLFileType</key><string>" + type + "</string>\n<key>AnnounceItem</key><array>\n" +
                     items + "</array>\n");
}

class NoticeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsBound());
        XpSetPreferencesFolder(home.File("preferences").c_str());
        statistics = BfCreateStatisticsManager(home.sources);
        settings.fetchNotices = true;
        settings.sendStatistics = true;
        settings.noticeServer = server.Host().c_str();
        folder = home.File("config/Common/Announce");
    }
    void TearDown() override
    {
        // Given up before the preferences folder changes, the reverse of the order in SetUp.
        statistics = XpSharedPtr<BfStatisticsManager>();
        XpSetPreferencesFolder("");
    }

    // The statistics go in as a raw pointer that the fixture keeps owning, so a client should not
    // outlive the test body.
    std::unique_ptr<BfAnnounce> Client(const BfHttpLimits& limits = {})
    {
        auto client = std::make_unique<BfAnnounce>(settings, statistics.get());
        client->SetNetworkTool(new AnnounceNetworkTool(limits));
        client->SetAnnounceFolder(folder.c_str());
        return client;
    }

    // An online fetch; the notices' GUIDs in the order the client gave them.
    bool Fetch(std::vector<std::string>* guids = nullptr, bool online = true)
    {
        std::vector<std::unique_ptr<BfAnnounceItem>> items;
        const bool fetched = Client()->GetAnnounceItems(items, online, false, 0, "", "");
        if (guids) {
            guids->clear();
            for (const auto& item : items) guids->push_back(item->GetGUID().GetBuffer());
        }
        return fetched;
    }

    // A notice document on the server at /n/<name>, holding one notice of that GUID.
    std::string Serve(const std::string& name, const std::string& guid)
    {
        server.Reply("/n/" + name, NoticeDocument({{guid, "20150301", "", ""}}));
        return server.Url("/n/" + name);
    }

    std::vector<std::string> FilesIn(const std::string& path)
    {
        std::vector<std::string> names;
        std::error_code error;
        // With the error code a missing folder gives an empty list instead of an exception. The
        // sort follows because directory order is unspecified.
        for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Members are destroyed from the last to the first, so the home outlives the statistics made
    // from its sources.
    LoopbackServer server;
    StatisticsHome home;
    XpSharedPtr<BfStatisticsManager> statistics;
    BfServiceSettings settings;
    std::string folder;
};

}  // namespace tavrin::fixture
