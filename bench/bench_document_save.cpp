// Saving a developed 24-megapixel (6000 x 4000) reference KPX through the
// document writer: the whole save (render, encode, flush, rename) as JPEG at
// quality High (85) and as 16-bit TIFF, and the encode alone from an already
// rendered picture, which is what an outside encoder such as vips is compared
// with:
//   vips copy picture.v out.jpg[Q=85]   and   vips copy picture16.v out.tif
//
// Output goes to $TMPDIR (default /tmp); the files are removed afterwards
// unless TAVRIN_BENCH_KEEP is set (to hand the same picture to vips).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "document/commands/BfCommand.h"
#include "document/commands/BfCommandHistory.h"
#include "document/document/BfDocument.h"
#include "document/image/BfViewSettings.h"
#include "document/versions/BfVersionStack.h"
#include "document/writer/BfDocumentWriter.h"
#include "framework/app/BfApplication.h"
#include "framework/strings/BfMessages.h"
#include "imageio/io/XpImageIoJpegYCbCr.h"
#include "imageio/io/XpImageIoTiff.h"
#include "output/writer/BfDocumentWriterImpl.h"
#include "quenor/api/QnEngine.h"
#include "quenor/container/QnImage.h"
#include "tests/support/KpxDocumentFixture.h"

namespace {

// Serves one fixed document: GetCurrentDocument hands back whatever Rig put in current, which is
// null until the picture has opened and again once teardown starts. There is no version
// controller, so callers get a null pointer for it.
class Environment final : public IBfCommandEnvironment {
public:
    XpSharedPtr<IBfCommandDocument> GetCurrentDocument() override { return current; }
    IBfVersionController* GetVersionController() override { return nullptr; }
    XpSharedPtr<IBfCommandDocument> current;
};

// An unset and an empty TMPDIR both fall back to /tmp. With TMPDIR=/var/tmp and the name
// bench_save.JPG the result is /var/tmp/bench_save.JPG.
std::string OutputPath(const char* name)
{
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/" + name;
}

void RemoveOutput(const std::string& path)
{
    // Only the variable's presence counts, so even an empty value or 0 keeps the file. The result
    // of unlink is ignored, because a failed save may have left nothing to remove.
    if (!std::getenv("TAVRIN_BENCH_KEEP")) ::unlink(path.c_str());
}

struct Rig {
    Rig()
    {
        BfCreateApplication(nullptr);
        BfSetCommandEnvironment(&environment);
        BfInstallDocumentWriters();
        ok = vexo_quenor::QnInitialize() == vexo_quenor::kQnOk && picture.Open(6000, 4000);
        // Leaving early still yields a constructed Rig whose destructor will run, with document
        // and environment.current both null. Users therefore have to test ok before touching
        // document.
        if (!ok) return;
        document = picture.document;
        environment.current = XpSharedPtr<IBfCommandDocument>(document);
    }
    ~Rig()
    {
        // Both references to the document go before the picture closes and the engine terminates.
        // The environment is a member and outlives this body only briefly, so its registration has
        // to be cleared here.
        environment.current.reset();
        document.reset();
        picture.Close();
        vexo_quenor::QnTerminate();
        BfSetDocumentWriterFactory(nullptr);
        BfSetCommandEnvironment(nullptr);
        BfDestroyApplication();
    }

    // Returns 0 on success, -1 if the implementation has another type or Write reports an error,
    // and otherwise the status from WaitFinished. impl owns nothing, so writer has to stay in
    // scope until that wait returns.
    int32_t Save(int32_t type, int32_t quality, int32_t bits, const std::string& path)
    {
        BfDocumentWriter writer(type, false, 1, quality, bits, nullptr, 0.0, false);
        auto* impl = dynamic_cast<BfDocumentWriterImpl*>(writer.GetImplementation().get());
        if (!impl || writer.Write(document, XpStringT<char>(path.c_str())) != 0) return -1;
        return impl->WaitFinished();
    }

    bool ok = false;
    Environment environment;
    tavrin::fixture::KpxDocumentFixture picture;
    XpSharedPtr<BfDocument> document;
};

void Save(benchmark::State& state, int32_t type, int32_t quality, int32_t bits, const char* name)
{
    // Built before the timed loop, so starting the engine and opening the picture don't count
    // towards the result.
    Rig rig;
    if (!rig.ok) {
        state.SkipWithError("the reference picture did not open");
        return;
    }
    const std::string path = OutputPath(name);
    for (auto _ : state) {
        if (rig.Save(type, quality, bits, path) != 0) {
            // SkipWithError doesn't leave the loop by itself; the break does, and it still lets
            // RemoveOutput run.
            state.SkipWithError("the save failed");
            break;
        }
    }
    RemoveOutput(path);
}

void BM_SaveJpegHigh(benchmark::State& state) { Save(state, kBfDocumentWriterJpeg, 85, 8, "bench_save.JPG"); }
// Wall time is reported because CPU time of the calling thread would miss work done on other
// threads. The fixed count of three keeps the library from repeating a slow save to find its own.
BENCHMARK(BM_SaveJpegHigh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SaveTiff16(benchmark::State& state) { Save(state, kBfDocumentWriterTiff, 0, 16, "bench_save.TIF"); }
BENCHMARK(BM_SaveTiff16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The encoders alone, from a picture developed once.
void Encode(benchmark::State& state, bool jpeg)
{
    Rig rig;
    if (!rig.ok) {
        state.SkipWithError("the reference picture did not open");
        return;
    }
    // Rendered once, ahead of the loop, so the timing leaves development out. The pixel format has
    // to suit the encoder chosen below: YCbCr8 for JPEG, RGB16 for TIFF.
    const XpSharedPtr<XpPixmapBase> picture = BfDocument::RenderWithDocumentParameters(
        rig.document, jpeg ? bfPixmapTypeYCbCr8 : bfPixmapTypeRGB16, 1, 0.0, 0);
    if (!picture) {
        state.SkipWithError("the render failed");
        return;
    }
    const std::string path = OutputPath(jpeg ? "bench_encode.JPG" : "bench_encode.TIF");
    const XpStringT<char> software("Tavrin");
    for (auto _ : state) {
        XpRectTemplate<long> area;
        int32_t status = 0;
        if (jpeg) {
            XpImageIoJpegYCbCr writer(false, 85, software);
            // The cast gives null for any other pixel map type, so it depends on the format
            // requested from the render above.
            status = writer.SaveImageToPath(XpStringT<char>(path.c_str()),
                                            dynamic_cast<const XpPixmapYCbCr8*>(picture.get()),
                                            XpSharedPtr<XpTiffTagManager>(), nullptr, area, 0, nullptr, false,
                                            nullptr);
        } else {
            XpImageIoTiff writer(false, 16, software);
            status = writer.SaveImageToPath(picture.get(), XpSharedPtr<XpTiffTagManager>(),
                                            XpStringT<char>(path.c_str()), nullptr, area, 0, nullptr, nullptr);
        }
        if (status != 0) {
            state.SkipWithError("the encode failed");
            break;
        }
    }
    RemoveOutput(path);
}

// Uses the same quality of 85 as BM_SaveJpegHigh, so the gap between the two roughly shows what
// the save spends outside the encoder.
void BM_EncodeJpegHigh(benchmark::State& state) { Encode(state, true); }
BENCHMARK(BM_EncodeJpegHigh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_EncodeTiff16(benchmark::State& state) { Encode(state, false); }
BENCHMARK(BM_EncodeTiff16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
