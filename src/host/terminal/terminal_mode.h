#pragma once

#include <string>

namespace zimbrook {

// A terminal taken over for the picture: its modes saved, raw input, the
// sequences that set it up sent, and everything given back at the end,
// however the process ends. While it is taken, what the program writes on
// standard error (when that is the same terminal) is kept aside and shown
// once the terminal is given back, so no message lands on the picture.
class TerminalMode {
 public:
  TerminalMode() = default;
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;
  ~TerminalMode() { giveBack(); }

  // Saves the modes of the terminal on `inputFd`, switches it to raw input
  // (no echo, no signals from keys, no flow control) and writes `enter` on
  // `outputFd`; `leave` is what undoes it. False, with `error` set, when
  // the terminal cannot be set.
  bool take(int inputFd, int outputFd, const std::string& enter, const std::string& leave,
            std::string* error);
  bool taken() const { return taken_; }

  // Writes `leave`, restores the saved modes and shows what was written on
  // standard error meanwhile. Harmless when not taken.
  void giveBack();

 private:
  bool taken_ = false;
};

// From a signal handler that is about to end the process: gives the taken
// terminal back (with async-signal-safe calls only). Harmless when none is.
void giveBackTerminalFromSignal();

}  // namespace zimbrook
