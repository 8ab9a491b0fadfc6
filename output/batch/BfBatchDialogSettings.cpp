/*
 * Keeps the batch dialog's choices and output details between runs, and turns the selected files
 * into a job. The choices go through a registry section, the details through one XML file per
 * output type, whose path ParameterFilePath builds for both loading and storing. The text helpers
 * work on single strings and share no state. BfAddBatchFiles fills the caller's job and feeds the
 * usage statistics along the way.
 */
#include "output/batch/BfBatchDialogSettings.h"

#include <cmath>

#include "framework/app/BfApplication.h"
#include "framework/app/BfStatisticsManager.h"
#include "framework/strings/BfMessages.h"
#include "imageio/properties/XpImagePropertyReader.h"
#include "output/batch/BfBatchNaming.h"
#include "platform/data/XpDateTime.h"
#include "platform/data/XpRegistry.h"
#include "platform/files/XpPath.h"

namespace {

constexpr const char* kSection = "DialogBatch";
constexpr int32_t kInvalid = static_cast<int32_t>(0x8000);

// An empty result stands for an unknown type or a folder that could not be had; load and store
// both turn it into kInvalid.
XpStringT<char> ParameterFilePath(int32_t type, bool create)
{
    const XpStringT<char> name = BfBatchParameterFileName(type);
    if (name.IsEmpty()) return name;
    const XpStringT<char> folder = XpGetSpecialFolder(kXpFolderPreferences, create);
    return folder.IsEmpty() ? folder : XpJoinPath(folder, name);
}

}  // namespace

BfBatchDialogChoices BfLoadBatchDialogChoices()
{
    BfBatchDialogChoices choices;
    XpRegistry* key = BfOpenRegistryKeyForRead(kSection);
    if (!key) return choices;
    choices.saveDirectory = key->GetString("SaveDirectory", "");
    choices.saveFileType = key->GetString("SaveFileType", "");
    choices.savePrefixName = key->GetString("SavePrefixName", "");
    choices.saveNamingPattern = key->GetString("SaveNamingPattern", "");
    XpRegistry::Close(key);
    return choices;
}

int32_t BfSaveBatchDialogChoices(const BfBatchDialogChoices& choices)
{
    XpRegistry* key = BfOpenRegistryKeyForWrite(kSection);
    if (!key) return kInvalid;
    // Each value is written only if the ones before it succeeded, so a failure can leave the
    // section with some new and some old values.
    int32_t status = key->SetString("SaveDirectory", choices.saveDirectory);
    if (status == 0) status = key->SetString("SaveFileType", choices.saveFileType);
    if (status == 0) status = key->SetString("SavePrefixName", choices.savePrefixName);
    if (status == 0) status = key->SetString("SaveNamingPattern", choices.saveNamingPattern);
    // Closing a writable key makes its values durable.
    const int32_t closed = key->CloseKey();
    XpRegistry::Close(key);
    // The first failed write outranks the result of closing, which is attempted either way.
    return status != 0 ? status : closed;
}

XpStringT<char> BfBatchParameterFileName(int32_t type)
{
    switch (type) {
    case BfExportParameters::kTypeRaw: return "BatchParameterQmf.xml";
    case BfExportParameters::kTypeJpeg: return "BatchParameterJpeg.xml";
    case BfExportParameters::kTypeTiff: return "BatchParameterTiff.xml";
    default: return XpStringT<char>();
    }
}

int32_t BfLoadBatchParameters(int32_t type, BfExportParameters* parameters)
{
    const XpStringT<char> path = ParameterFilePath(type, false);
    if (path.IsEmpty()) return kInvalid;
    // Loading into a copy is what leaves the caller's details untouched when the file fails to
    // load or is rejected below.
    BfExportParameters loaded = *parameters;
    const int32_t status = loaded.LoadFromFile(path);
    if (status != 0) return status;
    const int32_t bits = loaded.GetBitCount();
    const bool accepted = loaded.GetType() == type && loaded.GetColorSpace() >= 1 && loaded.GetColorSpace() <= 3 &&
                          (bits == 8 || bits == 16) && loaded.GetQuality() >= 0 && loaded.GetQuality() <= 3;
    if (!accepted) return kInvalid;
    *parameters = loaded;
    return 0;
}

