#include "browser/core/BcSamePicture.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "imageio/properties/XpImagePropertyReader.h"

namespace {

std::string_view Key(const XpStringT<char>& text) { return {text.GetBuffer(), size_t(text.Length())}; }

// The looks taken, by path: one a path, the latest. Bounded: a stream of new
// files (a tethered shoot) forgets them all now and then, and they are read
// again once each.
constexpr size_t kMostLooks = 65536;
std::mutex g_looksLock;
std::unordered_map<std::string, BcPictureSeen> g_looks;  // under g_looksLock

bool ImagesDisagree(const XpImageMark& a, const XpImageMark& b) { return a.Known() && b.Known() && !(a == b); }

// Whether the file (now `stamp`) is the one seen, unchanged: its stamp, and
// where its status changed since it was seen, its image (`look` reads it).
template <typename Look>
bool Unchanged(const BcPictureSeen& seen, const BcFileStamp& stamp, const Look& look)
{
    if (!seen.stamp.SameFile(stamp)) return false;
    if (seen.stamp.changedNs == 0 || seen.stamp.changedNs == stamp.changedNs || !seen.image.Known()) return true;
    return !ImagesDisagree(seen.image, look().image);
}

}  // namespace

bool BcIsCaptureTime(const XpStringT<char>& text)
{
    const char* c = text.GetBuffer();
    const size_t length = size_t(text.Length());
    static const char kForm[] = "0000:00:00 00:00:00";
    constexpr size_t kFormLength = sizeof kForm - 1;
    if (length < kFormLength || length == kFormLength + 1) return false;
    for (size_t i = 0; i < length; ++i) {
        const char want = i < kFormLength ? kForm[i] : i == kFormLength ? '.' : '0';
        if (want == '0' ? (c[i] < '0' || c[i] > '9') : c[i] != want) return false;
    }
    return true;
}

bool BcPictureSeen::operator==(const BcPictureSeen& other) const
{
    return Known() == other.Known() &&
           (!Known() || (stamp.SameFile(other.stamp) && stamp.changedNs == other.stamp.changedNs)) &&
           looked == other.looked && image == other.image && taken == other.taken;
}

BcPictureSeen BcLookAtPicture(const XpStringT<char>& path, const BcFileStamp& listed)
{
    if (listed.IsKnown()) {
        std::lock_guard<std::mutex> lock(g_looksLock);
        const auto found = g_looks.find(path.GetBuffer());
        // The same file, unchanged (its change time too): the same picture.
        if (found != g_looks.end() && found->second.stamp == listed) return found->second;
    }
    XpImagePropertyReader reader;
    (void)reader.Open(path);
    return BcPictureSeenBy(reader, path, listed);
}

BcPictureSeen BcPictureSeenBy(const XpImagePropertyReader& reader, const XpStringT<char>& path,
                              const BcFileStamp& listed)
{
    BcPictureSeen seen;
    const XpImagePropertyHelper* helper = reader.GetHelper();
    const struct stat* status = helper ? helper->GetReadStatus() : nullptr;
    // Gone between the listing and the look (renamed meanwhile): the file
    // as listed, its image not looked at.
    if (status == nullptr && helper != nullptr && listed.IsKnown()) return BcPictureSeen(listed);
    if (status == nullptr) {
        // No picture the readers take: its file alone, as seen.
        seen.stamp = BcStampOfFile(path);
        seen.looked = seen.stamp.IsKnown();
        return seen;
    }
    seen.stamp = BcStampOfStatus(*status);
    seen.looked = true;
    seen.image = helper->GetImageMark();
    if (BcIsCaptureTime(helper->GetCaptureTime())) seen.taken = helper->GetCaptureTime();
    std::lock_guard<std::mutex> lock(g_looksLock);
    if (g_looks.size() >= kMostLooks) g_looks.clear();
    g_looks[path.GetBuffer()] = seen;
    return seen;
}

