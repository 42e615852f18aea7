/*
 * Finds the links in HTML pages and stylesheets with two small scanners and sorts them by where
 * they lead. CensusOfCopy walks a directory tree, passes each page to HtmlLinkValues and each
 * stylesheet to CssLinkValues, and tests the relative values against the files on disk.
 * HtmlLinkValues itself calls CssLinkValues for style blocks and style attributes. The scanners
 * only collect text as written, apart from character references and outer blanks; cutting queries
 * and decoding %XX is left to the census.
 */
#include "testsupport/copy_links.h"

#include "testsupport/file_tree.h"

#include <cctype>
#include <filesystem>

namespace siltrow::testing {

namespace {

namespace fs = std::filesystem;

// The blanks of HTML. Unlike std::isspace this leaves out the vertical tab and does not depend on
// the locale.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Text of blanks alone gives an empty string, since the second loop stops at `start`.
std::string Trimmed(std::string_view text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end && IsBlank(text[start])) ++start;
  while (end > start && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(start, end - start));
}

// Changes bytes one for one, so a position in the result is the same position in the input;
// CssLinkValues relies on that. The cast is needed because std::tolower is undefined for negative
// values.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The references that attribute values of generated pages use: the five named ones and the
// numeric forms of ASCII characters. Anything else stays as written, so that a link whose
// value needs more does not name its file and shows among the dead ones.
std::string DecodedReferences(std::string_view value) {
  // The semicolon is part of each name, so "&amp" without one stays as written.
  static const std::pair<std::string_view, char> kNamed[] = {
      {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '&') {
      out += value[i];
      continue;
    }
    std::string_view rest = value.substr(i + 1);
    bool decoded = false;
    for (const auto& [name, c] : kNamed) {
      if (rest.starts_with(name)) {
        out += c;
        // This leaves i on the semicolon, and the loop's own step moves past it. Decoded text is
        // not read again: "&amp;lt;" becomes "&lt;", not "<".
        i += name.size();
        decoded = true;
        break;
      }
    }
    if (!decoded && rest.starts_with("#")) {
      bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
      std::size_t at = hex ? 2 : 1;
      std::size_t digits = at;
      while (digits < rest.size() && (hex ? std::isxdigit(static_cast<unsigned char>(rest[digits]))
                                          : std::isdigit(static_cast<unsigned char>(rest[digits])))) {
        ++digits;
      }
      // At most seven digits are converted, so std::stoul cannot go out of range. For "&#38;" the
      // digits are "38" and the point is 38, '&'; "&#233;" fails the ASCII test below and stays as
      // written.
      unsigned long point = digits > at && digits - at < 8
                                ? std::stoul(std::string(rest.substr(at, digits - at)), nullptr, hex ? 16 : 10)
                                : 0;
      if (point > 0 && point < 0x80 && digits < rest.size() && rest[digits] == ';') {
        out += static_cast<char>(point);
        i += digits + 1;
        decoded = true;
      }
    }
    if (!decoded) out += '&';
  }
  return out;
}

std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A percent sign without two hex digits after it is kept. Each escape is decoded once, so
    // "%2520" gives "%20".
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      decoded += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The URLs of a srcset: the first word of every comma-separated candidate.
void AddSrcsetValues(std::string_view srcset, std::vector<std::string>& values) {
  std::size_t at = 0;
  // `at` may equal the size after a trailing comma; the candidate is then empty and adds nothing.
  while (at <= srcset.size()) {
    std::size_t comma = srcset.find(',', at);
    std::string candidate = Trimmed(srcset.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    std::size_t blank = 0;
    while (blank < candidate.size() && !IsBlank(candidate[blank])) ++blank;
    if (blank > 0) values.push_back(candidate.substr(0, blank));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
}

bool EndsWithAny(const std::string& lowerName, std::initializer_list<const char*> endings) {
  for (const char* ending : endings) {
    if (lowerName.ends_with(ending)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> CssLinkValues(std::string_view sheet) {
  std::vector<std::string> values;
  // Keywords are matched in the lower-case copy, while values are cut from `sheet`, so that file
  // names keep their case.
  std::string lower = Lower(sheet);
  std::size_t at = 0;
  while (at < sheet.size()) {
    if (sheet.substr(at, 2) == "/*") {
      std::size_t end = sheet.find("*/", at + 2);
      at = end == std::string_view::npos ? sheet.size() : end + 2;
      continue;
    }
    std::size_t valueAt = std::string_view::npos;
    if (lower.compare(at, 4, "url(") == 0) {
      valueAt = at + 4;
    } else if (lower.compare(at, 7, "@import") == 0) {
      std::size_t quote = at + 7;
      while (quote < sheet.size() && IsBlank(sheet[quote])) ++quote;
      // Only the quoted form is taken here. For "@import url(a.css)" the scan goes on byte by byte
      // and finds the "url(" itself, so the value is added once.
      if (quote < sheet.size() && (sheet[quote] == '"' || sheet[quote] == '\'')) valueAt = quote;
    }
    if (valueAt == std::string_view::npos) {
      ++at;
      continue;
    }
    while (valueAt < sheet.size() && IsBlank(sheet[valueAt])) ++valueAt;
    std::size_t end;
    if (valueAt < sheet.size() && (sheet[valueAt] == '"' || sheet[valueAt] == '\'')) {
      // A quoted value ends at the same kind of quote, so it may hold a ')' or the other quote.
      end = sheet.find(sheet[valueAt], valueAt + 1);
      ++valueAt;
    } else {
      end = sheet.find(')', valueAt);
    }
    // Without a closing character the rest of the sheet holds no complete value.
    if (end == std::string_view::npos) break;
    std::string value = Trimmed(sheet.substr(valueAt, end - valueAt));
    if (!value.empty()) values.push_back(value);
    at = end + 1;
  }
  return values;
}

std::vector<std::string> HtmlLinkValues(std::string_view page) {
  std::vector<std::string> values;
  std::size_t at = 0;
  while ((at = page.find('<', at)) != std::string_view::npos) {
    if (page.substr(at, 4) == "<!--") {
      std::size_t end = page.find("-->", at + 4);
      if (end == std::string_view::npos) break;
      at = end + 3;
      continue;
    }
    std::size_t nameEnd = at + 1;
    while (nameEnd < page.size() && !IsBlank(page[nameEnd]) && page[nameEnd] != '>' && page[nameEnd] != '/') {
      ++nameEnd;
    }
    // An end tag gives an empty name, because the name stops at '/'. "</style>" therefore does not
    // start another search for a block's end below.
    std::string tag = Lower(page.substr(at + 1, nameEnd - at - 1));
    std::size_t i = nameEnd;
    // The attributes up to the tag's end.
    while (i < page.size() && page[i] != '>') {
      if (IsBlank(page[i]) || page[i] == '/') {
        ++i;
        continue;
      }
      std::size_t nameStart = i;
      while (i < page.size() && !IsBlank(page[i]) && page[i] != '=' && page[i] != '>') ++i;
      std::string name = Lower(page.substr(nameStart, i - nameStart));
      while (i < page.size() && IsBlank(page[i])) ++i;
      // An attribute without a value; the loop goes on from the character that follows it.
      if (i >= page.size() || page[i] != '=') continue;
      ++i;
      while (i < page.size() && IsBlank(page[i])) ++i;
      std::string_view raw;
      if (i < page.size() && (page[i] == '"' || page[i] == '\'')) {
        std::size_t close = page.find(page[i], i + 1);
        // An unclosed quote takes the rest of the page, and both loops then end.
        if (close == std::string_view::npos) close = page.size();
        raw = page.substr(i + 1, close - i - 1);
        i = close + 1;
      } else {
        std::size_t start = i;
        while (i < page.size() && !IsBlank(page[i]) && page[i] != '>') ++i;
        raw = page.substr(start, i - start);
      }
      // References are decoded before a srcset or style value is taken apart, so
      // url(&quot;s.png&quot;) is read as a quoted url.
      std::string value = DecodedReferences(raw);
      if (name == "href" || name == "src") {
        values.push_back(Trimmed(value));
      } else if (name == "srcset") {
        AddSrcsetValues(value, values);
      } else if (name == "style") {
        for (std::string& css : CssLinkValues(value)) values.push_back(std::move(css));
      }
    }
    at = i;
    // The text of a script holds no links; that of a style block is a stylesheet.
    if (tag == "script" || tag == "style") {
      std::size_t close = at;
      // Only "</" followed by the tag's own name, in either case, ends the block; a "</a>" in a
      // script's string is passed over.
      while ((close = page.find("</", close)) != std::string_view::npos &&
             Lower(page.substr(close + 2, tag.size())) != tag) {
        close += 2;
      }
      if (close == std::string_view::npos) break;
      // From here `close` is the distance from the tag's '>'. In "<style>x</style>" `at` is 6 and
      // "</" stands at 8, so `close` is 2 and the text is the one character at 7.
      close -= at;
      if (tag == "style") {
        for (std::string& css : CssLinkValues(page.substr(at + 1, close - 1))) values.push_back(std::move(css));
      }
      at += close;
    }
  }
  return values;
}

CopyLinkCensus CensusOfCopy(const std::string& root, const std::string& origin) {
  CopyLinkCensus census;
  const fs::path top = fs::path(root).lexically_normal();
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (!entry.is_regular_file()) continue;
    std::string name = fs::relative(entry.path(), top).generic_string();
    std::string lowerName = Lower(name);
    bool page = EndsWithAny(lowerName, {".htm", ".html"});
    if (!page && !lowerName.ends_with(".css")) continue;
    ++census.pages;
    std::string bytes = FileBytes(entry.path());
    for (const std::string& value : page ? HtmlLinkValues(bytes) : CssLinkValues(bytes)) {
      if (value.empty() || value.starts_with("#")) continue;
      // The first character that a scheme may not hold must be the colon: "mailto:x" has a scheme,
      // "docs/a:b.htm" meets '/' first and is relative.
      bool hasScheme = std::isalpha(static_cast<unsigned char>(value[0])) &&
                       value.find(':') != std::string::npos &&
                       value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") ==
                           value.find(':');
      if (hasScheme) {
        // The added slash keeps an origin with port 80 from matching a URL with port 8080.
        if (value.starts_with(origin + "/")) {
          census.ownServer.insert(value.substr(origin.size()));
        } else {
          census.otherAbsolute.insert(value);
        }
        continue;
      }
      // The query is cut before %XX is decoded, so "theme.css%3Fv=1.css" still names the file
      // "theme.css?v=1.css".
      std::string path = value.substr(0, value.find_first_of("?#"));
      if (path.empty()) {  // "?q": the page itself with another query
        ++census.local;
        continue;
      }
      fs::path target = (entry.path().parent_path() / PercentDecoded(path)).lexically_normal();
      // A target outside the copy comes out as a path that begins with "..", even when the file
      // exists.
      std::string inside = target.lexically_relative(top).generic_string();
      bool leads = !value.starts_with("/") && !path.ends_with("/") && !inside.empty() && !inside.starts_with("..") &&
                   fs::is_regular_file(target);
      if (leads) {
        ++census.local;
      } else {
        census.dead.push_back(name + ": " + value);
      }
    }
  }
  return census;
}

}  // namespace siltrow::testing
