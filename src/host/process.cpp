/*
 * Puts the console back before std::exit, which skips the callers' destructors.
 */
#include "host/process.h"

#include <cstdlib>

#include "host/console.h"

namespace siltrow::host {

void ExitProgram(int code) {
  RestoreConsole();
  std::exit(code);
}

}  // namespace siltrow::host
