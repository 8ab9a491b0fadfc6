#pragma once
// The framework side of the print dialog: it supplies the image to preview
// and to print.
//   - edit mode (view mode 3): the current document, previewed at preview
//     quality and developed again at full quality for the page;
//   - one file from the browser or the lightbox: a lightbox document of its
//     own for that file;
//   - several files ("plural" print): a work command "PluralPrintMainProc"
//     prepares each selected file's page on a worker and hands it to the
//     dialog (lightbox notification 22001 through the view's plug), which
//     prints it on the main thread before the worker goes on; 22002 tells
//     the dialog the run was cancelled and 22000 that it ended.
// The dialog makes a new view each time it opens; the view ignores every
// request until the dialog has set it up.
//
// Threads: the dialog calls from the main thread; the plural print body runs
// on a worker. The page document is made and deleted under the page lock;
// the flags the worker and the dialog share are atomic. The view observes
// the abort request (20034 naming the print command, 10004) so that the
// progress dialog's Abort stops a plural print before its next file.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "browser/core/BcBrowserServices.h"
#include "document/pixmap/BfPixmap.h"
#include "framework/app/BfView.h"
#include "framework/work/BfWorkCommand.h"
#include "platform/geometry/XpRect.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

class BcLbDocument;
class BfDocument;

// The command code of printing, named by its abort request and its messages.
inline constexpr int32_t kBfPrintCommandCode = 10004;

class BfViewPrintPreview : public BfView {
public:
    // Colour modes of the developed page.
    enum : int32_t {
        kColorSRGB = 1,      // colour management off
        kColorAdobeRGB = 2,  // colour management on
    };

    BfViewPrintPreview();
    // Waits for a live plural-print task (without cancelling it), then lets
    // the documents and pictures go.
    ~BfViewPrintPreview() override;

    void OnNotification(XpSharedPtr<BfNotification> notification) override;

    // The dialog sets these right after making the view.
    void SetNotSetUp(bool notSetUp) { m_notSetUp.store(notSetUp); }
    void SetPlural(bool plural) { m_plural.store(plural); }
    bool IsPlural() const { return m_plural.load(); }

    // Edit mode: the document to print; develops its preview.
    void SetPrintDocument(const XpSharedPtr<BfDocument>& document);
    // One file from the browser (and the first preview of a plural print).
    void SetDocFileName(const XpStringT<char>& path);
    // Stores the colour mode (1 or 2). Answers whether the page must be
    // developed again: only in edit mode, when the mode changed (the
    // document's running development is then stopped first).
    bool UpdateColorSetting(int32_t mode);
    int32_t GetColorMode() const { return m_colorMode.load(); }
    // develop false: the preview; true: a page developed at full quality.
    // Empty when there is nothing to print.
    XpSharedPtr<BfPixmap> RenderPreview(bool develop);
    // fullSize false: the preview's size; true: the page's.
    XpSizeTemplate<long> GetImageSize(bool fullSize);
    XpStringT<char> GetJobTitle();

    // --- plural print
    // Starts the work command (after the previous one ended).
    void StartPluralPrint(bool printFlag, int32_t colorMode);
    // The work command's body, on a worker; answers 1.
    int32_t PluralPrintMainProc();
    // The page the worker has just handed over (valid while 22001 is being
    // answered) and the name of its file.
    XpSharedPtr<BfPixmap> GetPagePixmap();
    XpRectTemplate<long> GetPageRect();
    XpStringT<char> GetPageFileName();
    bool IsFinished() const { return m_finished.load(); }
    bool IsCancelled() const { return m_cancelled.load(); }
    // Waits until the running plural print has ended.
    void WaitPluralPrint();

    // Where a plural print takes its files from: the thumbnail browser's
    // selection in selection order unless set (tests set their own).
    void SetSelectionSource(std::function<BcItemRefList()> source) { m_selection = std::move(source); }

    // Closing the dialog: in edit mode stops the document's development and
    // drops the print pixmaps it made.
    void ReleasePreview();

private:
    bool IsEditMode() const;
    XpSharedPtr<BfPixmapCache> RenderDocumentPixmap(int32_t quality);
    // Reads a JPEG or TIFF file whole; empty when nothing loaded.
    XpSharedPtr<BfPixmapCache> LoadPictureFile(const XpStringT<char>& path, bool* readerFound);
    void ReleasePageDocument();
    void PostToDialog(int32_t code);

    std::atomic<uint32_t> m_taskId{0};
    std::mutex m_pageDataLock;  // the page pixmap, rectangle and name the dialog reads
    XpSharedPtr<BfPixmap> m_pagePixmap;
    XpRectTemplate<long> m_pageRect;
    XpStringT<char> m_fileName;
    std::atomic<bool> m_printFlag{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_cancelled{false};
    std::recursive_mutex m_pageLock;  // guards m_pageDocument
    BcLbDocument* m_pageDocument = nullptr;
    std::atomic<int32_t> m_colorMode{0};

    // Main thread only.
    BcLbDocument* m_lightboxDocument = nullptr;
    XpSharedPtr<BfPixmap> m_previewPixmap;
    XpRectTemplate<long> m_imageRect;
    XpSizeTemplate<long> m_imageSize;
    std::atomic<bool> m_notSetUp{true};
    std::atomic<bool> m_plural{false};
    std::function<BcItemRefList()> m_selection;
};

// The plural print's work command: "PluralPrintMainProc" runs the view's
// body; any other name nothing.
class BcViewPrintPreviewExecutor : public BfWorkCommand {
public:
    BcViewPrintPreviewExecutor(int32_t id, BfViewPrintPreview* view, const XpStringT<char>& name)
        : BfWorkCommand(id, view, name), m_view(view)
    {
    }
    int32_t Execute() override;

private:
    BfViewPrintPreview* m_view;
};
