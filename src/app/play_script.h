#pragma once

#include "host/host.h"
#include "machine/speaker.h"

namespace zimbrook {

// The run proper, once the host is open and the recording set: starts the
// clock at `timeScale`, its time of day at `startTimeOfDay` (seconds since
// midnight), tells the recording so, and starts the machine's timers, runs the script on a thread
// of its own while `host` presents on this one, then stops them again and closes the host. The
// run's exit status.
int playScript(Host& host, SpeakerFanOut& listeners, double timeScale, double startTimeOfDay);

}  // namespace zimbrook
