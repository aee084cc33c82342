#pragma once

#include <string>

namespace zimbrook {

// A terminal taken over for the picture: its modes saved, raw input, the
// sequences that set it up sent, and everything given back at the end,
// however the process ends. While it is taken, what the program writes on
// standard error (when that is the same terminal) is kept aside and shown
// once the terminal is given back, so no message lands on the picture.
//
// Job control from outside (SIGTSTP, and SIGTTIN or SIGTTOU when the
// program was put in the background) gives the terminal back and stops the
// process; SIGCONT takes it again once the program is in the foreground.
// The signals only raise a flag and write on the owner's wake-up file: the
// owner's thread does the work at `handleJobControl`, so that nothing it
// writes is cut into by the leaving sequences.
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
  // `wakeFd` (or -1) is written a byte when a job-control signal comes.
  bool take(int inputFd, int outputFd, const std::string& enter, const std::string& leave,
            int wakeFd, std::string* error);
  bool taken() const { return taken_; }
  // What gives the terminal back from now on, in place of `leave`: once
  // more is known of what was done to it.
  void setLeave(const std::string& leave);

  // What a job-control signal asks: after a stop, the terminal given back,
  // the process stopped and, once continued, the terminal taken again.
  // True when the terminal has been taken again (or was disturbed by a
  // stop from elsewhere), so that everything on it must be drawn afresh.
  bool handleJobControl();
  // The program is in the background (or stopped): the terminal is not
  // its own and nothing is to be drawn on it.
  bool heldBack() const;

  // Writes `leave`, restores the saved modes and shows what was written on
  // standard error meanwhile. Harmless when not taken.
  void giveBack();

 private:
  // Takes the terminal again if the program is in the foreground.
  void takeAgain();

  std::string enter_;
  bool taken_ = false;
  // The numbers of the last stop and continue handled.
  unsigned seenStop_ = 0, seenContinue_ = 0;
};

// From a signal handler that is about to end the process: gives the taken
// terminal back (with async-signal-safe calls only). Harmless when none is.
void giveBackTerminalFromSignal();

}  // namespace zimbrook
