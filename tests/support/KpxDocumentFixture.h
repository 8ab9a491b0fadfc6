#pragma once

// A document over a reference-camera KPX built in memory and opened through
// the raw engine, with the real document summary: the setup the document
// benchmarks share. The caller creates the application and starts the engine
// first, and closes the fixture before stopping the engine.
//
// Header-only: the support library does not link the document library, and
// only programs that do (tests of document and output, benchmarks) include it.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "document/document/BfDocSummary.h"
#include "document/document/BfDocument.h"
#include "quenor/api/QnEngine.h"
#include "quenor/container/QnImage.h"
#include "tests/support/KpxFixtureBuilder.h"

namespace tavrin::fixture {

class KpxDocumentFixture {
public:
    KpxDocumentFixture() = default;
    KpxDocumentFixture(const KpxDocumentFixture&) = delete;
    KpxDocumentFixture& operator=(const KpxDocumentFixture&) = delete;
    ~KpxDocumentFixture() { Close(); }

    // Builds a width x height reference KPX and opens a document over it
    // under the given path (which need not exist); false with the reason.
    bool Open(uint32_t width, uint32_t height, const char* path = "/bench/a.kpx", std::string* why = nullptr)
    {
        std::string reason;
        if (!vexo_quenor::fixture::BuildKpxFixture(vexo_quenor::fixture::ReferenceKpxRecipe(width, height), built,
                                                   &reason))
            return fail(why, "the reference KPX was not built: " + reason);
        file.reset(fmemopen(built.bytes.data(), built.bytes.size(), "rb"));
        if (!file) return fail(why, "the reference KPX could not be read from memory");
        summary = new BfDocSummary(kBfDocumentTypeRaw, XpStringT<char>(path));
        document = BfDocument::Create(XpSharedPtr<IBfDocSummary>(summary));
        vexo_quenor::IQnImage* image = nullptr;
        if (vexo_quenor::QnOpenImage(&image, file.get(), vexo_quenor::kQnKindRaw) != vexo_quenor::kQnOk ||
            image->Load(file.get()) != vexo_quenor::kQnOk) {
            delete image;
            return fail(why, "the engine did not open the reference KPX");
        }
        document->SetQnImage(image);
        return true;
    }

    // Stops the document's developments and lets it go (before the engine stops).
    void Close()
    {
        if (document) document->StopAllDevelopments();
        document.reset();
        summary = nullptr;
        file.reset();
    }

    vexo_quenor::fixture::KpxFixture built;
    std::unique_ptr<FILE, int (*)(FILE*)> file{nullptr, &std::fclose};
    BfDocSummary* summary = nullptr;  // owned by the document
    XpSharedPtr<BfDocument> document;

private:
    static bool fail(std::string* why, const std::string& reason)
    {
        if (why) *why = reason;
        return false;
    }
};

}  // namespace tavrin::fixture
