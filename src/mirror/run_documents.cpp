/*
 * Sorts fetched documents by kind and maps URL paths to the local names the run stored them under.
 * A path is first turned into its plain name from const members, outside the lock, and typedNames
 * may then replace it. NotePresent fills that table under the exclusive lock while look-ups share
 * it, and Freeze copies the whole for reading without a lock.
 */
#include "mirror/run_documents.h"

#include <string_view>

namespace siltrow {
namespace {

// Whether the URL path names a stylesheet: its name, before any query, ends in ".css".
bool NamesStylesheet(const Str255& path) {
  // Without a '?', find gives npos and the whole path is taken; "/a.css?v=2" is judged by
  // "/a.css".
  std::string_view name = path.view().substr(0, path.view().find('?'));
  return name.size() >= 4 && EqualIgnoringCase(name.substr(name.size() - 4), ".CSS");
}

}  // namespace

DocumentKind KindOfDocument(const Str255& path, bool isHtml, bool isCss, const ServerAddress& server) {
  if (isHtml) return DocumentKind::kPage;
  if (server.Todays() && (isCss || NamesStylesheet(path))) return DocumentKind::kStylesheet;
  return DocumentKind::kOther;
}

RunDocuments::RunDocuments(const Str255& mirrorPath, const Str255& defaultName, NameRule rule)
    : mirror_path_(mirrorPath), default_name_(defaultName), rule_(rule) {}

Str255 RunDocuments::PlainName(const Str255& urlPath) const {
  return LocalFileName(mirror_path_, urlPath, default_name_, rule_);
}

Str255 RunDocuments::Names::LocalName(const Str255& plain) const {
  auto typed = typedNames.find(plain.view());
  return typed == typedNames.end() ? plain : typed->second;
}

void RunDocuments::NotePresent(const Str255& urlPath, DocumentKind kind, const Str255& storedName) {
  // The names are formed before the lock is taken: only the record's look-ups hold it.
  Str255 plain = PlainName(urlPath);
  std::lock_guard<std::shared_mutex> hold(mu_);
  // Entered before the look-up below, so that copies and listed get the name of the type; a later
  // note without a stored name keeps the entry.
  if (!storedName.empty() && plain != storedName) names_.typedNames[plain.str()] = storedName;
  const Str255 localName = names_.LocalName(plain);
  names_.copies.insert(localName.str());
  // A file noted as kOther stays out of listed, so a later note of it as a page can still list it.
  if (kind != DocumentKind::kOther && names_.listed.insert(localName.str()).second) {
    names_.listedPages.push_back(Listed{urlPath, localName, kind == DocumentKind::kStylesheet});
  }
}

Str255 RunDocuments::LocalName(const Str255& urlPath) const {
  Str255 plain = PlainName(urlPath);
  std::shared_lock<std::shared_mutex> hold(mu_);
  return names_.LocalName(plain);
}

bool RunDocuments::Holds(const Str255& localName) const {
  std::shared_lock<std::shared_mutex> hold(mu_);
  return names_.Holds(localName.view());
}

std::vector<RunDocuments::Listed> RunDocuments::ListedPages() const {
  std::shared_lock<std::shared_mutex> hold(mu_);
  return names_.listedPages;
}

// The names are copied under the lock; the result still refers to this record for PlainName, so
// the record must outlive it.
RunDocuments::Frozen RunDocuments::Freeze() const {
  std::shared_lock<std::shared_mutex> hold(mu_);
  return Frozen(*this, names_);
}

Str255 RunDocuments::Frozen::LocalName(const Str255& urlPath) const {
  return names_.LocalName(record_.PlainName(urlPath));
}

bool RunDocuments::Frozen::Holds(const Str255& localName) const { return names_.Holds(localName.view()); }

const std::vector<RunDocuments::Listed>& RunDocuments::Frozen::ListedPages() const { return names_.listedPages; }

}  // namespace siltrow
