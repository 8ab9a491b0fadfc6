// Files per second when a folder is scanned for the browser's database: the quick property
// reader (a few tags, no tag tree) against a full tag-manager read of the same files. The files
// are the sample corpus (with the copies in tests/data), and a folder of full-size KPX files from
// the fixture builder (24 megapixels, the size a camera writes). Files stay in the page cache,
// so the figures compare the readers, not the disk.
//
// The image mark of a camera-size picture (a JPEG, an uncompressed TIFF, a KPX's raw data, all
// 6000 x 4000), read as the quick reader reads it, beside the mark this reader gave before (three
// 4 KiB blocks, SHA-256), on the same bytes in one run.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "imageio/io/XpImageIo.h"
#include "imageio/properties/XpImageMark.h"
#include "imageio/properties/XpImagePropertyReader.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/support/TiffPictureWriter.h"

namespace {

std::string SourceDir() {
    std::string file = __FILE__;
    file = file.substr(0, file.rfind('/'));   // bench
    return file.substr(0, file.rfind('/'));   // the source tree
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void FindImages(const std::string& dir, std::vector<std::string>& out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        if (IsDirectory(path)) {
            FindImages(path, out);
            continue;
        }
        for (const char* ext : {".jpg", ".jpeg", ".tif", ".tiff"}) {
            const size_t n = std::char_traits<char>::length(ext);
            if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, ext) == 0) {
                out.push_back(path);
            }
        }
    }
    closedir(d);
}

// The corpus: $TAVRIN_CORPUS_DIR/exif-samples, else the shared folder beside the source tree.
const std::vector<std::string>& CorpusFiles() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> found;
        std::vector<std::string> roots;
        if (const char* env = std::getenv("TAVRIN_CORPUS_DIR")) {
            roots.push_back(std::string(env) + "/exif-samples");
        } else {
            roots.push_back(SourceDir() + "/../shared/corpus/exif-samples");
            roots.push_back(SourceDir() + "/../../shared/corpus/exif-samples");
        }
        for (const std::string& root : roots) {
            if (IsDirectory(root)) {
                FindImages(root, found);
                break;
            }
        }
        FindImages(SourceDir() + "/tests/data/imageio", found);
        std::sort(found.begin(), found.end());
        return found;
    }();
    return files;
}

// A folder of full-size KPX files, written once into a private temporary folder and removed at
// exit.
class KpxFolder {
public:
    KpxFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavrin-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        m_dir = pattern;
        vexo_quenor::fixture::KpxFixtureRecipe wanted = vexo_quenor::fixture::ReferenceKpxRecipe(6000, 4000);
        wanted.versions.resize(2);
        vexo_quenor::fixture::KpxFixture built;
        std::string error;
        if (!vexo_quenor::fixture::BuildKpxFixture(wanted, built, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return;
        }
        for (int i = 0; i < 8; ++i) {
            const std::string path = m_dir + "/IMG_" + std::to_string(i) + ".kpx";
            FILE* f = std::fopen(path.c_str(), "wb");
            if (!f) continue;
            const bool written = std::fwrite(built.bytes.data(), 1, built.bytes.size(), f) == built.bytes.size();
            if (std::fclose(f) == 0 && written) m_files.push_back(path);
        }
    }
    ~KpxFolder() {
        for (const std::string& f : m_files) unlink(f.c_str());
        if (!m_dir.empty()) rmdir(m_dir.c_str());
    }
    const std::vector<std::string>& Files() const { return m_files; }

private:
    std::string m_dir;
    std::vector<std::string> m_files;
};

