#pragma once
// The user's persistent preferences: the registered "send to" applications,
// the working colour space and monitor profile, palette transparency, engine
// switches, the export and current folders, the start mode of the main
// window, browser view switches and the colour-label names. Held by the
// application object, read from "config.xml" in the preferences folder before
// the first window opens and written back when the application ends.
//
// The file is read key by key: a key that is missing or of another type
// leaves its field at the default while every other key is taken from the
// file, so one damaged or unknown value never costs the user the rest.
//
// Set on the main thread; read from any thread (the engine switches and the
// colour settings are read by document and worker threads), so the values
// sit behind one lock and the getters hand out copies.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/app/BfApplicationParts.h"
#include "framework/config/BfExportParameters.h"
#include "platform/data/XpIniElement.h"
#include "platform/data/XpSerialize.h"
#include "platform/strings/XpString.h"

// The document manager's part in the configuration: changing the engine
// switches develops the current document again. Implemented by the document
// layer, which the framework does not include.
class IBfCurrentDocumentRedeveloper {
public:
    virtual ~IBfCurrentDocumentRedeveloper() = default;
    virtual void RedevelopCurrentDocument() = 0;
};

class BfConfiguration : public XpSerialize, public IBfConfiguration {
public:
    // More registered applications than this in a file are not offered; the
    // entries beyond it are kept as they are and written back after the
    // others, so nothing the file held is lost.
    static constexpr int32_t kMaxRegisteredApplications = 64;

    BfConfiguration();
    ~BfConfiguration() override;

    // Reads the dictionary "Configuration" of the root key by key (see
    // above). 0 when every key read; 0x8000 when "Configuration" is missing
    // (nothing changes) or when some key was missing or of another type (the
    // keys that did read are taken, the others are at their defaults).
    int32_t Load(const XpIniDict* dict) override;
    int32_t Load(XpIniElement* root) override;
    // Adds "Configuration" to the root and writes every key: 0, or 0x8000 at
    // the first key that cannot be written (the rest is left unwritten).
    int32_t Save(XpIniDict* dict) override;
    int32_t Save(XpIniElement* root) override;
    // Takes over the lightbox's navigator switch, and its grid mode when it
    // is 0 to 3. Called just before saving.
    void CaptureViewState(bool showNavigator, int32_t gridMode) override;

    // Registered "send to" applications.
    int32_t GetRegisteredApplicationCount() const;
    // A copy of the entry; the default record for an index out of range.
    BfExportParameters GetRegisteredApplication(int32_t index) const;
    // Appends a copy and returns its index.
    int32_t AddRegisteredApplication(const BfExportParameters& parameters);
    void ClearRegisteredApplications();

    // The parameter pool: development-parameter sets in their typed form
    // (the document layer reads and writes them), added by the pool palette
    // as it saves a set. The file keeps only its count and one empty
    // dictionary per entry, and the entries are not read back.
    int32_t GetParameterPoolCount() const;
    // Null for an index out of range.
    std::shared_ptr<const XpIniDict> GetParameterPoolEntry(int32_t index) const;
    // Appends a set and returns its index (-1 for a null set).
    int32_t AddParameterPoolEntry(std::shared_ptr<const XpIniDict> entry);
    // Nothing for an index out of range.
    void RemoveParameterPoolEntry(int32_t index);

    int32_t GetWorkingColorSpace() const;
    void SetWorkingColorSpace(int32_t colorSpace);
    // The switch is on after loading only when the stored path names an
    // existing file; the path itself is kept either way.
    bool GetUseMonitorProfile() const;
    void SetUseMonitorProfile(bool use);
    XpStringT<char> GetMonitorProfilePath() const;
    void SetMonitorProfilePath(const XpStringT<char>& path);

    // Read by the palettes; nothing but loading sets them.
    bool GetUseTransparentPalette() const;
    int32_t GetActivePaletteAlpha() const;
    int32_t GetInactivePaletteAlpha() const;

    bool GetUseSIMD() const;
    void SetUseSIMD(bool use);
    bool IsSIMDAvailable() const { return m_simdAvailable; }
    // Changing the value first develops the current document again.
    bool GetUseOldEngine() const;
    void SetUseOldEngine(bool use);
    bool GetUsePreDevelopment() const;
    void SetUsePreDevelopment(bool use);
    // Changing the value first develops the current document again.
    bool GetUseMemoryCache() const;
    void SetUseMemoryCache(bool use);
    bool GetGlobalMabikiMode() const;
    // Only loading sets it to true.
    void ClearGlobalMabikiMode();
    // The development start mode of the development settings: always 0.
    int32_t GetDevInitMode() const { return 0; }

