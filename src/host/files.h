// File services of the host: the only place that turns the program's local paths into host
// paths and talks to the file system. Callers: the log, the settings reader, the mirror's path
// operations, the fetch, the side files and the link scan and rewrite.
//
// Local paths keep the program's own form: "\" separates, and an optional drive designator
// "X:" may stand in front. HostPath maps them: every "\" becomes "/", and a leading "X:" maps to
// the directory named by the environment variable SILTROW_DRIVE_X (X upper case), or to the
// host root when that is unset or empty. "C:\web\a.htm" is /web/a.htm, "C:web" is web below the
// current directory ("C:" alone is that directory), and a host path such as /home/me/mirror
// passes unchanged. The empty path names no file: every operation on it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/result.h"

namespace siltrow::host {

// The host path of a local path; nullopt when the path holds a NUL byte and so names no file.
std::optional<std::string> HostPath(std::string_view localPath);

// One open file. Move-only; the destructor closes it. Every operation reports failure as its
// result and leaves no error state behind for the next one.
class File {
 public:
  File() = default;
  explicit File(int descriptor) : fd_(descriptor) {}
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }

  bool IsOpen() const { return fd_ >= 0; }
  // Size in bytes, -1 on failure.
  std::int64_t Size() const;
  // Reads up to `count` bytes, fewer only at the end of the file; -1 on failure.
  std::int64_t Read(void* buffer, std::int64_t count);
  // Writes all `count` bytes; false when any of them could not be written.
  bool Write(const void* buffer, std::int64_t count);
  bool Write(std::string_view text) { return Write(text.data(), static_cast<std::int64_t>(text.size())); }
  // One read of up to `count` bytes, however many the system gives at once (for a small
  // regular file: all of it); 0 at the end, -1 on failure.
  std::int64_t ReadSome(void* buffer, std::int64_t count);
  // Reads up to `count` bytes at `offset` without moving the position; -1 on failure.
  std::int64_t ReadAt(std::int64_t offset, void* buffer, std::int64_t count);
  // Moves the position to `position` bytes from the start; false on failure.
  bool Seek(std::int64_t position);
  // Cuts the file at `length` bytes.
  bool Truncate(std::int64_t length);
  // Closes the file; false when the close reported a failure (data may not have reached it).
  bool Close();

 private:
  // A replacement reads the system's reason of a failed write or close.
  friend class Replacement;

  int fd_ = -1;
};

// Opens an existing file for reading bytes; not open on failure.
File OpenForReading(std::string_view localPath);
// Opens an existing regular file for reading without following a final symbolic link: a
// link, a directory or any other kind of entry under the name gives a file that is not open,
// with `isLink` (when given) telling a symbolic link apart. A stored document is read through
// this, so a link planted in the mirror never makes another file's bytes part of the copy.
// `size` (when given) receives the file's size then.
File OpenStoredForReading(std::string_view localPath, bool* isLink = nullptr, std::int64_t* size = nullptr);
// Creates the file, replacing an existing one by an empty one, for writing.
File CreateOrReplace(std::string_view localPath);
// Opens the file for appending, creating it when missing: every write goes to the end of the
// file as it is then, so two processes appending to it never overwrite each other's bytes.
// Reads start at position 0.
File OpenForAppend(std::string_view localPath);
// Creates a new file for writing; fails when anything of that name exists, a symbolic link
// included, so that no write can reach another file through the name.
File CreateNew(std::string_view localPath);
// A new file of that name, for a temporary file: created as CreateNew does, and when anything
// holds the name already (a leftover, a planted link) that entry is removed, never written
// through, and the file created new once more.
File CreateFresh(std::string_view localPath);

// A new version of a file (a stored document, its side file, a rewritten page): written under
// `temporary`, created fresh beside the target (a leftover or a planted link of that name is
// removed, never written through), and put in the target's place by one rename, so a reader
// finds the old file or the new one whole, never a part. With `buffered`, small writes are
// gathered and cost no system call each. Unless Commit succeeds, the temporary file is
// removed and the target stays as it was. Neither copied nor moved: it names its files.
// Every failure keeps the system's own reason ("No space left on device", "Read-only file
// system"), so that the caller can tell the user why a file was not stored.
class Replacement {
 public:
  Replacement(std::string target, std::string temporary, bool buffered = false);
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // The temporary file was created, and no write has failed.
  bool Usable() const { return file_.IsOpen() && reason_.empty(); }
  // Why it is not usable: the system's reason the temporary file could not be created or the
  // first failed write; empty while it is usable.
  const std::string& Reason() const { return reason_; }
  // Writes `bytes`; false when they (or earlier ones) could not be written.
  bool Write(std::string_view bytes);
  // Writes what is gathered, closes the temporary file and renames it over the target. Fails
  // with the system's reason when it was never created, a write or the close failed, or the
  // rename did; the temporary file is gone then.
  Status Commit();
  // Removes the temporary file; the target stays as it was.
  void Abandon();

 private:
  bool Flush();
  // Writes `bytes` to the temporary file; on failure keeps the first reason.
  bool Put(std::string_view bytes);

  std::string target_;
  std::string temporary_;
  File file_;
  std::string gathered_;
  bool buffered_;
  std::string reason_;  // the first failure's, empty while none came
  bool fault_no_space_ = false;  // an injected fault: every write finds no room
  bool ended_ = false;
};

// For tests only, never called by the program: the next Replacements fail as the system
// makes them fail when a disk fills or a file system is mounted read-only, without either
// being so. After `spared` more Replacements have been made untouched, every one fails:
// kReadOnly when its temporary file is created ("Read-only file system"), kNoSpace at its
// first write ("No space left on device"). kNone ends it.
enum class ReplacementFault { kNone, kReadOnly, kNoSpace };
void InjectReplacementFaultForTesting(ReplacementFault fault, int spared = 0);

bool RemoveFile(std::string_view localPath);
// Renames, replacing an existing target in one step.
bool RenameFile(std::string_view from, std::string_view to);
// Creates one directory; fails when it, or anything of that name, already exists, with the
// system's text for the cause ("File exists").
Status MakeDirectory(std::string_view localPath);

// An advisory lock on a directory, held while the object lives. The kernel releases it when
// the process ends in any way, so a killed run never leaves a stale lock behind.
class DirectoryLock {
 public:
  enum class Result { kLocked, kHeldElsewhere, kFailed };

  DirectoryLock() = default;
  DirectoryLock(DirectoryLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DirectoryLock& operator=(DirectoryLock&& other) noexcept;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();

  // Takes the lock of the directory without waiting: kHeldElsewhere when another process
  // holds it, kFailed when the directory cannot be opened.
  Result Take(std::string_view localPath);

 private:
  int fd_ = -1;
};

enum class EntryKind { kNothing, kFile, kDirectory };

// What the name stands for: nothing (also when it cannot be looked up), a directory, or any
// other entry, which counts as a file.
EntryKind KindOf(std::string_view localPath);

// The names of the entries of a directory ("." and ".." left out), in the order the system
// gives them; empty when it cannot be read.
std::vector<std::string> DirectoryEntries(std::string_view localPath);

// The current directory of the process, as a host path.
std::string CurrentDirectory();

// The bytes of the whole file, or no more than its first `limit` bytes. Fails when it cannot
// be opened for reading or read (a directory counts as unreadable), with the system's text of
// the cause ("No such file or directory").
Result<std::string> ReadWholeFile(std::string_view localPath,
                                  std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace siltrow::host
