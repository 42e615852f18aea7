// The stop signals: SIGTERM and SIGHUP (what timeout, systemd and a closing terminal send) are
// caught instead of ending the process at once, so that the run can remove its temporary file
// and end by itself; a closed standard output (SIGPIPE) never ends the run. The flag is one
// thing for the whole process and lives here. Callers: the run (install, ask), main (end).
#pragma once

namespace siltrow::host {

// From here on SIGTERM and SIGHUP set the stop flag and end every wait in progress, in every
// thread, and SIGPIPE is ignored.
void CatchStopSignals();
// 0, or the signal that asked the run to stop.
int StopSignal();
// A descriptor that turns readable once a stop signal came, and stays so: the host's waits
// watch it beside their socket, so one signal wakes the waits of every thread. -1 before
// CatchStopSignals.
int StopWakeDescriptor();
// Ends the process as one ended by `signal` (its default action). Only main calls it.
void EndBySignal(int signal);

}  // namespace siltrow::host
