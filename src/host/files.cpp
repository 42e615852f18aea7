// POSIX realisation of the file services. errno is read here and nowhere else: every
// failure becomes a plain result.
#include "host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace siltrow::host {

// Turns local paths into host paths and wraps POSIX calls in objects that own a descriptor, with
// -1 for none. Opens go through HostPath and OpenHost, and the descriptor passes to a File or a
// DirectoryLock. Replacement builds on File: its constructor creates the temporary file, Write
// gathers bytes or hands them to Put, and Commit flushes, closes and renames, in that order. The
// first failure's text stays in reason_ and stops later writes. Callers turn errno into text after
// a failed call, so nothing that may change it can come between.
std::optional<std::string> HostPath(std::string_view localPath) {
  if (localPath.find('\0') != std::string_view::npos) return std::nullopt;
  std::string result;
  std::string_view rest = localPath;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    // Only a letter gets here, so one comparison is enough: 'c' - 'a' + 'A' is 'C', and "c:" and
    // "C:" read the same variable.
    char letter = rest[0] >= 'a' ? static_cast<char>(rest[0] - 'a' + 'A') : rest[0];
    std::string variable = std::string("SILTROW_DRIVE_") + letter;
    const char* mapped = std::getenv(variable.c_str());
    rest.remove_prefix(2);
    bool absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
    if (mapped && *mapped) {
      result = mapped;
      if (!rest.empty() && !absolute && result.back() != '/') result += '/';
      // Both sides bring a separator: "/srv/d/" and "\web" would join as /srv/d//web, so the one
      // of the rest is dropped.
      if (absolute && result.back() == '/') rest.remove_prefix(1);
    } else if (absolute) {
      // The rest begins with its own separator: the host root.
    } else if (rest.empty()) {
      result = ".";
    }
  }
  result.reserve(result.size() + rest.size());
  for (char c : rest) result += (c == '\\') ? '/' : c;
  return result;
}

