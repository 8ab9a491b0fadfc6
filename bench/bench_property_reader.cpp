// Files per second when a folder is scanned for the browser's database: the quick property
// reader (a few tags, no tag tree) against a full tag-manager read of the same files. The files
// are the sample corpus (with the copies in tests/data), and a folder of full-size KPX files from
// the fixture builder (24 megapixels, the size a camera writes). Files stay in the page cache,
// so the figures compare the readers, not the disk.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imageio/io/XpImageIo.h"
#include "imageio/properties/XpImagePropertyReader.h"
#include "tests/support/KpxFixtureBuilder.h"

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

void QuickRead(benchmark::State& state, const std::vector<std::string>& files) {
    if (files.empty()) {
        state.SkipWithError("no files");
        return;
    }
    for (auto _ : state) {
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

void BM_QuickReaderCorpus(benchmark::State& state) { QuickRead(state, CorpusFiles()); }
void BM_TagManagerCorpus(benchmark::State& state) { FullRead(state, CorpusFiles()); }
void BM_QuickReaderKpx(benchmark::State& state) { QuickRead(state, KpxFiles()); }
void BM_TagManagerKpx(benchmark::State& state) { FullRead(state, KpxFiles()); }

BENCHMARK(BM_QuickReaderCorpus)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TagManagerCorpus)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuickReaderKpx)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TagManagerKpx)->Unit(benchmark::kMicrosecond);

}  // namespace
