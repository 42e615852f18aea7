// Placeholder until the timer lands.
#include "support/timer.h"
namespace siltrow {
void StartTimer(std::int32_t, Timer& timer) { timer = Timer{}; }
bool TimerExpired(const Timer&) { return true; }
}  // namespace siltrow
