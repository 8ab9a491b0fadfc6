#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/files/XpFile.h"

#include "platform/files/XpFileAsRead.h"

class XpReplacementStream;
struct XpReplacementPieces;
struct XpWrittenTotal;

// A file that replaces another in one step: it is written under a fresh name
// beside the target (so the final rename never crosses file systems), flushed,
// read back, then renamed over the target. Until Commit succeeds the target is
// untouched, and a file never committed is removed when this object goes away.
//
// It is also the one place that decides whether a file may be replaced at all,
// for every writer of the program:
// - a symbolic link is followed to the file it names, which is replaced in its
//   own folder: the link stays a link;
// - a file its user protected (XpIsProtectedTarget: its permission bits deny
//   writing, or the system refuses writing it) is left as it is
//   (kXpFileErrProtected), when the replacement is made and when it commits;
// - the file is replaced only while it is still the file as it was read
//   (XpIsSameFileAsRead: device, inode, size, modification and change times),
//   compared just before the rename; a file another program saved or put
//   there meanwhile stays as that program left it (kXpFileErrChanged), and one
//   it removed or renamed away is not made again (kXpFileErrNotFound). Where
//   nothing was there, the rename never replaces a file made in its instant;
//   an empty file (a reserved name) trades places with the new one, and is
//   compared again and traded back when it changed in that instant; a file
//   that stood for its name only (XpFileAsRead::nameOnly) and that another
//   program removed or renamed away leaves the name free, and is taken as if
//   nothing had been there;
// - only what reads back as written replaces it (kXpFileErrNotReadBack).
class XpReplacementFile {
public:
    // suffixSource gives the random part of the temporary names; empty means
    // the system's random device. Tests hand in a fixed sequence.
    explicit XpReplacementFile(std::function<uint32_t()> suffixSource = {});
    ~XpReplacementFile();
    XpReplacementFile(const XpReplacementFile&) = delete;
    XpReplacementFile& operator=(const XpReplacementFile&) = delete;

    // Creates an empty file ".<name>.<8 hex digits>" in the target's folder
    // through XpCreateTemporaryFile (names already taken are skipped; links
    // are never followed). When the target exists the new file
    // takes its permission bits; otherwise newFileMode less the umask.
    // Temporary files an earlier run left in that folder are removed first.
    // The file is replaced only while it stays as it is at this call (or, when
    // nothing is there, while nothing is). Returns kXpFileOK or a file status:
    // kXpFileErrProtected for a protected file.
    int32_t Create(const std::string& target, mode_t newFileMode = 0666);
    // The same for a writer that read the file earlier: it is replaced only
    // while it is still the file as read (read.exists false: while nothing is
    // there); one that changed already is kXpFileErrChanged here, one that is gone
    // (removed, or renamed or moved away) kXpFileErrNotFound. `read` is of
    // the file a link at target names, as XpLookAtFile gives it.
    int32_t Create(const std::string& target, const XpFileAsRead& read, mode_t newFileMode = 0666);

    // The file that is replaced: the target, or the file a link there names
    // (empty before Create).
    const std::string& Target() const { return m_target; }

    // Names the temporary file of attempt n (0, 1, 2, ... below attempts)
    // instead of the random ".<name>.<hex>" form, for callers whose temporary
    // names are fixed by their file layout. The name is a bare file name
    // (no '/'), created in the target's folder; names already taken by a
    // file, folder or link are skipped. Set before Create.
    using NameForAttempt = std::function<std::string(uint32_t attempt)>;
    void SetNaming(NameForAttempt name, uint32_t attempts);

    // The temporary file's path (empty before Create or after Commit).
    const std::string& Path() const { return m_path; }

    // Writes the whole temporary file (after Create) and reads it back whole:
    // bytes that do not come back as written fail (kXpFileErrNotReadBack) before
    // anything is replaced.
    int32_t Write(const void* data, size_t size);

    // Writes size bytes at offset of the temporary file (after Create), for writers that put
    // pieces anywhere in any order, from several threads at a time (the rows of a picture's tiles
    // as they are finished): each piece is accounted for as OpenStream's writes are, and Commit
    // replaces the target only with a file that holds exactly the pieces written. Pieces do not
    // overlap (a byte written twice fails the check); what no piece covers reads as zero. Not
    // mixed with OpenStream, which empties the file.
    int32_t WriteAt(uint64_t offset, const void* data, size_t size);

