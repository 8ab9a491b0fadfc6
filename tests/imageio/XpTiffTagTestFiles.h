#pragma once

// Files of the tag tests: the shared sample corpus (when present), the copies in tests/data,
// a private scratch folder, and the independent tools used as oracles.

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace imageio_test {

inline bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The exif-samples corpus: $TAVRIN_CORPUS_DIR, else the shared folder beside the clone (or two
// levels up, where worktrees live); empty when absent.
inline std::string CorpusDir() {
    if (const char* env = std::getenv("TAVRIN_CORPUS_DIR")) {
        const std::string dir = std::string(env) + "/exif-samples";
        return IsDirectory(dir) ? dir : std::string();
    }
    for (const char* up : {"/../shared/corpus", "/../../shared/corpus"}) {
        const std::string dir = std::string(TAVRIN_SOURCE_DIR) + up + "/exif-samples";
        if (IsDirectory(dir)) return dir;
    }
    return std::string();
}

inline std::string DataDir() { return std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio"; }

// Every file below dir whose name ends with one of the extensions (any case), sorted.
inline void FindFiles(const std::string& dir, const std::vector<std::string>& extensions,
                      std::vector<std::string>& out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        if (IsDirectory(path)) {
            FindFiles(path, extensions, out);
            continue;
        }
        for (const std::string& ext : extensions) {
            if (name.size() > ext.size() &&
                strcasecmp(name.c_str() + name.size() - ext.size(), ext.c_str()) == 0) {
                out.push_back(path);
            }
        }
    }
    closedir(d);
    std::sort(out.begin(), out.end());
}

// A fresh private folder, removed with its files.
class ScratchDir {
public:
    ScratchDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavrin-tags-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path_ = buf.data();
    }
    ~ScratchDir() {
        if (path_.empty()) return;
        DIR* d = opendir(path_.c_str());
        if (d) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") unlink((path_ + "/" + name).c_str());
            }
            closedir(d);
        }
        rmdir(path_.c_str());
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

inline bool ToolAvailable(const std::string& tool) {
    const std::string command = "command -v " + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Standard output of a shell command (paths are quoted by the caller).
inline std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
    return out;
}

inline std::string Quote(const std::string& path) {
    std::string q = "'";
    for (char c : path) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

}  // namespace imageio_test