void BcForgetPictureLooks()
{
    std::lock_guard<std::mutex> lock(g_looksLock);
    g_looks.clear();
}

const BcPictureSeen& BcSamePicture::Look(size_t file)
{
    if (!m_looked[file]) {
        const File& listed = (*m_files)[file];
        m_looks[file] = BcLookAtPicture(listed.path, listed.stamp);
        m_looked[file] = true;
    }
    return m_looks[file];
}

std::vector<size_t> BcSamePicture::Pair(const std::vector<Holder>& holders, const std::vector<File>& files)
{
    m_files = &files;
    m_looks.assign(files.size(), BcPictureSeen());
    m_looked.assign(files.size(), false);
    std::vector<size_t> fileOf(holders.size(), kNone);
    std::vector<size_t> holderOf(files.size(), kNone);
    std::unordered_map<std::string_view, size_t> byName;
    std::unordered_multimap<uint64_t, size_t> byInode;
    byName.reserve(files.size());
    byInode.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        // A name listed twice (a folder read while it changed) is its first.
        if (!byName.emplace(Key(files[i].name), i).second || !files[i].stamp.IsKnown()) continue;
        byInode.emplace(files[i].stamp.inode, i);
    }
    const auto open = [&](size_t i) { return holderOf[i] == kNone && files[i].mayPair && files[i].stamp.IsKnown(); };
    const auto claim = [&](size_t h, size_t i) {
        fileOf[h] = i;
        holderOf[i] = h;
    };
    const auto own = [&](const Holder& holder) {
        if (holder.name.IsEmpty()) return kNone;
        const auto found = byName.find(Key(holder.name));
        return found != byName.end() && open(found->second) ? found->second : kNone;
    };

    // 1. Under its name, unchanged.
    for (size_t h = 0; h < holders.size(); ++h)
        if (const size_t i = own(holders[h]); i != kNone && Unchanged(holders[h].seen, files[i].stamp, [&] { return Look(i); }))
            claim(h, i);
    // 2. Its file under another name, where the images do not disagree.
    for (size_t h = 0; h < holders.size(); ++h) {
        const BcPictureSeen& seen = holders[h].seen;
        if (fileOf[h] != kNone || !seen.stamp.IsKnown()) continue;
        const auto [first, last] = byInode.equal_range(seen.stamp.inode);
        for (auto it = first; it != last; ++it) {
            const size_t i = it->second;
            if (!open(i) || !seen.stamp.SameFile(files[i].stamp) ||
                (seen.image.Known() && ImagesDisagree(seen.image, Look(i).image)))
                continue;
            claim(h, i);
            break;
        }
    }
    // One that never saw a file has its name alone: no image found
    // elsewhere takes that name's file from it.
    for (size_t h = 0; h < holders.size(); ++h)
        if (fileOf[h] == kNone && !holders[h].seen.stamp.IsKnown() && holders[h].nameMayTell)
            if (const size_t i = own(holders[h]); i != kNone) claim(h, i);
    // 3. Its image under its own name; else its very file under its own
    // name, written in place (an editor's save: a copy of the picture as
    // it was, elsewhere, comes unrated); else its image anywhere, its very
    // file first.
    bool imagesLeft = false;
    for (size_t h = 0; h < holders.size(); ++h) {
        const XpImageMark& image = holders[h].seen.image;
        if (fileOf[h] != kNone || !image.Known()) continue;
        const size_t i = own(holders[h]);
        if (i != kNone && (Look(i).image == image ||
                           (holders[h].nameMayTell && SameObject(holders[h].seen.stamp, files[i].stamp) &&
                            !MomentsDisagree(holders[h].seen.taken, Look(i).taken))))
            claim(h, i);
        else
            imagesLeft = true;
    }
    if (imagesLeft) {
        // Every file no picture has yet is looked at (once a file: looks are
        // remembered by their stamps).
        std::unordered_multimap<uint64_t, size_t> byImage;
        for (size_t i = 0; i < files.size(); ++i)
            if (open(i) && Look(i).image.Known()) byImage.emplace(m_looks[i].image.digest, i);
        std::unordered_set<std::string_view> named;
        for (const Holder& holder : holders)
            if (!holder.name.IsEmpty()) named.insert(Key(holder.name));
        for (size_t h = 0; h < holders.size(); ++h) {
            const XpImageMark& image = holders[h].seen.image;
            if (fileOf[h] != kNone || !image.Known()) continue;
            size_t best = kNone;
            bool bestIsItsFile = false;
            const auto [first, last] = byImage.equal_range(image.digest);
            for (auto it = first; it != last; ++it) {
                const size_t i = it->second;
                if (!open(i) || !(m_looks[i].image == image)) continue;
                const bool itsFile = SameObject(holders[h].seen.stamp, files[i].stamp);
                if (best == kNone || (itsFile && !bestIsItsFile) || (itsFile == bestIsItsFile && i < best)) {
                    best = i;
                    bestIsItsFile = itsFile;
                }
            }
            if (best == kNone) continue;
            // Its image found only in a file no one else's name holds, while
            // its own name holds a file of its moment: that is the picture
            // an editor wrote anew through another file, and the other an
            // unrated copy of it as it was (rule 4 keeps the name).
            if (const size_t i = own(holders[h]); i != kNone && !bestIsItsFile && holders[h].nameMayTell &&
                                                   !named.count(Key(files[best].name)) &&
                                                   !holders[h].seen.taken.IsEmpty() &&
                                                   Look(i).taken == holders[h].seen.taken)
                continue;
            claim(h, best);
        }
    }
    // 4. Its name, where the two do not tell different moments.
    for (size_t h = 0; h < holders.size(); ++h) {
        const Holder& holder = holders[h];
        if (fileOf[h] != kNone || !holder.nameMayTell) continue;
        const size_t i = own(holder);
        if (i == kNone) continue;
        if (holder.seen.stamp.IsKnown() && MomentsDisagree(holder.seen.taken, Look(i).taken)) continue;
        claim(h, i);
    }
    return fileOf;
}