namespace {

// Gives a descriptor the caller must own, or -1 with errno set, whether the path was rejected or
// the open failed. O_CLOEXEC keeps the descriptor out of programs started by exec.
int OpenHost(std::string_view localPath, int flags, mode_t mode = 0) {
  std::optional<std::string> path = HostPath(localPath);
  if (!path || path->empty()) {
    // The reason a caller reads, as for any name that names no file.
    errno = path ? ENOENT : EINVAL;
    return -1;
  }
  int fd;
  do {
    fd = ::open(path->c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

std::int64_t File::Size() const {
  struct stat info;
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

// One system read may give less than asked before the end, so this loops until `count` bytes are
// there or a read gives 0. An error after some bytes still returns -1, with the position already
// moved.
std::int64_t File::Read(void* buffer, std::int64_t count) {
  if (fd_ < 0 || count < 0) return -1;
  char* at = static_cast<char*>(buffer);
  std::int64_t total = 0;
  while (total < count) {
    ssize_t got = ::read(fd_, at + total, static_cast<size_t>(count - total));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

namespace {

// Writes all `count` bytes to `fd`: 0, or the system's error of the write that failed.
int WriteAll(int fd, const void* buffer, std::int64_t count) {
  if (fd < 0 || count < 0) return EBADF;
  const char* at = static_cast<const char*>(buffer);
  std::int64_t total = 0;
  while (total < count) {
    ssize_t put = ::write(fd, at + total, static_cast<size_t>(count - total));
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes nothing and names no error: the file can take no more.
    if (put == 0) return ENOSPC;
    total += put;
  }
  return 0;
}

}  // namespace

bool File::Write(const void* buffer, std::int64_t count) { return WriteAll(fd_, buffer, count) == 0; }

std::int64_t File::ReadSome(void* buffer, std::int64_t count) {
  if (fd_ < 0 || count < 0) return -1;
  for (;;) {
    ssize_t got = ::read(fd_, buffer, static_cast<std::size_t>(count));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

std::int64_t File::ReadAt(std::int64_t offset, void* buffer, std::int64_t count) {
  if (fd_ < 0 || count < 0) return -1;
  std::int64_t total = 0;
  char* at = static_cast<char*>(buffer);
  while (total < count) {
    ssize_t got = ::pread(fd_, at + total, static_cast<std::size_t>(count - total), static_cast<off_t>(offset + total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    total += got;
  }
  return total;
}

bool File::Seek(std::int64_t position) {
  return fd_ >= 0 && ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) == position;
}

bool File::Truncate(std::int64_t length) {
  return fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(length)) == 0;
}

bool File::Close() {
  if (fd_ < 0) return true;
  int result = ::close(fd_);
  // Cleared even when the close failed: the number may already belong to another open file, so it
  // must not be closed again.
  fd_ = -1;
  return result == 0;
}

File OpenForReading(std::string_view localPath) { return File(OpenHost(localPath, O_RDONLY)); }

File OpenStoredForReading(std::string_view localPath, bool* isLink, std::int64_t* size) {
  if (isLink) *isLink = false;
  // O_NONBLOCK keeps a planted FIFO from holding the run; the descriptor is then checked to be
  // a regular file before any byte is read.
  int fd = OpenHost(localPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (isLink && errno == ELOOP) *isLink = true;
    return File();
  }
  // Owned from here on, so the refusal below closes it too. The check asks the open descriptor,
  // not the name, so an entry swapped in meanwhile cannot pass for the one opened.
  File file(fd);
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return File();
  if (size) *size = static_cast<std::int64_t>(status.st_size);
  return file;
}

File CreateOrReplace(std::string_view localPath) {
  return File(OpenHost(localPath, O_WRONLY | O_CREAT | O_TRUNC, 0666));
}

File OpenForAppend(std::string_view localPath) {
  return File(OpenHost(localPath, O_RDWR | O_APPEND | O_CREAT, 0666));
}

File CreateNew(std::string_view localPath) {
  return File(OpenHost(localPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
}

// The second attempt is exclusive too, so an entry that comes back in between makes it fail, and
// errno is then that attempt's. A directory under the name survives the unlink, which gives "File
// exists".
File CreateFresh(std::string_view localPath) {
  File file = CreateNew(localPath);
  if (file.IsOpen()) return file;
  RemoveFile(localPath);
  return CreateNew(localPath);
}

bool RemoveFile(std::string_view localPath) {
  std::optional<std::string> path = HostPath(localPath);
  return path && !path->empty() && ::unlink(path->c_str()) == 0;
}

namespace {
// Writes gathered before they go to the file: a rewrite puts a tag or a value at a time.
constexpr std::size_t kGatheredBytes = 64 * 1024;

// The fault that tests ask for, and how many Replacements are still spared it.
std::atomic<ReplacementFault> injected_fault{ReplacementFault::kNone};
std::atomic<int> spared_replacements{0};

// The fault that the Replacement being made meets.
ReplacementFault FaultOfNextReplacement() {
  if (injected_fault.load() == ReplacementFault::kNone) return ReplacementFault::kNone;
  if (spared_replacements.fetch_sub(1) > 0) return ReplacementFault::kNone;
  return injected_fault.load();
}

}  // namespace

void InjectReplacementFaultForTesting(ReplacementFault fault, int spared) {
  // The count goes first, so a thread that sees the new fault also sees its count.
  spared_replacements.store(spared);
  injected_fault.store(fault);
}

Replacement::Replacement(std::string target, std::string temporary, bool buffered)
    : target_(std::move(target)), temporary_(std::move(temporary)), buffered_(buffered) {
  const ReplacementFault fault = FaultOfNextReplacement();
  if (fault == ReplacementFault::kReadOnly) {
    reason_ = std::strerror(EROFS);
    return;
  }
  file_ = CreateFresh(temporary_);
  if (!file_.IsOpen()) {
    reason_ = std::strerror(errno);
    return;
  }
  if (fault == ReplacementFault::kNoSpace) fault_no_space_ = true;
  if (buffered_) gathered_.reserve(kGatheredBytes);
}

Replacement::~Replacement() {
  if (!ended_) Abandon();
}

bool Replacement::Put(std::string_view bytes) {
  if (!Usable()) return false;
  int error = fault_no_space_ && !bytes.empty() ? ENOSPC : WriteAll(file_.fd_, bytes.data(), static_cast<std::int64_t>(bytes.size()));
  // Usable() held on entry, so reason_ was empty until here and a later failure cannot replace the
  // first.
  if (error != 0) reason_ = std::strerror(error);
  return error == 0;
}

// A buffered piece of 65536 bytes or more skips the buffer, after a flush that keeps the bytes in
// order. Smaller ones gather: with 40000 waiting, another 40000 would make 80000, so the first are
// written out and the second wait. For a gathered piece true means only accepted; its failure may
// show at a later Write or at Commit.
bool Replacement::Write(std::string_view bytes) {
  if (!Usable()) return false;
  if (buffered_ && bytes.size() < kGatheredBytes) {
    if (gathered_.size() + bytes.size() > kGatheredBytes && !Flush()) return false;
    gathered_.append(bytes);
    return true;
  }
  return Flush() && Put(bytes);
}

bool Replacement::Flush() {
  const bool written = gathered_.empty() || Put(gathered_);
  gathered_.clear();
  return written && Usable();
}

Status Replacement::Commit() {
  if (ended_) return Failure{"already ended"};
  // Set before any exit, so the destructor does not Abandon; the failure paths below remove a
  // created temporary file themselves.
  ended_ = true;
  if (!file_.IsOpen()) return Failure{reason_.empty() ? std::string(std::strerror(EBADF)) : reason_};
  // The result can be ignored: a failed flush leaves its text in reason_, which is tested after
  // the close.
  Flush();
  const int descriptor = file_.fd_;
  file_.fd_ = -1;
  // A file system that delays its writes may tell of a full disk only at the close.
  if (::close(descriptor) != 0 && reason_.empty()) reason_ = std::strerror(errno);
  if (!reason_.empty()) {
    RemoveFile(temporary_);
    return Failure{reason_};
  }
  if (!RenameFile(temporary_, target_)) {
    // Copied before RemoveFile, whose own call may change errno.
    std::string reason = std::strerror(errno);
    RemoveFile(temporary_);
    return Failure{reason};
  }
  return {};
}

void Replacement::Abandon() {
  if (ended_) return;
  ended_ = true;
  // Asked before the Close, which clears it. When the creation failed, whatever holds the
  // temporary name is not this object's and stays.
  bool opened = file_.IsOpen();
  file_.Close();
  if (opened) RemoveFile(temporary_);
}

bool RenameFile(std::string_view from, std::string_view to) {
  std::optional<std::string> source = HostPath(from);
  std::optional<std::string> target = HostPath(to);
  return source && target && !source->empty() && !target->empty() &&
         ::rename(source->c_str(), target->c_str()) == 0;
}

Status MakeDirectory(std::string_view localPath) {
  std::optional<std::string> path = HostPath(localPath);
  if (!path || path->empty()) return Failure{std::strerror(ENOENT)};
  if (::mkdir(path->c_str(), 0777) != 0) return Failure{std::strerror(errno)};
  return {};
}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);
}

DirectoryLock::Result DirectoryLock::Take(std::string_view localPath) {
  int fd = OpenHost(localPath, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return Result::kFailed;
  int locked;
  do {
    // The lock belongs to this one open of the directory, so even the same object taking the same
    // directory twice gets kHeldElsewhere.
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    bool elsewhere = errno == EWOULDBLOCK;
    ::close(fd);
    return elsewhere ? Result::kHeldElsewhere : Result::kFailed;
  }
  // The former lock goes only once the new one is held, so a failed Take leaves it in place.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return Result::kLocked;
}

EntryKind KindOf(std::string_view localPath) {
  std::optional<std::string> path = HostPath(localPath);
  struct stat info;
  // stat follows links: a link to a directory counts as a directory, a dangling one as nothing.
  if (!path || path->empty() || ::stat(path->c_str(), &info) != 0) return EntryKind::kNothing;
  return S_ISDIR(info.st_mode) ? EntryKind::kDirectory : EntryKind::kFile;
}

std::vector<std::string> DirectoryEntries(std::string_view localPath) {
  std::vector<std::string> names;
  std::optional<std::string> path = HostPath(localPath);
  if (!path || path->empty()) return names;
  DIR* directory = ::opendir(path->c_str());
  if (!directory) return names;
  while (const struct dirent* entry = ::readdir(directory)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(directory);
  return names;
}

std::string CurrentDirectory() {
  char buffer[4096];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return ".";
  return buffer;
}

Result<std::string> ReadWholeFile(std::string_view localPath, std::size_t limit) {
  std::string bytes;
  auto fail = [](int error) { return Failure{std::strerror(error)}; };
  std::optional<std::string> path = HostPath(localPath);
  if (!path) return fail(EINVAL);
  if (path->empty()) return fail(ENOENT);
  int fd = OpenHost(localPath, O_RDONLY);
  if (fd < 0) return fail(errno);
  File file(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0) return fail(errno);
  // Opening a directory for reading succeeds on this host; reading it is what fails.
  if (S_ISDIR(info.st_mode)) return fail(EISDIR);
  char chunk[65536];
  while (bytes.size() < limit) {
    // Never asks past the limit: 70000 is read as 65536 and then 4464 bytes. A limit of 0 reads
    // nothing, but the file must still open.
    std::size_t wanted = std::min(sizeof chunk, limit - bytes.size());
    std::int64_t got = file.Read(chunk, static_cast<std::int64_t>(wanted));
    if (got < 0) return fail(errno);
    bytes.append(chunk, static_cast<std::size_t>(got));
    // File::Read falls short only at the end of the file, so no further read is needed to find it.
    if (got < static_cast<std::int64_t>(wanted)) return bytes;
  }
  return bytes;
}

}  // namespace siltrow::host
