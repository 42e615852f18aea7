// The documents of one run: what kind each is (a page, a stylesheet, anything else), decided
// once per document, and the record of those the run stored or confirmed, under a lock of its
// own. The run's fetchers record each document as it ends; the scan of the relative style reads
// the record, from any thread, without the run's schedule lock; the rewrite pass after the crawl
// reads a frozen copy of it without any lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mirror/local_paths.h"
#include "support/bounded_text.h"
#include "support/server_address.h"

namespace siltrow {

// How the run reads a document it fetched.
enum class DocumentKind {
  kPage,        // an HTML page: scanned, and rewritten when FixPaths is on
  kStylesheet,  // a stylesheet, with the address forms of today's web only: scanned for
                // @import and url(), rewritten in the relative style
  kOther,       // neither: not read
};

// The kind of the document at URL path `path`: a page when the server said text/html
// (`isHtml`); for the address forms of today's web a stylesheet when the server said text/css
// (`isCss`) or the name, before any query, ends in ".css"; otherwise kOther. A bare host name
// reads no stylesheet.
DocumentKind KindOfDocument(const Str255& path, bool isHtml, bool isCss, const ServerAddress& server);

// Hash and equality of the record's names that look a name up as it is given, without a
// string made of it for the look-up.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// The names of the documents recorded: the local files, and the names of their type that some
// were stored under. Holds no lock: RunDocuments keeps one under its lock and hands out copies.
class DocumentNames {
 public:
  DocumentNames(const Str255& mirrorPath, const Str255& defaultName, NameRule rule)
      : mirror_path_(mirrorPath), default_name_(defaultName), rule_(rule) {}

  // The local name of `urlPath`: the name of its type when this run stored it under one,
  // otherwise LocalFileName by the record's rule.
  Str255 LocalName(const Str255& urlPath) const { return TypedName(PlainName(urlPath)); }
  // The name of its type that the file `plain` was stored under, or `plain`.
  Str255 TypedName(const Str255& plain) const;
  // Whether this run stored or confirmed the local file `localName`.
  bool Holds(std::string_view localName) const { return copies_.find(localName) != copies_.end(); }

  // Records the file `plain` (LocalFileName of its URL path), stored under `storedName` when
  // that is given and differs; returns the local name the file goes by.
  const Str255& Note(const Str255& plain, const Str255& storedName);

  Str255 PlainName(const Str255& urlPath) const { return LocalFileName(mirror_path_, urlPath, default_name_, rule_); }
  const Str255& MirrorPath() const { return mirror_path_; }
  const Str255& DefaultName() const { return default_name_; }
  NameRule Rule() const { return rule_; }

 private:
  Str255 mirror_path_;
  Str255 default_name_;
  NameRule rule_;
  std::unordered_set<std::string, NameHash, std::equal_to<>> copies_;               // local names of the documents
  std::unordered_map<std::string, Str255, NameHash, std::equal_to<>> typed_names_;  // plain local name -> name of its type
};

// The record of the documents this run stored (200) or confirmed (304). Every operation may
// be called from any thread; each holds the record's own lock for a few look-ups only, and
// no file is touched under it.
class RunDocuments {
 public:
  // Local names are formed under `mirrorPath` with `defaultName` by `rule`.
  RunDocuments(const Str255& mirrorPath, const Str255& defaultName, NameRule rule);
  RunDocuments(const RunDocuments&) = delete;
  RunDocuments& operator=(const RunDocuments&) = delete;

  // Records a document at URL path `urlPath` of `kind`. `storedName`, when given, is the local
  // file it went to: a name of its type (TypedLocalName), which links to it then say. Pages and
  // stylesheets are listed for the rewrite pass, each local file once, from its first path
  // ("/d/" and "/d/Index.htm" are one file).
  void NotePresent(const Str255& urlPath, DocumentKind kind, const Str255& storedName = {});

  // DocumentNames::LocalName and Holds of the record as it stands.
  Str255 LocalName(const Str255& urlPath) const;
  bool Holds(const Str255& localName) const;

  // The names as the record holds them now, for a reader that comes once the run records no
  // more (the rewrite pass after the crawl): its look-ups take no lock, and a document recorded
  // later is not in it.
  DocumentNames Frozen() const;

  // A page or stylesheet listed for the rewrite pass.
  struct Listed {
    Str255 urlPath;
    Str255 localName;
    bool stylesheet = false;
  };
  // The pages and stylesheets in the order the run met them: a copy, taken once the crawl is
  // over.
  std::vector<Listed> ListedPages() const;

  const Str255& MirrorPath() const { return mirror_path_; }
  const Str255& DefaultName() const { return default_name_; }
  NameRule Rule() const { return rule_; }

 private:
  const Str255 mirror_path_;
  const Str255 default_name_;
  const NameRule rule_;

  // Shared by the look-ups (the scan asks it for every link), taken alone by NotePresent.
  mutable std::shared_mutex mu_;
  DocumentNames names_;                                  // guarded by mu_
  std::unordered_set<std::string> listed_;               // guarded by mu_: local names of listed_pages_
  std::vector<Listed> listed_pages_;                     // guarded by mu_: in the order met
};

}  // namespace siltrow
