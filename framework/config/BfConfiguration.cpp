/*
 * Keeps the application's settings as one set of values behind m_lock and moves them to and from
 * an ini tree. Loading starts from the defaults, overlays the keys it finds and then replaces the
 * whole set; saving copies the set out first and writes that copy, so the lock is not held while
 * the tree is worked on. Getters hand out copies and setters store under the same lock, which is
 * not recursive: a method holding it must not call another that takes it. Switching the engine or
 * the memory cache also has the current document developed again. The free functions at the end
 * find the running application's configuration.
 */
#include "framework/config/BfConfiguration.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "framework/app/BfApplication.h"
#include "framework/strings/BfStringsManager.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

namespace {

// The dictionary under the tree's root that holds every key read and written here.
constexpr const char* kRoot = "Configuration";
// Same order as Values::labelNames and the arguments of GetLabelNames: red, yellow, green, blue.
// Reordering one of them alone would swap the names of labels.
constexpr const char* kLabelKeys[4] = {"LabelRedName", "LabelYellowName", "LabelGreenName",
                                       "LabelBlueName"};

// Joins prefix and index, so "RegisteredApplication" and 3 give "RegisteredApplication_3". Loading
// and saving both build their keys here and therefore agree on the form.
XpStringT<char> IndexedKey(const char* prefix, int32_t index)
{
    XpStringT<char> key;
    key.Format("%s_%d", prefix, index);
    return key;
}

// Every host this program builds for has SIMD units (SSE2 on x86-64, NEON
// on 64-bit ARM); only the PowerPC before the 7400 lacked them.
constexpr bool kHostHasSimd = true;

// Reads one key at a time into its field; a key that is missing or of
// another type leaves the field as it is and marks the read incomplete.
class KeyReader {
public:
    explicit KeyReader(const XpIniElement* parent) : m_parent(parent) {}

    // The field is written only after a successful read, so a default placed there beforehand
    // survives a missing key.
    bool Int(const char* key, int32_t* field)
    {
        int32_t value = 0;  // ReadInt may store part of a value that does not fit
        if (!XpSerialize::ReadInt(m_parent, key, &value)) return Missed();
        *field = value;
        return true;
    }
    // Booleans are stored as integers; any value but 0 counts as true. A failed read has already
    // been marked by Int.
    bool Bool(const char* key, bool* field)
    {
        int32_t value = 0;
        if (!Int(key, &value)) return false;
        *field = value != 0;
        return true;
    }
    // Reads into a local first, for the same reason as Int: the field changes only when the read
    // succeeded.
    bool String(const char* key, XpStringT<char>* field)
    {
        XpStringT<char> value;
        if (!XpSerialize::ReadString(m_parent, key, &value)) return Missed();
        *field = value;
        return true;
    }
    // For a key that was read but holds a value that makes no sense, such as a negative count.
    void MarkIncomplete() { m_complete = false; }
    bool IsComplete() const { return m_complete; }

private:
    // Answers false so that a reading method can mark the failure and return in one statement. The
    // mark is never taken back, so one missed key decides the result of the whole load.
    bool Missed()
    {
        m_complete = false;
        return false;
    }
    // Not owned; the element has to outlive the reader.
    const XpIniElement* m_parent;
    bool m_complete = true;
};

}  // namespace

// DefaultValues reads m_simdAvailable, so the class has to declare that member before m_values:
// members are initialised in the order of declaration, not in the order written here.
BfConfiguration::BfConfiguration() : m_simdAvailable(kHostHasSimd), m_values(DefaultValues()) {}

BfConfiguration::~BfConfiguration() = default;

// Takes no lock, because it reads only m_simdAvailable; the constructor and LoadFrom both start
// from it.
BfConfiguration::Values BfConfiguration::DefaultValues() const
{
    Values values;
    values.useSIMD = m_simdAvailable;
    // No display profile of the system is known here; the display is taken
    // as sRGB until the user chooses a profile.
    return values;
}

