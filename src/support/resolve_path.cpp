#include "support/resolve_path.h"

namespace siltrow {

Str255 ResolvePath(const Str255& base, std::string_view value) {
  std::string_view rest = value.substr(0, Str255::kBound);
  if (rest.starts_with("./")) rest.remove_prefix(2);
  Str255 result;
  if (rest.starts_with("../")) {
    result = base;
    while (rest.starts_with("../")) {
      rest.remove_prefix(3);
      if (result == "/") continue;
      if (result.EndsWith("/")) result.PopBack();
      while (!result.empty() && result.back() != '/') result.PopBack();
    }
    result += rest;
  } else if (rest.starts_with("/")) {
    result = rest;
  } else {
    result = base;
    result += rest;
  }
  if (!result.Contains(".") && !result.EndsWith("/")) result += '/';
  return result;
}

}  // namespace siltrow
