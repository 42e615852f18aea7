// Placeholder until the settings land.
#include "run/settings.h"
namespace siltrow {
namespace { Settings settings; }
Settings& CurrentSettings() { return settings; }
void ResetSettings() { settings = Settings{}; }
void ReadSettings(const std::vector<std::string>&) {}
}  // namespace siltrow
