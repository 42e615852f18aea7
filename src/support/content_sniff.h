// Whether stored bytes begin as an HTML page does, for documents whose names say no type.
// Pure; caller: the document fetch, for a copy that a refresh confirmed without a Content-Type.
#pragma once

#include <string_view>

namespace siltrow {

// True when `head` (the first bytes of a document), after a UTF-8 byte order mark and blanks,
// begins with "<!DOCTYPE html", "<html", "<head", "<body" or "<!--", in any letter case.
bool BeginsLikeHtml(std::string_view head);

}  // namespace siltrow
