// The documents of one run: what kind each is (a page, a stylesheet, anything else), decided
// once per document, and the record of those the run stored or confirmed, under a lock of its
// own. The run's fetchers record each document as it ends; the scan of the relative style reads
// the record, from any thread, without the run's schedule lock; the rewrite pass after the crawl
// reads a frozen copy of it, without any lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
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

// The record of the documents this run stored (200) or confirmed (304). Every operation may
// be called from any thread; each holds the record's own lock for a few look-ups only, and
// no file is touched under it.
class RunDocuments {
 public:
  // A page or stylesheet listed for the rewrite pass.
  struct Listed {
    Str255 urlPath;
    Str255 localName;
    bool stylesheet = false;
  };

 private:
  // Hashes a local name given as any text, so that a look-up forms no std::string.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // What the record holds, and its look-ups, the same for the locked record and a frozen copy.
  struct Names {
    std::unordered_set<std::string, TextHash, std::equal_to<>> copies;               // local names of the documents
    std::unordered_map<std::string, Str255, TextHash, std::equal_to<>> typedNames;  // plain local name -> name of its type
    std::unordered_set<std::string, TextHash, std::equal_to<>> listed;              // local names of listedPages
    std::vector<Listed> listedPages;                                                 // in the order met

    Str255 LocalName(const Str255& plain) const;
    bool Holds(std::string_view localName) const { return copies.find(localName) != copies.end(); }
  };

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

  // The local name of `urlPath`: the name of its type when this run stored it under one,
  // otherwise LocalFileName by the record's rule.
  Str255 LocalName(const Str255& urlPath) const;
  // Whether this run stored or confirmed the local file `localName`.
  bool Holds(const Str255& localName) const;

  // The pages and stylesheets in the order the run met them: a copy, taken once the crawl is
  // over.
  std::vector<Listed> ListedPages() const;

  // A copy of the record as it stands, for a pass once the crawl is over: it answers as the
  // record answered when it was taken, takes no lock, and no later note reaches it, so any
  // number of threads read it at once without sharing a lock's cache line.
  class Frozen {
   public:
    Str255 LocalName(const Str255& urlPath) const;
    bool Holds(const Str255& localName) const;
    const std::vector<Listed>& ListedPages() const;

   private:
    friend class RunDocuments;
    Frozen(const RunDocuments& record, Names names) : record_(record), names_(std::move(names)) {}
    const RunDocuments& record_;  // for its naming rule, which never changes
    const Names names_;
  };
  Frozen Freeze() const;

  const Str255& MirrorPath() const { return mirror_path_; }
  const Str255& DefaultName() const { return default_name_; }
  NameRule Rule() const { return rule_; }

 private:
  Str255 PlainName(const Str255& urlPath) const;

  const Str255 mirror_path_;
  const Str255 default_name_;
  const NameRule rule_;

  // Shared by the look-ups (the scan asks it for every link), taken alone by NotePresent.
  mutable std::shared_mutex mu_;
  Names names_;  // guarded by mu_
};

}  // namespace siltrow
