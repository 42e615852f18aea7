// Placeholder until the run lands.
#include "run/mirror_run.h"
namespace siltrow {
int RunProgram(const std::vector<std::string>&) { return 0; }
void CheckQuitKey() {}
}  // namespace siltrow