// The overloads for a dictionary and for a plain element share one implementation each for loading
// and saving.
int32_t BfConfiguration::Load(const XpIniDict* dict) { return LoadFrom(dict); }
int32_t BfConfiguration::Load(XpIniElement* root) { return LoadFrom(root); }
int32_t BfConfiguration::Save(XpIniDict* dict) { return SaveTo(dict); }
int32_t BfConfiguration::Save(XpIniElement* root) { return SaveTo(root); }

// Without a usable "Configuration" dictionary the current settings stay untouched. Otherwise they
// are replaced even when keys were missing: those take their defaults, not their former values,
// and the error answered then only says that the file was incomplete.
int32_t BfConfiguration::LoadFrom(const XpIniElement* root)
{
    const XpIniElement* configuration = root ? root->Get(kRoot) : nullptr;
    if (!configuration || configuration->GetType() != kXpIniTypeDict) return kBfErrorGeneric;

    Values values = DefaultValues();
    KeyReader read(configuration);

    int32_t count = 0;
    // When the count itself cannot be read, no entry is looked for and the list stays empty.
    if (read.Int("RegisteredApplicationCount", &count)) {
        if (count < 0) read.MarkIncomplete();
        // Entries that do not load are dropped; the others remain.
        const auto load = [&](const XpIniElement* entry, std::vector<BfExportParameters>* into) {
            BfExportParameters parameters;
            if (entry && entry->GetType() == kXpIniTypeDict && parameters.Load(entry) == 0)
                into->push_back(parameters);
        };
        // A negative count becomes 0 here, so the loop does not run; the read has been marked
        // incomplete above.
        const int32_t capped = std::clamp(count, 0, kMaxRegisteredApplications);
        for (int32_t n = 0; n < capped; ++n)
            load(configuration->Get(IndexedKey("RegisteredApplication", n)), &values.registeredApplications);
        // Beyond the cap, only the entries the file holds are looked at, so a
        // huge count costs nothing.
        if (count > capped) {
            std::vector<std::pair<int32_t, XpStringT<char>>> more;
            // The cast is sound because the type was checked to be a dictionary on entry.
            for (const XpStringT<char>& key : static_cast<const XpIniDict*>(configuration)->GetKeys()) {
                int32_t n = -1;
                // The number scanned is not enough: "RegisteredApplication_07" and
                // "RegisteredApplication_7x" both scan as 7. Comparing with the key built from n
                // lets only the exact spelling through, so no index is taken twice.
                if (std::sscanf(key.GetBuffer(), "RegisteredApplication_%d", &n) == 1 && n >= capped &&
                    n < count && key == IndexedKey("RegisteredApplication", n))
                    more.emplace_back(n, key);
            }
            // Sorted by number, since in text order 10 would come before 9 and the applications
            // would change places at the next save.
            std::sort(more.begin(), more.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& [n, key] : more) load(configuration->Get(key), &values.moreRegisteredApplications);
        }
    }
    // Only the count of the pool is stored; its entries are not read back.
    int32_t poolCount = 0;
    (void)read.Int("ParameterPoolCount", &poolCount);

    (void)read.Int("WorkingColorSpace", &values.workingColorSpace);
    (void)read.Bool("UseMonitorProfile", &values.useMonitorProfile);
    (void)read.String("MonitorProfilePath", &values.monitorProfilePath);
    (void)read.Bool("UseTransparentPalette", &values.useTransparentPalette);
    (void)read.Int("ActivePaletteAlpha", &values.activePaletteAlpha);
    (void)read.Int("InactivePaletteAlpha", &values.inactivePaletteAlpha);
    (void)read.Bool("UseSIMD", &values.useSIMD);
    (void)read.Bool("UseOldEngine", &values.useOldEngine);
    (void)read.Bool("UsePreDevelopment", &values.usePreDevelopment);
    (void)read.Bool("UseMemoryCache", &values.useMemoryCache);
    (void)read.Bool("GlobalMabikiMode", &values.globalMabikiMode);
    (void)read.String("ExportDirPath", &values.exportDirPath);
    (void)read.String("CurentFolder", &values.currentFolder);  // spelled so in every file
    (void)read.Int("DefaultMode", &values.defaultMode);
    (void)read.Bool("ShowNavigator", &values.showNavigator);
    (void)read.Int("ShowGridMode", &values.gridMode);
    (void)read.Bool("ShowHistogramLightbox", &values.showHistogramLightbox);
    for (int i = 0; i < 4; ++i) (void)read.String(kLabelKeys[i], &values.labelNames[i]);
    // A file from before the usage statistics existed has no date; that is
    // not a fault of the file.
    if (!XpSerialize::ReadString(configuration, "LastStartDate", &values.lastStartDate))
        values.lastStartDate = XpStringT<char>("");
    (void)read.Bool("forceUseOpenGL", &values.forceUseOpenGL);
    // Nor is a file from before the sort order was kept at fault.
    int32_t sortKey = 0;
    // Read past the KeyReader, so that a missing key does not mark the load incomplete. A key
    // outside 0 to 7, say 9, falls back to 0.
    if (XpSerialize::ReadInt(configuration, "ThumbnailSortKey", &sortKey))
        values.thumbnailSortKey = sortKey >= 0 && sortKey <= 7 ? sortKey : 0;
    int32_t ascending = 1;
    if (XpSerialize::ReadInt(configuration, "ThumbnailSortAscending", &ascending))
        values.thumbnailSortAscending = ascending != 0;

    // A profile that has gone since is switched off, its path kept.
    values.useMonitorProfile =
        values.useMonitorProfile && XpFileExists(values.monitorProfilePath);

    // The lock is taken only for the exchange, after all reading and the file check. Other threads
    // see either the old set or the new one, never a mixture.
    std::lock_guard<std::mutex> guard(m_lock);
    m_values = std::move(values);
    return read.IsComplete() ? 0 : kBfErrorGeneric;
}

