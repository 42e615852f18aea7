#include "mirror/run_documents.h"

#include <string_view>

namespace siltrow {
namespace {

// Whether the URL path names a stylesheet: its name, before any query, ends in ".css".
bool NamesStylesheet(const Str255& path) {
  std::string_view name = path.view().substr(0, path.view().find('?'));
  return name.size() >= 4 && EqualIgnoringCase(name.substr(name.size() - 4), ".CSS");
}

}  // namespace

DocumentKind KindOfDocument(const Str255& path, bool isHtml, bool isCss, const ServerAddress& server) {
  if (isHtml) return DocumentKind::kPage;
  if (server.Todays() && (isCss || NamesStylesheet(path))) return DocumentKind::kStylesheet;
  return DocumentKind::kOther;
}

const Str255& DocumentNames::Note(const Str255& plain, const Str255& storedName) {
  if (!storedName.empty() && plain != storedName) typed_names_[plain.str()] = storedName;
  auto typed = typed_names_.find(plain.view());
  const Str255& localName = typed == typed_names_.end() ? plain : typed->second;
  copies_.insert(localName.str());
  return localName;
}

Str255 DocumentNames::TypedName(const Str255& plain) const {
  if (typed_names_.empty()) return plain;
  auto typed = typed_names_.find(plain.view());
  return typed == typed_names_.end() ? plain : typed->second;
}

RunDocuments::RunDocuments(const Str255& mirrorPath, const Str255& defaultName, NameRule rule)
    : mirror_path_(mirrorPath), default_name_(defaultName), rule_(rule), names_(mirrorPath, defaultName, rule) {}

void RunDocuments::NotePresent(const Str255& urlPath, DocumentKind kind, const Str255& storedName) {
  // The names are formed before the lock is taken: only the record's look-ups hold it.
  Str255 plain = LocalFileName(mirror_path_, urlPath, default_name_, rule_);
  std::lock_guard<std::shared_mutex> hold(mu_);
  const Str255 localName = names_.Note(plain, storedName);
  if (kind != DocumentKind::kOther && listed_.insert(localName.str()).second) {
    listed_pages_.push_back(Listed{urlPath, localName, kind == DocumentKind::kStylesheet});
  }
}

Str255 RunDocuments::LocalName(const Str255& urlPath) const {
  // The plain name is formed without the lock; only the look-up of its type holds it.
  Str255 plain = LocalFileName(mirror_path_, urlPath, default_name_, rule_);
  std::shared_lock<std::shared_mutex> hold(mu_);
  return names_.TypedName(plain);
}

bool RunDocuments::Holds(const Str255& localName) const {
  std::shared_lock<std::shared_mutex> hold(mu_);
  return names_.Holds(localName.view());
}

DocumentNames RunDocuments::Frozen() const {
  std::shared_lock<std::shared_mutex> hold(mu_);
  return names_;
}

std::vector<RunDocuments::Listed> RunDocuments::ListedPages() const {
  std::shared_lock<std::shared_mutex> hold(mu_);
  return listed_pages_;
}

}  // namespace siltrow
