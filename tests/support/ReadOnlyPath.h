#pragma once

// Makes a file or folder read-only for this process until the end of the scope: its write
// permission bits for a user, the immutable flag for the superuser (whom permission bits do not
// bind). Ok is false when neither can be set; the path is then left as it was.

#include <string>

namespace tavrin::fixture {

class ReadOnlyPath {
public:
    explicit ReadOnlyPath(const std::string& path);
    ~ReadOnlyPath();
    ReadOnlyPath(const ReadOnlyPath&) = delete;
    ReadOnlyPath& operator=(const ReadOnlyPath&) = delete;
    bool Ok() const { return m_ok; }

private:
    bool SetImmutable(bool on);
    std::string m_path;
    bool m_ok = false;
    bool m_immutable = false;
    unsigned m_mode = 0;
};

}  // namespace tavrin::fixture