// Stops at the first failure and leaves in the tree what was added until then, so a caller should
// discard the tree on an error.
int32_t BfConfiguration::SaveTo(XpIniElement* root) const
{
    Values values;
    {
        // Works on a copy from here on; changes made by other threads meanwhile go into the next
        // save.
        std::lock_guard<std::mutex> guard(m_lock);
        values = m_values;
    }
    if (!root || root->Add(kRoot, kXpIniTypeDict, 0) != kXpIniOK) return kBfErrorGeneric;
    XpIniElement* configuration = root->Get(kRoot);
    if (!configuration) return kBfErrorGeneric;
    auto writeInt = [configuration](const char* key, int32_t value) {
        return WriteInt(configuration, key, value);
    };
    auto writeString = [configuration](const char* key, const XpStringT<char>& value) {
        return WriteString(configuration, key, value.GetBuffer());
    };

    // The entries beyond the cap are joined on again, so that saving does not lose them. Numbering
    // is by place in the joined list: if entry 1 of 3 failed to load, entries 0 and 2 are saved as
    // 0 and 1 with a count of 2.
    std::vector<BfExportParameters> applications = values.registeredApplications;
    applications.insert(applications.end(), values.moreRegisteredApplications.begin(),
                        values.moreRegisteredApplications.end());
    const int32_t count = int32_t(applications.size());
    if (!writeInt("RegisteredApplicationCount", count)) return kBfErrorGeneric;
    for (int32_t n = 0; n < count; ++n) {
        const XpStringT<char> key = IndexedKey("RegisteredApplication", n);
        if (configuration->Add(key, kXpIniTypeDict, 0) != kXpIniOK) return kBfErrorGeneric;
        XpIniElement* entry = configuration->Get(key);
        if (!entry || applications[size_t(n)].Save(entry) != 0) return kBfErrorGeneric;
    }
    const int32_t poolCount = int32_t(values.parameterPool.size());
    if (!writeInt("ParameterPoolCount", poolCount)) return kBfErrorGeneric;
    for (int32_t n = 0; n < poolCount; ++n)
        if (configuration->Add(IndexedKey("ParameterPool", n), kXpIniTypeDict, 0) != kXpIniOK)
            return kBfErrorGeneric;

    // The chain ends at the first write that fails. Each key has to be spelled as in LoadFrom; for
    // those read through KeyReader, a difference would make every later load report an incomplete
    // file.
    const bool written =
        writeInt("WorkingColorSpace", values.workingColorSpace) &&
        writeInt("UseMonitorProfile", values.useMonitorProfile) &&
        writeString("MonitorProfilePath", values.monitorProfilePath) &&
        writeInt("UseTransparentPalette", values.useTransparentPalette) &&
        writeInt("ActivePaletteAlpha", values.activePaletteAlpha) &&
        writeInt("InactivePaletteAlpha", values.inactivePaletteAlpha) &&
        writeInt("UseSIMD", values.useSIMD) && writeInt("UseOldEngine", values.useOldEngine) &&
        writeInt("UsePreDevelopment", values.usePreDevelopment) &&
        writeInt("UseMemoryCache", values.useMemoryCache) &&
        writeInt("GlobalMabikiMode", values.globalMabikiMode) &&
        writeString("ExportDirPath", values.exportDirPath) &&
        writeString("CurentFolder", values.currentFolder) &&
        writeInt("DefaultMode", values.defaultMode) &&
        writeInt("ShowNavigator", values.showNavigator) &&
        writeInt("ShowGridMode", values.gridMode) &&
        writeInt("ShowHistogramLightbox", values.showHistogramLightbox) &&
        writeString(kLabelKeys[0], values.labelNames[0]) &&
        writeString(kLabelKeys[1], values.labelNames[1]) &&
        writeString(kLabelKeys[2], values.labelNames[2]) &&
        writeString(kLabelKeys[3], values.labelNames[3]) &&
        writeString("LastStartDate", values.lastStartDate) &&
        writeInt("forceUseOpenGL", values.forceUseOpenGL) &&
        writeInt("ThumbnailSortKey", values.thumbnailSortKey) &&
        writeInt("ThumbnailSortAscending", values.thumbnailSortAscending);
    return written ? 0 : kBfErrorGeneric;
}

