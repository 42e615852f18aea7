// Local paths and directories of the mirror: separators, splitting, existence tests, creating
// missing directories, deleting, and the local file name of a URL path. Callers: the run, the
// fetch, the link scan and the rewrite. The operations keep no state; files go through
// host/files.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/result.h"
#include "support/bounded_text.h"

namespace siltrow {

// A drive letter and its colon ("C:"): the root of a drive, which always exists.
constexpr bool IsDriveDesignator(std::string_view text) {
  return text.size() == 2 && text[1] == ':' && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}
inline constexpr std::string_view kCannotCreatePathMessage = "Can't create path: ";

// The separators of local paths and URL paths alike.
constexpr bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Appends "\" unless the path ends in "\" or ":"; the empty path becomes "\". A path of 255
// characters stays unchanged.
void AddBackslash(Str255& path);
// Every "/" becomes "\"; nothing else changes.
Str255 SlashesToBackslashes(const Str255& path);
// Leaves the directory part (with its final "/" or "\") in `path` and the rest in `name`.
void SplitPath(Str255& path, Str255& name);
// True for a drive designator ("C:", "C:\"), without a look-up; otherwise true when a directory
// of that name exists (an ordinary file does not count). A two-character name such as "m2" is
// looked up like any other, so a mirror of that name is created.
bool DirectoryExists(const Str255& directory);
// A directory that could not be created, and the system's reason.
struct PathFailure {
  Str255 directory;
  std::string reason;
};
// Success, or the directory that could not be created and why.
using PathStatus = host::Result<void, PathFailure>;

// Creates the directory and its missing ancestors, top down. Succeeds when it exists
// afterwards; otherwise fails with the first level that could not be created (a file may
// stand in its place), which the caller names in its "Can't create path: " message.
PathStatus CreatePath(const Str255& directory);
// Makes sure every directory on the way to the file `filePath` exists; the result of
// CreatePath when one was missing.
PathStatus EnsureDirectory(const Str255& filePath);
// True when an entry of that name exists, a directory included.
bool FileExists(const Str255& path);
// Deletes the file; every failure is ignored and leaves no error state behind.
void DeleteFile(const Str255& path);

// The temporary file of a page's link rewrite: in the document's own directory, its name up to
// the first "." followed by "$TEMP$" ("page.htm" gives "page.$TEMP$", "page" gives
// "page.$TEMP$").
std::string TempFileName(const Str255& localName);
// The name that receives a body, and then a side file, while it is written: the local file
// name and this suffix. It replaces its target only once it is complete.
inline constexpr std::string_view kPartialBodySuffix = ".$PART$";
// The local file name and that suffix, whole: a name cut at 255 characters could be another
// document of the mirror.
inline std::string PartialFileName(const Str255& localName) {
  return localName.str() + std::string(kPartialBodySuffix);
}
inline constexpr std::string_view kMetaSuffix = ".meta";
// True for a local name that the mirror keeps for its own files: a side file (".meta" at the
// end) or a temporary one ("$PART$" or "$TEMP$" anywhere). A document of such a name would be
// taken for one of them, or destroyed by one, so it is never stored.
bool IsReservedName(const Str255& localName);
// True for the name of a temporary file of the mirror: "$PART$" or "$TEMP$" anywhere in it.
inline bool IsTemporaryName(std::string_view name) {
  return name.find("$PART$") != std::string_view::npos || name.find("$TEMP$") != std::string_view::npos;
}

// How local names are formed. kClassic: as the mirror always named its files. kBrowser (the
// address forms of today's web with the relative link style): a URL path with a query also
// ends in the extension of the path before its "?", so that a browser opening the copy from
// disk takes "theme.css?2022.1" (stored as "theme.css?2022.1.css") for a stylesheet.
enum class NameRule { kClassic, kBrowser };

// The local file name of a URL path: SlashesToBackslashes of mirrorPath followed by urlPath
// (cut at 255), and `defaultName` appended when that ends in a separator. The URL
// part always starts a new level below mirrorPath (a "\" is put between them when neither
// supplies one); its "." and empty segments vanish and each ".." removes the level before it,
// a ".." at the top of the mirror being dropped. So the name lies below mirrorPath (or is
// mirrorPath itself when that fills all 255 characters), whatever a server's page says;
// mirrorPath itself is kept as given. With kBrowser, a URL path holding "?" gets
// QueryNameSuffix of it appended last. The one place that forms this name.
// The key of another host's document (support/document_key.h) is named below that host's
// folder (OtherHostFolder) as its path would be named below the mirror; a key whose host makes
// no safe level, or whose folder fills the bound, has the empty name.
Str255 LocalFileName(const Str255& mirrorPath, const Str255& urlPath, const Str255& defaultName,
                     NameRule rule = NameRule::kClassic);
// The folder of another host's documents: "#https\host" or "#http\host" in the mirror, with
// "_port" when the port is not the scheme's own ("m\#https\cdn.example_8443"). No URL path
// holds a "#", so no document of the own server is named there. Empty for a key that is not
// another host's, or whose host holds a separator, a control byte or "%", or is "." or "..".
Str255 OtherHostFolder(const Str255& mirrorPath, std::string_view key);

// What the server said a document is, for the names of kBrowser.
enum class ContentKind { kOther, kHtml, kCss };

// Under kBrowser, the name of a document that the server calls HTML or CSS while its own name
// does not end in ".htm", ".html" or ".css" (any case): `localName` followed by "#.html" or
// "#.css", so that a browser opening the copy from disk takes it for a page or a stylesheet
// ("page.php" of text/html is stored as "page.php#.html"). No URL path holds a "#" (links are
// cut at it), so no document has such a name of its own. Any other name stays as it is.
Str255 TypedLocalName(const Str255& localName, ContentKind kind);
// The name under which an earlier run stored the document of `localName` (kBrowser): the typed
// name when that file exists and the plain name's extension says nothing, else `localName`.
Str255 StoredLocalName(const Str255& localName);

// What kBrowser appends to the name of a URL path with a query: the extension (from its last
// ".", that dot included) of the last level of the part before the first "?", or nothing when
// that level has no "." ("/s/theme.css?v=1" gives ".css", "/find?q=a.b" nothing). The suffix
// depends on that part alone and every name with a query holds a "?", which no name without
// one does: so no two URL paths share a name that they would not share without the suffix.
std::string_view QueryNameSuffix(std::string_view urlPath);

// The URL path whose kBrowser name is the name that `namePath` spells (a URL path read from a
// link to that name: "/s/theme.css?v=1.css" gives "/s/theme.css?v=1"), or nothing when
// `namePath` holds no "?" or does not end in the suffix that its part before the "?" asks for.
std::optional<Str255> QueryUrlOfName(std::string_view namePath);

}  // namespace siltrow