int32_t BfStoreBatchParameters(int32_t type, const BfExportParameters& parameters)
{
    const XpStringT<char> path = ParameterFilePath(type, true);
    if (path.IsEmpty()) return kInvalid;
    BfExportParameters stored = parameters;
    return stored.SaveToFile(path);
}

XpStringT<char> BfExchangeSlashAndColon(const XpStringT<char>& text)
{
    XpStringT<char> exchanged = text;
    // Gives the copy a buffer of its own before characters are changed in place, so that the
    // caller's text stays as it was.
    exchanged.clone();
    for (long i = 0; i < exchanged.Length(); ++i) {
        char& c = exchanged.At(i);
        // One pass with else-if looks at each character once, so "a/b:c" becomes "a:b/c" and a
        // second exchange restores it. Two replacements in a row would merge both characters into
        // one.
        if (c == '/')
            c = ':';
        else if (c == ':')
            c = '/';
    }
    return exchanged;
}

// Counts lead bytes and takes each one's continuation bytes along. With count 1, the bytes C3 A9
// 31 end at 2, keeping the two-byte character whole. The closing zero is no continuation byte, so
// the inner loop stops there.
XpStringT<char> BfFirstCharacters(const XpStringT<char>& text, long count)
{
    const char* bytes = text.GetBuffer();
    long end = 0;
    for (long characters = 0; bytes[end] != 0 && characters < count; ++characters) {
        ++end;
        // Continuation bytes belong to the character just begun.
        while ((static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) ++end;
    }
    return end == text.Length() ? text : text.Left(end);
}

XpStringT<char> BfBatchOutputSummary(const BfExportParameters& parameters)
{
    const XpStringT<char> colorSpace = BfGetColorSpaceDisplayName(parameters.GetColorSpace());
    switch (parameters.GetType()) {
    case BfExportParameters::kTypeJpeg: {
        XpStringT<char> quality;
        // The quality number becomes part of the string key: 2 looks up "Strings/Quality/2".
        quality.Format("Strings/Quality/%d", static_cast<int>(parameters.GetQuality()));
        return colorSpace + " " + BfGetString(quality);
    }
    case BfExportParameters::kTypeTiff:
        return BfFormatMessage("Strings/BitCount", static_cast<int>(parameters.GetBitCount())) + " " + colorSpace;
    default:
        return XpStringT<char>();
    }
}

void BfAddBatchFiles(const std::vector<BfBatchSource>& sources, int32_t pattern, const XpStringT<char>& prefix,
                     bfBatchParameters* job)
{
    BfApplication* application = BfGetApplication();
    BfStatisticsManager* statistics = application ? application->GetStatisticsManager() : nullptr;
    // Read once, so that all files of the job are aged against the same moment.
    const XpDateTime now = XpDateTime::GetCurrentTime();
    int32_t position = 0;
    for (const BfBatchSource& source : sources) {
        // Counted before the check for gone files: with the second of three gone, the third still
        // gets position 3 in its title.
        ++position;
        job->values.push_back(1);
        if (!source.present) continue;
        XpImagePropertyReader reader;
        // Statistics are optional: without a manager, or when the properties cannot be read, the
        // file still joins the job.
        if (statistics && reader.Open(source.path)) {
            statistics->CountViewOutputModel(reader.GetModelName());
            statistics->CountViewOutputLens(reader.GetLensName());
            const XpDateTime taken = reader.GetDateTimeOriginal();
            // Only a picture that carries its date taken has an age.
            if (taken.IsValid() && now.IsValid() && now.GetValue() >= taken.GetValue())
                statistics->CountViewOutputInterval(
                    static_cast<int32_t>(std::floor(now.GetValue() - taken.GetValue())));
        }
        BfBatchDate date;
        (void)BfGetBatchDate(source.path, &date);
        job->files.push_back({source.path, BfMakeBatchTargetTitle(pattern, source.path, position, prefix, date)});
    }
}