// A grid mode outside 0 to 3 is ignored and the former one kept, while the navigator state is
// stored in either case.
void BfConfiguration::CaptureViewState(bool showNavigator, int32_t gridMode)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_values.showNavigator = showNavigator;
    if (gridMode >= 0 && gridMode <= 3) m_values.gridMode = gridMode;
}

// Answers by value: the copy is made before the guard releases the lock, so a string cannot change
// while it is being copied.
#define BF_CONFIG_GET(type, name, field)                                                         \
    type BfConfiguration::name() const                                                           \
    {                                                                                            \
        std::lock_guard<std::mutex> guard(m_lock);                                               \
        return m_values.field;                                                                   \
    }
// Stores the value as given, without a range check. A setting that needs a check or a side effect
// has its own method instead.
#define BF_CONFIG_SET(type, name, field)                                                         \
    void BfConfiguration::name(type value)                                                       \
    {                                                                                            \
        std::lock_guard<std::mutex> guard(m_lock);                                               \
        m_values.field = value;                                                                  \
    }

BF_CONFIG_GET(int32_t, GetWorkingColorSpace, workingColorSpace)
BF_CONFIG_SET(int32_t, SetWorkingColorSpace, workingColorSpace)
BF_CONFIG_GET(bool, GetUseMonitorProfile, useMonitorProfile)
BF_CONFIG_SET(bool, SetUseMonitorProfile, useMonitorProfile)
BF_CONFIG_GET(XpStringT<char>, GetMonitorProfilePath, monitorProfilePath)
BF_CONFIG_SET(const XpStringT<char>&, SetMonitorProfilePath, monitorProfilePath)
BF_CONFIG_GET(bool, GetUseTransparentPalette, useTransparentPalette)
BF_CONFIG_GET(int32_t, GetActivePaletteAlpha, activePaletteAlpha)
BF_CONFIG_GET(int32_t, GetInactivePaletteAlpha, inactivePaletteAlpha)
BF_CONFIG_GET(bool, GetUseSIMD, useSIMD)
BF_CONFIG_SET(bool, SetUseSIMD, useSIMD)
BF_CONFIG_GET(bool, GetUseOldEngine, useOldEngine)
BF_CONFIG_GET(bool, GetUsePreDevelopment, usePreDevelopment)
BF_CONFIG_SET(bool, SetUsePreDevelopment, usePreDevelopment)
BF_CONFIG_GET(bool, GetUseMemoryCache, useMemoryCache)
BF_CONFIG_GET(bool, GetGlobalMabikiMode, globalMabikiMode)
BF_CONFIG_SET(const XpStringT<char>&, SetExportDirPath, exportDirPath)
BF_CONFIG_GET(XpStringT<char>, GetCurrentFolder, currentFolder)
BF_CONFIG_SET(const XpStringT<char>&, SetCurrentFolder, currentFolder)
BF_CONFIG_GET(int32_t, GetDefaultMode, defaultMode)
BF_CONFIG_SET(int32_t, SetDefaultMode, defaultMode)
BF_CONFIG_GET(bool, GetShowNavigator, showNavigator)
BF_CONFIG_GET(int32_t, GetGridMode, gridMode)
BF_CONFIG_GET(bool, GetShowHistogramLightbox, showHistogramLightbox)
BF_CONFIG_SET(bool, SetShowHistogramLightbox, showHistogramLightbox)
BF_CONFIG_GET(XpStringT<char>, GetLastStartDate, lastStartDate)
BF_CONFIG_SET(const XpStringT<char>&, SetLastStartDate, lastStartDate)
BF_CONFIG_GET(bool, GetForceUseOpenGL, forceUseOpenGL)
BF_CONFIG_GET(int32_t, GetThumbnailSortKey, thumbnailSortKey)
BF_CONFIG_GET(bool, GetThumbnailSortAscending, thumbnailSortAscending)