    // The file's content can be made again from files that stay (a conversion's output from a
    // raw file that is left as it was): Commit then reads it back, and waits for the disk, only
    // when it replaces a file that holds data. Replacing none (no file, or an empty one such as
    // a reserved name), it renames the file without waiting for the disk: should the system
    // stop within the next moments, the file may be found empty or incomplete, and converting
    // again makes it. Set before Commit.
    void SetRemakeable(bool remakeable) { m_remakeable = remakeable; }

    // Opens the temporary file (after Create, emptied) as *stream for a writer that writes,
    // seeks, reads and writes over what it wrote. What is written through it is accounted for
    // as it goes (a sum over the bytes and their positions, so that a header patched at the end
    // counts as patched), and Commit replaces the target only with a file that reads back from
    // the disk holding exactly that; else kXpFileErrNotReadBack. The stream stays this
    // object's; the writer closes it when done (Commit does otherwise).
    int32_t OpenStream(XpFile** stream);
    // The status of the first write, flush, seek or close of that stream that failed; kXpFileOK
    // while none did. Why a writer that gave up at it could not write the file (a full disk).
    int32_t StreamFailure() const;

    // Flushes the temporary file to disk, checks it (below), renames it over the target, takes
    // its mark off and flushes the folder. Written through OpenStream or WriteAt, the file must
    // read back as written (a remakeable one only when it replaces data, see SetRemakeable).
    // Put in the temporary file's place by another replacement of this process (a writer
    // handed this one's Path as its target), it must read back as that one verified it. On failure the temporary file stays until destruction and the target is unchanged.
    // beforeRename, when given, runs once the file has read back, right before the rename (a
    // writer that must check the target is still the file it read does so there, after the
    // read-back of a large file rather than before it); a status other than kXpFileOK from it
    // keeps the target and is returned. Then the target is compared with the file as read and
    // asked whether it is protected, and stays when it changed (kXpFileErrChanged) or is
    // (kXpFileErrProtected); one that is gone is not made again (kXpFileErrNotFound).
    int32_t Commit(const std::function<int32_t()>& beforeRename = {});

    // Removes the temporary file now (also done by the destructor).
    void Discard();

    // The file Commit put in the target's place, as it stood right after it took that place
    // (for a writer that goes on to hold the file as read); nothing before a Commit succeeded.
    const XpFileAsRead& Written() const { return m_written; }

private:
    void release();
    // Whether the target may be replaced now: still the file as read, not protected. *nameFree
    // tells that the file as read stood for its name only and is gone.
    int32_t mayReplace(bool* nameFree) const;
    // Renames the written file over the target (into a free name: never over a file).
    int32_t putInPlace(bool nameFree);
    // Closes the stream, or ends the pieces of WriteAt: what they wrote, or kXpFileErrWrite when
    // a write failed.
    int32_t finishWriting(XpWrittenTotal* written);
    // Closes the stream and reads back through fd what it wrote.
    int32_t readBackStream(int fd);
    // Whether Commit reads the file back.
    bool readsBack() const;

    std::function<uint32_t()> m_suffixSource;
    NameForAttempt m_naming;
    uint32_t m_namingAttempts = 0;
    std::string m_path;
    std::string m_target;
    std::string m_folder;
    XpFileAsRead m_read;
    XpFileAsRead m_written;
    // The stream of OpenStream, with its account of what it wrote, until the file has read
    // back as written and taken the target's place.
    std::unique_ptr<XpReplacementStream> m_stream;
    // The account of WriteAt's pieces (made by the first one), with its lock.
    std::unique_ptr<XpReplacementPieces> m_pieces;
    std::mutex m_piecesLock;
    bool m_remakeable = false;
    // Open on the temporary file until it is committed or discarded, holding a lock on it:
    // a file of ours that nobody holds was left behind by a program that ended mid-write.
    int m_hold = -1;
};

// A user's file edited where it stands (a few bytes patched in place), under the rule a
// replacement follows: a link is followed to the file it names, a protected file is not opened
// for the edit (kXpFileErrProtected), and the first write or change of size goes through only
// while the path still names the file as it was opened, unchanged:
// else kXpFileErrChanged and nothing is written. An editor checks every patch before it writes
// the first byte, so a file another program saved meanwhile is left as that program left it.
class XpFileEditedInPlace final : public XpFile {
public:
    // Opens the existing file at path for reading and writing (a missing one is kXpFileErrNotFound,
    // never created).
    int32_t OpenForEdit(const XpStringT<char>& path);

