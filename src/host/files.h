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

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  bool Seek(std::int64_t position);
  bool SeekToEnd();
  // Cuts the file at `length` bytes.
  bool Truncate(std::int64_t length);
  // Closes the file; false when the close reported a failure (data may not have reached it).
  bool Close();

 private:
  int fd_ = -1;
};

// Opens an existing file for reading bytes; not open on failure.
File OpenForReading(std::string_view localPath);
// Creates the file, replacing an existing one by an empty one, for writing.
File CreateOrReplace(std::string_view localPath);
// Opens an existing file for reading and writing, at position 0; never creates one.
File OpenExisting(std::string_view localPath);

bool RemoveFile(std::string_view localPath);
// Renames, replacing an existing target in one step.
bool RenameFile(std::string_view from, std::string_view to);
// Creates one directory; fails when it, or anything of that name, already exists.
bool MakeDirectory(std::string_view localPath);

// Attribute bits of a directory entry, as the find-by-name look-up reports them.
inline constexpr std::uint32_t kAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kAttributeHidden = 0x02;
inline constexpr std::uint32_t kAttributeSystem = 0x04;
inline constexpr std::uint32_t kAttributeVolume = 0x08;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeArchive = 0x20;

struct DirectoryEntry {
  bool found = false;
  std::uint32_t attributes = 0;
};

// Looks an entry up by name; it is found when it exists and its attributes meet the mask
// (an ordinary file is an archive entry, a directory has kAttributeDirectory).
DirectoryEntry FindEntry(std::string_view localPath, std::uint32_t mask);

// The current directory of the process, as a host path.
std::string CurrentDirectory();

// Reads the whole file into `bytes`. False when it cannot be opened for reading or read (a
// directory counts as unreadable), with the system's text of the cause in `reason`; `bytes`
// is then empty.
bool ReadWholeFile(std::string_view localPath, std::string& bytes, std::string& reason);

}  // namespace siltrow::host