void BfConfiguration::SetThumbnailSort(int32_t key, bool ascending)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The same rule as when loading: an unknown key becomes 0. Key and direction change under one
    // lock, though they are read by separate getters.
    m_values.thumbnailSortKey = key >= 0 && key <= 7 ? key : 0;
    m_values.thumbnailSortAscending = ascending;
}

#undef BF_CONFIG_GET
#undef BF_CONFIG_SET

// Counts only the entries up to the cap at loading and those added since; the ones kept beyond the
// cap are not reachable by index.
int32_t BfConfiguration::GetRegisteredApplicationCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return int32_t(m_values.registeredApplications.size());
}

BfExportParameters BfConfiguration::GetRegisteredApplication(int32_t index) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // An index out of range answers default parameters, which the caller cannot tell from a
    // registered entry by the result alone.
    if (index < 0 || size_t(index) >= m_values.registeredApplications.size()) return {};
    return m_values.registeredApplications[size_t(index)];
}

int32_t BfConfiguration::AddRegisteredApplication(const BfExportParameters& parameters)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_values.registeredApplications.push_back(parameters);
    // The index of the new entry, valid until the list is cleared or a configuration is loaded.
    return int32_t(m_values.registeredApplications.size()) - 1;
}

void BfConfiguration::ClearRegisteredApplications()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_values.registeredApplications.clear();
}

int32_t BfConfiguration::GetParameterPoolCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return int32_t(m_values.parameterPool.size());
}

std::shared_ptr<const XpIniDict> BfConfiguration::GetParameterPoolEntry(int32_t index) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || size_t(index) >= m_values.parameterPool.size()) return {};
    // Shares ownership, so the caller's entry stays alive when it is removed from the pool or the
    // configuration is loaded again.
    return m_values.parameterPool[size_t(index)];
}

int32_t BfConfiguration::AddParameterPoolEntry(std::shared_ptr<const XpIniDict> entry)
{
    // Null is refused with -1, so an empty answer from GetParameterPoolEntry can only mean an
    // index out of range.
    if (!entry) return -1;
    std::lock_guard<std::mutex> guard(m_lock);
    m_values.parameterPool.push_back(std::move(entry));
    return int32_t(m_values.parameterPool.size()) - 1;
}