    // The export folder, or the user's Pictures folder (not created) when empty.
    XpStringT<char> GetExportDirPath() const;
    void SetExportDirPath(const XpStringT<char>& path);
    // The browser's current folder (stored under the key "CurentFolder").
    XpStringT<char> GetCurrentFolder() const;
    void SetCurrentFolder(const XpStringT<char>& path);
    // The start view mode: 1 browser, 2 lightbox.
    int32_t GetDefaultMode() const;
    void SetDefaultMode(int32_t mode);

    // The browser's view switches. The grid mode is kept as read; the
    // lightbox takes a value outside 0 to 3 as 0 (GetLightboxGridMode).
    bool GetShowNavigator() const;
    int32_t GetGridMode() const;
    int32_t GetLightboxGridMode() const;
    // The lightbox's histogram switch, which travels in the same file.
    bool GetShowHistogramLightbox() const;
    void SetShowHistogramLightbox(bool show);
    // The thumbnail grid's sort order (the browser's sort key 0 to 7 and its
    // direction), kept so that a restart shows the grid as it was left. A
    // stored key outside 0 to 7 reads as 0, the folder's own order.
    int32_t GetThumbnailSortKey() const;
    bool GetThumbnailSortAscending() const;
    void SetThumbnailSort(int32_t key, bool ascending);
    // The usage statistics' last start date, which travels in the same file;
    // empty when the file had none.
    XpStringT<char> GetLastStartDate() const;
    void SetLastStartDate(const XpStringT<char>& date);

    void GetLabelNames(XpStringT<char>* red, XpStringT<char>* yellow, XpStringT<char>* green,
                       XpStringT<char>* blue) const;
    bool GetForceUseOpenGL() const;

    // Who develops the current document again when an engine switch
    // changes; null (the default) for nobody. Not owned.
    void SetRedeveloper(IBfCurrentDocumentRedeveloper* redeveloper);

private:
    struct Values {
        std::vector<BfExportParameters> registeredApplications;
        // Entries of the file beyond the cap, in their order.
        std::vector<BfExportParameters> moreRegisteredApplications;
        std::vector<std::shared_ptr<const XpIniDict>> parameterPool;
        bool showNavigator = true;
        int32_t gridMode = 0;
        int32_t workingColorSpace = 0;
        bool useMonitorProfile = false;
        XpStringT<char> monitorProfilePath;
        XpStringT<char> exportDirPath;
        XpStringT<char> currentFolder;
        int32_t defaultMode = 1;
        bool useTransparentPalette = false;
        int32_t activePaletteAlpha = 100;
        int32_t inactivePaletteAlpha = 70;
        bool useSIMD = true;
        bool useOldEngine = false;
        bool usePreDevelopment = true;
        bool useMemoryCache = true;
        bool globalMabikiMode = false;
        XpStringT<char> labelNames[4] = {"red", "yellow", "green", "blue"};
        bool forceUseOpenGL = false;
        bool showHistogramLightbox = false;
        int32_t thumbnailSortKey = 0;
        bool thumbnailSortAscending = true;
        XpStringT<char> lastStartDate;
    };

    int32_t LoadFrom(const XpIniElement* root);
    int32_t SaveTo(XpIniElement* root) const;
    Values DefaultValues() const;
    void SetEngineSwitch(bool Values::*field, bool value);

    const bool m_simdAvailable;
    mutable std::mutex m_lock;
    Values m_values;
    IBfCurrentDocumentRedeveloper* m_redeveloper = nullptr;
};

// The application's configuration; null when there is no application or its
// configuration is not a BfConfiguration.
BfConfiguration* BfGetConfiguration();
// The view mode the main window starts in: 2 when the configuration's
// default mode is 2, else 1.
int32_t BfGetDefaultViewMode();
// "config.xml" in the preferences folder; with create the folder is made
// when missing. Empty when there is no preferences folder.
XpStringT<char> BfGetConfigurationFilePath(bool create);
