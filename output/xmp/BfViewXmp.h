#pragma once
// The XMP export of the browser's ratings and colour labels: the selected
// JPEG and TIFF files get "Rating" and "Label" in their own XMP packet, raw
// files in a ".xmp" sidecar beside them. The export runs as the work command
// "xmpProcessThread" and reports like a batch (20001 and 20006 per file,
// message lines as 20038 that tell of writing ratings and labels as XMP and,
// for a file left out, why; 20089 at the end), one file at a time, paced by
// the progress dialog's 20092. A stop (20034) ends it before the next file;
// a stop or cancellation that arrives while a file is written leaves that
// file as it was.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "document/document/BfDocument.h"
#include "framework/app/BfView.h"
#include "platform/strings/XpString.h"

// The request, built from the browser's selected items; the lists run in
// parallel.
struct bfXmpExportParameters {
    std::vector<int32_t> values;  // one per file; not used by the export
    std::vector<std::pair<XpStringT<char>, XpStringT<char>>> paths;  // the first is the file's path
    std::vector<int32_t> labels;   // label bits: 8 red, 4 yellow, 2 green, 1 blue
    std::vector<int32_t> ratings;  // 0..5
};

class BfViewXmp : public BfView {
public:
    BfViewXmp();
    // Waits for a running export (without stopping it).
    ~BfViewXmp() override;

    // Main thread. Keeps the entries of supported image files (raw, JPEG,
    // TIFF) in order; when none is left, says so ("Messages/Xmp/EmptyFile")
    // and answers 0x8000, else 0.
    int32_t FilterTargetFiles(bfXmpExportParameters* request);
    // Main thread. Copies the request and queues the export; 0. A previous
    // export still running is waited for; when it still runs nothing starts.
    int32_t StartExport(const bfXmpExportParameters& request);
    // Waits until the export's work command has ended.
    void WaitForExport();

    void OnNotification(XpSharedPtr<BfNotification> notification) override;

    // The body of "xmpProcessThread".
    void XmpProcessThread();
    // Writes one file's values; the writer's status.
    int32_t ExportFile(const XpSharedPtr<BfDocument>& document, int32_t documentType, int32_t rating,
                       int32_t label);
    // The configured names of the set labels, red, yellow, green, blue in
    // that order without separator; false when a configured name is empty.
    static bool MakeLabelText(int32_t bits, XpStringT<char>* text);

private:
    void PostMessage(const XpSharedPtr<BfDocumentObject>& sender, const XpStringT<char>& text);
    void SetCurrent(const XpSharedPtr<BfDocumentObject>& document);
    // Waits for one 20092, at most a second.
    void WaitForNextFile();

    bfXmpExportParameters m_request;  // written only while no export runs
    uint32_t m_task = 0;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    XpSharedPtr<BfDocumentObject> m_current;  // under m_lock
    std::condition_variable m_nextFile;
    int32_t m_nextFileCount = 0;  // under m_lock
};