bool BcSamePicture::Is(const BcPictureSeen& seen, bool sameName, const XpStringT<char>& path,
                       const BcFileStamp& stamp)
{
    if (!stamp.IsKnown() || !seen.stamp.IsKnown()) return false;
    std::optional<BcPictureSeen> now;
    const auto look = [&]() -> const BcPictureSeen& {
        if (!now) now = BcLookAtPicture(path, stamp);
        return *now;
    };
    if (seen.stamp.SameFile(stamp))
        return sameName ? Unchanged(seen, stamp, look) : !ImagesDisagree(seen.image, look().image);
    if (seen.image.Known() && look().image == seen.image) return true;
    // Alone, without the folder's other files to tell where the picture
    // went, a name stands in only with more than the absence of a
    // disagreement: the same file written in place, or the same moment.
    if (!sameName) return false;
    if (BcSamePicture::SameObject(seen.stamp, stamp)) return !MomentsDisagree(seen.taken, look().taken);
    return !seen.taken.IsEmpty() && seen.taken == look().taken;
}

bool BcSamePicture::SameSighting(const BcPictureSeen& a, const BcPictureSeen& b, bool byImage)
{
    if (a.stamp.SameFile(b.stamp)) return !ImagesDisagree(a.image, b.image);
    return byImage && a.image.Known() && a.image == b.image;
}

bool BcSamePicture::SameObject(const BcFileStamp& a, const BcFileStamp& b)
{
    return a.IsKnown() && b.IsKnown() && a.device == b.device && a.inode == b.inode;
}

bool BcSamePicture::MomentsDisagree(const XpStringT<char>& a, const XpStringT<char>& b)
{
    return !a.IsEmpty() && !b.IsEmpty() && a != b;
}