const std::vector<std::string>& KpxFiles() {
    static KpxFolder folder;
    return folder.Files();
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

// One camera-size picture on disk, and where its image data lies.
struct CameraPicture {
    std::string path;
    std::vector<XpImageSpan> spans;
    XpImageLayout layout;
};

// A JPEG and an uncompressed TIFF of 6000 x 4000 (a scene with a camera's grain), and a KPX's
// raw data, written once into a private temporary folder and removed at exit.
class CameraPictures {
public:
    static constexpr uint32_t kWidth = 6000, kHeight = 4000;

    CameraPictures() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavrin-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        m_dir = pattern;
        std::vector<uint8_t> rgb(size_t{kWidth} * kHeight * 3);
        uint32_t grain = 1;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                for (uint32_t c = 0; c < 3; ++c) {
                    grain = grain * 1664525u + 1013904223u;
                    rgb[(size_t{y} * kWidth + x) * 3 + c] =
                        uint8_t((x / 7 + y / 5 + c * 60) % 200 + 20 + (grain >> 28));
                }
        // JPEG: the scans from the first start of scan to the end.
        std::vector<uint8_t> jpeg;
        if (vexo_quenor::fixture::EncodeJpegRgb(rgb, kWidth, kHeight, 92, jpeg)) {
            size_t at = 2;
            while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA)
                at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
            Add("camera.jpg", jpeg, {{at, jpeg.size() - at}}, XpImageLayout());
        }
        // TIFF: 8-bit RGB in strips of 16 rows, the strips after the IFDs.
        vexo_quenor::fixture::TiffPictureRecipe recipe;
        recipe.width = kWidth;
        recipe.height = kHeight;
        recipe.rowsPerStrip = 16;
        recipe.stripsAfterIfd = true;
        recipe.samples.assign(rgb.begin(), rgb.end());
        rgb.clear();
        rgb.shrink_to_fit();
        const std::vector<uint8_t> tiff = vexo_quenor::fixture::MakeTiffPicture(recipe);
        const uint64_t row = uint64_t{kWidth} * 3, strip = row * 16, data = row * kHeight;
        std::vector<XpImageSpan> strips;
        for (uint64_t at = tiff.size() - data; at < tiff.size(); at += strip)
            strips.push_back({at, std::min<uint64_t>(strip, tiff.size() - at)});
        XpImageLayout layout;
        layout.width = kWidth;
        layout.height = kHeight;
        layout.rowsPerStrip = 16;
        layout.rowBytes = row;
        Add("camera.tif", tiff, strips, layout);
        // KPX: the 16-bit sensor rows in one strip after the header region.
        vexo_quenor::fixture::KpxFixtureRecipe raw =
            vexo_quenor::fixture::ReferenceKpxRecipe(kWidth, kHeight);
        vexo_quenor::fixture::KpxFixture built;
        std::string error;
        if (vexo_quenor::fixture::BuildKpxFixture(raw, built, &error)) {
            layout.rowsPerStrip = 0;
            layout.rowBytes = uint64_t{kWidth} * 2;
            Add("camera.kpx", built.bytes, {{built.layout.end, layout.rowBytes * kHeight}}, layout);
        }
    }
    ~CameraPictures() {
        for (const CameraPicture& p : m_pictures) unlink(p.path.c_str());
        if (!m_dir.empty()) rmdir(m_dir.c_str());
    }
    const CameraPicture* Find(const std::string& name) const {
        for (const CameraPicture& p : m_pictures)
            if (p.path.size() >= name.size() &&
                p.path.compare(p.path.size() - name.size(), name.size(), name) == 0)
                return &p;
        return nullptr;
    }

private:
    void Add(const std::string& name, const std::vector<uint8_t>& bytes,
             std::vector<XpImageSpan> spans, XpImageLayout layout) {
        const std::string path = m_dir + "/" + name;
        if (WriteBytes(path, bytes)) m_pictures.push_back({path, std::move(spans), layout});
    }

    std::string m_dir;
    std::vector<CameraPicture> m_pictures;
};

const CameraPictures& Cameras() {
    static CameraPictures pictures;
    return pictures;
}

// The mark this reader gave before: the data's length and a SHA-256 prefix of its first, middle
// and last 4 KiB.
XpImageMark ThreeBlockMark(const std::vector<XpImageSpan>& spans, const XpImageBytes& read) {
    constexpr uint64_t kBlock = 4096;
    uint64_t total = 0;
    for (const XpImageSpan& span : spans) total += span.length;
    if (total < 3 * kBlock) return {};
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = uint8_t(total >> (8 * i));
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), length, sizeof length) != 1)
        return {};
    uint8_t buffer[kBlock];
    for (uint64_t at : {uint64_t{0}, total / 2 - kBlock / 2, total - kBlock}) {
        uint64_t left = kBlock, start = 0;
        for (const XpImageSpan& span : spans) {
            while (left > 0 && at >= start && at < start + span.length) {
                const size_t n = size_t(std::min(left, start + span.length - at));
                if (!read(span.offset + at - start, buffer, n) ||
                    EVP_DigestUpdate(context.get(), buffer, n) != 1)
                    return {};
                at += n;
                left -= n;
            }
            start += span.length;
        }
    }
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) return {};
    XpImageMark mark;
    mark.length = total;
    for (int i = 0; i < 8; ++i) mark.digest = (mark.digest << 8) | digest[i];
    return mark;
}

