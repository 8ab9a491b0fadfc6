#include "browser/folder/BcFolderTree.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool IsFolder(const std::string& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

bool IsApplicationBundle(const std::string& name)
{
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0;
}

std::string Parent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

BcFolderRoots BcGetFolderRoots(const std::string& user)
{
    BcFolderRoots roots;
    roots.users = "/home";
    roots.volumes = "/mnt";
    if (!user.empty())
        for (const std::string& candidate : {"/media/" + user, "/run/media/" + user})
            if (IsFolder(candidate)) {
                roots.volumes = candidate;
                break;
            }
    return roots;
}

BcFolderRoots BcGetFolderRoots()
{
    std::string user;
    if (const char* name = std::getenv("USER"); name && *name) user = name;
    if (user.empty())
        if (const passwd* account = getpwuid(getuid()); account && account->pw_name) user = account->pw_name;
    return BcGetFolderRoots(user);
}

std::string BcFolderDisplayName(const std::string& path)
{
    const std::string trimmed = WithoutTrailingSlash(path);
    if (trimmed == "/") return "/";
    std::string name = trimmed.substr(trimmed.find_last_of('/') + 1);
    std::replace(name.begin(), name.end(), ':', '/');
    return name;
}

BcFolderNode::BcFolderNode(std::string path, int index) : m_path(WithoutTrailingSlash(std::move(path))), m_index(index)
{
}

const std::vector<std::unique_ptr<BcFolderNode>>& BcFolderNode::Children()
{
    if (m_read) return m_children;
    m_read = true;
    std::error_code error;
    fs::directory_iterator entries(m_path, error), end;
    for (; !error && entries != end; entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.empty() || name[0] == '.' || IsApplicationBundle(name)) continue;
        std::error_code kindError;
        if (!entries->is_directory(kindError)) continue;
        const std::string child = m_path == "/" ? "/" + name : m_path + "/" + name;
        m_children.push_back(std::make_unique<BcFolderNode>(child));
    }
    std::sort(m_children.begin(), m_children.end(),
              [](const auto& a, const auto& b) { return a->DisplayName() < b->DisplayName(); });
    return m_children;
}

BcFolderNode* BcFolderNode::FindChild(const std::string& path)
{
    for (const auto& child : Children())
        if (child->Path() == path) return child.get();
    return nullptr;
}

bool BcFolderNode::IsLastFolder() const
{
    if (m_path.empty()) return false;
    std::error_code error;
    fs::directory_iterator entries(m_path, error), end;
    for (; !error && entries != end; entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code kindError;
        if (entries->is_directory(kindError)) return false;
    }
    return true;
}

std::vector<std::string> BcFolderChain(const std::string& path, const BcFolderRoots& roots)
{
    std::vector<std::string> chain;
    std::string step = WithoutTrailingSlash(path);
    if (step.empty() || step[0] != '/') return chain;
    while (step != "/") {
        chain.push_back(step);
        if (step == roots.volumes || step == roots.users) break;
        step = Parent(step);
    }
    return chain;
}

std::string BcFolderToOpen(const std::string& remembered, const std::string& home, const BcFolderRoots& roots)
{
    if (!remembered.empty() && IsFolder(remembered)) return WithoutTrailingSlash(remembered);
    const std::string pictures = WithoutTrailingSlash(home) + "/Pictures";
    if (!home.empty() && IsFolder(pictures)) return pictures;
    return roots.users;
}

bool BcIsSameFolder(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty()) return false;
    std::error_code errorA, errorB;
    const fs::path canonicalA = fs::weakly_canonical(WithoutTrailingSlash(a), errorA);
    const fs::path canonicalB = fs::weakly_canonical(WithoutTrailingSlash(b), errorB);
    if (errorA || errorB) return WithoutTrailingSlash(a) == WithoutTrailingSlash(b);
    return canonicalA == canonicalB;
}