void BfConfiguration::RemoveParameterPoolEntry(int32_t index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || size_t(index) >= m_values.parameterPool.size()) return;
    // Later entries move down by one: after removing 1, the former entry 2 is found at 1. Indices
    // kept by callers have to be adjusted.
    m_values.parameterPool.erase(m_values.parameterPool.begin() + index);
}

// The member pointer selects which switch to change, so both share this sequence. Setting the
// value already held does nothing and does not develop again.
void BfConfiguration::SetEngineSwitch(bool Values::*field, bool value)
{
    IBfCurrentDocumentRedeveloper* redeveloper = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_values.*field == value) return;
        // Copied under the lock but called after its release: the redevelopment may read this
        // configuration, which would deadlock otherwise. Until it returns, the getters still give
        // the old value.
        redeveloper = m_redeveloper;
    }
    // The current document is developed again before the switch changes;
    // no lock is held while the document manager works.
    if (redeveloper) redeveloper->RedevelopCurrentDocument();
    std::lock_guard<std::mutex> guard(m_lock);
    m_values.*field = value;
}

void BfConfiguration::SetUseOldEngine(bool use) { SetEngineSwitch(&Values::useOldEngine, use); }
void BfConfiguration::SetUseMemoryCache(bool use) { SetEngineSwitch(&Values::useMemoryCache, use); }

void BfConfiguration::ClearGlobalMabikiMode()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_values.globalMabikiMode = false;
}

XpStringT<char> BfConfiguration::GetExportDirPath() const
{
    XpStringT<char> path;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        path = m_values.exportDirPath;
    }
    // An empty path means the pictures folder. The fallback is not stored, so the setting stays
    // empty and the folder is looked up at each call.
    return path.IsEmpty() ? XpGetSpecialFolder(kXpFolderPictures, false) : path;
}

int32_t BfConfiguration::GetLightboxGridMode() const
{
    const int32_t mode = GetGridMode();
    // The unsigned cast covers both ends in one comparison: -1 becomes 4294967295 and gives 0, as
    // 4 does. Needed because loading takes over the grid mode unchecked.
    return uint32_t(mode) < 4 ? mode : 0;
}

void BfConfiguration::GetLabelNames(XpStringT<char>* red, XpStringT<char>* yellow,
                                    XpStringT<char>* green, XpStringT<char>* blue) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A caller passes null for a name it does not want.
    XpStringT<char>* out[4] = {red, yellow, green, blue};
    for (int i = 0; i < 4; ++i)
        if (out[i]) *out[i] = m_values.labelNames[i];
}

void BfConfiguration::SetRedeveloper(IBfCurrentDocumentRedeveloper* redeveloper)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Kept as a plain pointer and not owned: the redeveloper has to be replaced or set to null
    // before it is destroyed. With null, the switches change without a redevelopment.
    m_redeveloper = redeveloper;
}

BfConfiguration* BfGetConfiguration()
{
    BfApplication* application = BfGetApplication();
    // Null when there is no application, when it has no configuration or when that is of another
    // type; callers have to check.
    return application ? dynamic_cast<BfConfiguration*>(application->GetConfiguration()) : nullptr;
}

int32_t BfGetDefaultViewMode()
{
    const BfConfiguration* configuration = BfGetConfiguration();
    // Only a stored 2 gives 2; any other value, or no configuration, gives 1.
    return configuration && configuration->GetDefaultMode() == 2 ? 2 : 1;
}

XpStringT<char> BfGetConfigurationFilePath(bool create)
{
    const XpStringT<char> folder = XpGetSpecialFolder(kXpFolderPreferences, create);
    // Without a folder the answer is empty, rather than a bare "config.xml" that would be taken
    // relative to the working directory.
    if (folder.IsEmpty()) return folder;
    return XpJoinPath(folder, "config.xml");
}
