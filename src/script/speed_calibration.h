#pragma once

namespace zimbrook {

// Measures how often the machine counts in one timer-event second. It does
// not come back: its event handler carries on with the rest of the script.
[[noreturn]] void speedCalibration();

// The handler of the calibration's timer event.
[[noreturn]] void calibrationHandler();

}  // namespace zimbrook