    int32_t Write(const void* buffer, uint64_t count, uint64_t* done) override;
    int32_t SetSize(int64_t size) override;
    // The file as the edit has left it so far (written out first), looked at
    // through the open file: true of it under whatever name it has by now.
    XpFileAsRead LookAtEdited();

private:
    int32_t beforeFirstChange();

    std::string m_file;
    struct stat m_read = {};
    bool m_checked = false;
};

// The name a copy of a file takes beside its destination until it is whole: this prefix and six
// letters or digits.
inline constexpr const char kXpCopyTemporaryPrefix[] = ".tavrin-copy-";

// The name a moved file's source takes for the moment between the check that it is still the
// file that was copied and its removal: "." + its name + this suffix. The move holds it meanwhile
// (XpHoldFile); a program that ends within that moment leaves it so, held by no one, and
// XpRemoveStaleTemporaryFiles gives it its name back.
inline constexpr const char kXpMovingAsideSuffix[] = ".tavrin-moving";

// Holds the regular file at path (links are not followed) as this program's temporary files are
// held, with a lock that lasts as long as the descriptor returned; -1 when it is no regular file
// or cannot be opened. A file that a move sets aside is held from before it takes its name aside
// until it is gone or back, so that XpRemoveStaleTemporaryFiles passes it over.
int XpHoldFile(const std::string& path);

// The one maker of this program's temporary files. Makes a new, empty file in the folder, open
// for reading and writing, held (a lock that lasts as long as the descriptor) and marked as ours
// before it has a name where the file system allows (an unnamed file that then takes its name),
// so that a program ended at any moment leaves no file of ours that XpRemoveStaleTemporaryFiles
// does not know. nameForAttempt(n), for n = 0, 1, ... below attempts, gives the bare names to
// try; names taken by a file, folder or link are skipped. Returns the descriptor and sets *path;
// -1 with errno (EEXIST when every name was taken, EINVAL for a name that is not a bare file
// name). mode is less the umask.
int XpCreateTemporaryFile(const std::string& folder, const std::function<std::string(uint32_t)>& nameForAttempt,
                          uint32_t attempts, mode_t mode, std::string* path);

// Holds a temporary file this program has just made (fd open for writing) with a lock that lasts
// as long as the descriptor, then marks it as this program's own: once nobody holds it,
// XpRemoveStaleTemporaryFiles knows it for a file whose writer ended mid-write. False when the
// file system takes no lock or mark; the file is then simply never cleaned up.
bool XpMarkTemporaryFile(int fd);
// Takes the mark off a file of XpMarkTemporaryFile (a read-only one lends its owner write
// permission for the moment); true also when it carried none.
bool XpUnmarkTemporaryFile(int fd);
// Whether a bare file name has one of the forms of this program's temporary files (a moved
// file's name aside among them).
bool XpIsTemporaryFileName(const std::string& name);

// Removes from the folder the temporary files a replacement or a copy left behind when its
// program ended before commit or discard: only regular files (never through a link) that carry
// the mark this program puts on its own temporary files, under one of the names it makes, that
// belong to this user and that no running writer holds. A moved file's source left under its
// name aside (kXpMovingAsideSuffix) that no running move holds is given its own name back when
// that is free: it is never removed here. Create does this for its folder before it makes a new
// one.
void XpRemoveStaleTemporaryFiles(const std::string& folder);

// Hooks for tests of the read-back.
struct XpReplacementFileTesting {
    // Runs between the writing of the bytes and their reading back (in Write, and in Commit
    // for what a stream wrote or another replacement verified), with the file's path (null:
    // nothing).
    using BetweenWriteAndReadBack = void (*)(const char* path);
    static void SetBetweenWriteAndReadBack(BetweenWriteAndReadBack step);
    // Runs in Commit after the last look at the target, right before the written file takes its
    // place, with the target's path (null: nothing): what another program does in that instant.
    using BeforePutInPlace = void (*)(const char* target);
    static void SetBeforePutInPlace(BeforePutInPlace step);
};