// The mark of one camera-size picture, the file open as the quick reader holds it; cold: the
// picture's pages dropped from memory before each mark (the quick reader then asks for the runs
// at once, as here).
void Mark(benchmark::State& state, const std::string& name, bool before, bool cold = false) {
    const CameraPicture* picture = Cameras().Find(name);
    const int fd = picture ? open(picture->path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        state.SkipWithError("no picture");
        return;
    }
    size_t bytes = 0, reads = 0;
    const XpImageBytes read = [&](uint64_t at, void* buffer, size_t count) {
        bytes += count;
        ++reads;
        return pread(fd, buffer, count, off_t(at)) == ssize_t(count);
    };
    const XpImageAhead ahead = [&](const std::vector<XpImageSpan>& runs) {
        for (const XpImageSpan& run : runs)
            (void)posix_fadvise(fd, off_t(run.offset), off_t(run.length), POSIX_FADV_WILLNEED);
    };
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            state.ResumeTiming();
        }
        const XpImageMark mark =
            before ? ThreeBlockMark(picture->spans, read)
                   : XpMarkImageData(picture->spans, picture->layout, read, kXpImageMarkBudget,
                                     cold ? ahead : XpImageAhead());
        benchmark::DoNotOptimize(mark.digest);
    }
    close(fd);
    state.counters["KiB read"] = double(bytes) / 1024 / double(state.iterations());
    state.counters["reads"] = double(reads) / double(state.iterations());
}

void QuickRead(benchmark::State& state, const std::vector<std::string>& files, bool cold = false) {
    if (files.empty()) {
        state.SkipWithError("no files");
        return;
    }
    for (auto _ : state) {
        if (cold) {
            // The files' pages dropped from memory, as at a first visit of a folder on a disk.
            state.PauseTiming();
            for (const std::string& path : files) {
                const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                if (fd >= 0) close(fd);
            }
            state.ResumeTiming();
        }
        for (const std::string& path : files) {
            XpImagePropertyReader reader;
            benchmark::DoNotOptimize(reader.Open(path.c_str()));
            benchmark::DoNotOptimize(reader.GetOrientation());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
    state.counters["files"] = static_cast<double>(files.size());
}

void FullRead(benchmark::State& state, const std::vector<std::string>& files) {
    if (files.empty()) {
        state.SkipWithError("no files");
        return;
    }
    for (auto _ : state) {
        for (const std::string& path : files) {
            XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(path.c_str());
            XpSharedPtr<XpTiffTagManager> tags = io->GetTagManager(XpStringT<char>(path.c_str()));
            benchmark::DoNotOptimize(tags.get());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
    state.counters["files"] = static_cast<double>(files.size());
}

std::vector<std::string> CameraFiles() {
    std::vector<std::string> files;
    for (const char* name : {"camera.jpg", "camera.tif", "camera.kpx"})
        if (const CameraPicture* p = Cameras().Find(name)) files.push_back(p->path);
    return files;
}

void BM_QuickReaderCorpus(benchmark::State& state) { QuickRead(state, CorpusFiles()); }
void BM_TagManagerCorpus(benchmark::State& state) { FullRead(state, CorpusFiles()); }
void BM_QuickReaderKpx(benchmark::State& state) { QuickRead(state, KpxFiles()); }
void BM_TagManagerKpx(benchmark::State& state) { FullRead(state, KpxFiles()); }

void BM_ImageMark(benchmark::State& state, const char* name) {
    Mark(state, name, false);
}
void BM_ImageMarkThreeBlocks(benchmark::State& state, const char* name) {
    Mark(state, name, true);
}
void BM_ImageMarkCold(benchmark::State& state, const char* name) {
    Mark(state, name, false, true);
}
void BM_ImageMarkThreeBlocksCold(benchmark::State& state, const char* name) {
    Mark(state, name, true, true);
}
void BM_QuickReaderCamera(benchmark::State& state) {
    QuickRead(state, CameraFiles());
}
void BM_QuickReaderCameraCold(benchmark::State& state) {
    QuickRead(state, CameraFiles(), true);
}

BENCHMARK_CAPTURE(BM_ImageMarkThreeBlocks, jpeg, "camera.jpg")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ImageMark, jpeg, "camera.jpg")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ImageMarkThreeBlocks, tiff, "camera.tif")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ImageMark, tiff, "camera.tif")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ImageMarkThreeBlocks, kpx, "camera.kpx")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ImageMark, kpx, "camera.kpx")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ImageMarkThreeBlocksCold, tiff, "camera.tif")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ImageMarkCold, tiff, "camera.tif")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuickReaderCamera)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuickReaderCameraCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuickReaderCorpus)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TagManagerCorpus)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuickReaderKpx)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TagManagerKpx)->Unit(benchmark::kMicrosecond);

}  // namespace
