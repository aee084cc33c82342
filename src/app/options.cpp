/*
 * Turns the command line's arguments into the Options a session runs by, and holds the help text.
 * parseOptions walks the arguments once from left to right, storing each accepted value straight
 * into the caller's Options, and then checks the combinations that need the whole line to be
 * known. It prints nothing itself: the caller gets an outcome, and on Invalid a message, and
 * decides what to write and which status to exit with. Numbers that must be positive go through
 * parsePositive, which leaves each option's own limits to its branch.
 */
#include "app/options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "capture/video_kind.h"

namespace zimbrook {

namespace {

// The limits below are also written out by hand in the messages of parseOptions, and the window's
// in usageText, so a changed limit needs its texts changed too.
constexpr double kMaxTimeScale = 1e6;
constexpr double kMinSnapshotEvery = 0.001;
constexpr int kMaxWindowScale = 16;

// Takes the text only when the whole of it is one finite number above 0. "2.5" gives 2.5, while
// "5s", "0", "-1" and "abc" give nothing.
std::optional<double> parsePositive(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a value left by an
  // earlier call would make a good number look bad.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // "1e999" is caught by errno and "5s" by the unread "s". "inf" and "nan" parse without an error,
  // and nan also passes the comparison with 0, so isfinite has to refuse them.
  if (errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

}  // namespace

// Ends its own line, because main prints it last after the error and adds no newline.
std::string usageHint() { return "Try 'zimbrook --help' for more information.\n"; }

std::string usageText() {
  return "Usage: zimbrook [OPTION]...\n"
         "Plays Zimbrook, the computer that hates the digit 3.\n"
         "\n"
         "An option's value follows an equals sign or comes as the next argument.\n"
         "\n"
         "  --display=none|window|terminal\n"
         "                        how the machine is shown; none runs headless, with\n"
         "                        keys from standard input (a pipe or a file)\n"
         "  --time-scale=K        run the clock, the tick and the music K times faster\n"
         "                        (K > 0, default 1)\n"
         "  --transcript=FILE     write the text rows as they are left, with the\n"
         "                        program-clock seconds, as UTF-8 (- for standard output)\n"
         "  --snapshots=DIR       write a PNG of the screen before each key taken\n"
         "                        (when it changed) and at the end: 0001.png, ...\n"
         "  --snapshot-every=S    also a snapshot every S program-clock seconds\n"
         "  --wav=FILE            record the speaker over the whole run as a WAV file\n"
         "                        (16-bit mono, 48000 Hz, in program-clock time)\n"
         "  --gif=FILE            record the screen over the whole run as an animated GIF\n"
         "                        (640x480, the 16 colours, playing at the program's own\n"
         "                        speed whatever --time-scale says)\n"
         "  --video=FILE          record the screen and the speaker over the whole run as a\n"
         "                        video (1280x960, 60 frames a second, in program-clock\n"
         "                        time), its kind by the extension: .mp4 (H.264 and AAC),\n"
         "                        .webm (VP9 and Opus) or .mkv (lossless H.264 and FLAC)\n"
         "  --scale=N             start the window at N times 640x480 (1 to 16; default:\n"
         "                        the largest that fits the desktop, at least 2)\n"
         "  --fullscreen          start the window full screen (Alt+Enter switches)\n"
         "  --screenshot-dir=DIR  save Print Screen's pictures in DIR, an existing folder\n"
         "                        (default: the pictures folder of the desktop's user\n"
         "                        folders, else the current folder)\n"
         "  --look=sharp|monitor  how the window shows the picture: sharp pixels (the\n"
         "                        default), or as the colour monitor showed it, its scan\n"
         "                        lines, soft dots and glow (drawn with OpenGL)\n"
         "  --mute                play no sound; the timing stays the same\n"
         "  --sound               play the sound even over SSH, where it plays on the\n"
         "                        machine running zimbrook (without it, none plays there\n"
         "                        and the terminal's bell rings for the speaker's beeps)\n"
         "  --terminal-graphics=auto|cells|sixel|kitty\n"
         "                        how the terminal shows the 640x350 display: auto, the\n"
         "                        best the terminal says it shows (default); cells,\n"
         "                        characters; sixel or kitty, an image (refused where\n"
         "                        the terminal does not take it)\n"
         "  --help, -h            show this help and exit\n"
         "  --version             show the version and exit\n"
         "\n"
         "With no --display, a window opens when there is a desktop to open it on;\n"
         "else the terminal display is used when standard input and output are both a\n"
         "terminal; else keys come from standard input when it is a pipe or a file,\n"
         "and its end ends the run.\n"
         "\n"
         "In the window, Alt+Enter switches full screen, Print Screen saves a PNG (the\n"
         "title says where) and closing the window ends the run. In the terminal,\n"
         "Ctrl+\\ ends the run; Ctrl+C and Ctrl+Z reach the program as the PC's keys.\n"
         "\n"
         "Exit status: 0 when the run ends (however it ends), 1 when it cannot start\n"
         "(no window, an output file that cannot be written), 2 for a bad command line,\n"
         "3 when the run ended but a recording stops short (a transcript, snapshot,\n"
         "sound, GIF or video file failed to write during the run, for example on a full\n"
         "disk).\n";
}

// Options not named keep the values the caller passed in, and a repeated option overwrites the
// earlier one. On Invalid, the options accepted before the bad one are already stored, so the
// caller should not use them.
ParseOutcome parseOptions(const std::vector<std::string>& arguments, Options& options,
                          std::string& error) {
  // The index is needed because takeValue moves it past an argument used up as a value.
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Decided as soon as it is reached: "--help --bogus" shows the help, while "--bogus --help" is
    // Invalid. The whole argument is compared, so "--help=x" ends up as an unknown option.
    if (argument == "--help" || argument == "-h") return ParseOutcome::ShowHelp;
    if (argument == "--version") return ParseOutcome::ShowVersion;

    std::string name = argument;
    std::optional<std::string> value;
    // Only the first equals sign splits, so "--wav=a=b.wav" names the file "a=b.wav".
    if (const size_t eq = argument.find('='); eq != std::string::npos) {
      name = argument.substr(0, eq);
      value = argument.substr(eq + 1);
    }
    // A value after the equals sign wins even when empty: "--wav=" yields an empty string and
    // leaves the next argument alone. Otherwise the next argument is taken whatever it looks like,
    // so "--wav --mute" records to a file called "--mute". Call it once per option, since a second
    // call could use up another argument.
    auto takeValue = [&]() -> std::optional<std::string> {
      if (value) return value;
      if (i + 1 < arguments.size()) return arguments[++i];
      return std::nullopt;
    };
    // Sets the message and gives the outcome in one expression, so a branch can refuse with a
    // single return.
    auto invalid = [&](const std::string& why) {
      error = why;
      return ParseOutcome::Invalid;
    };

    if (name == "--display") {
      const auto v = takeValue();
      if (!v) return invalid("--display needs a value: none, window or terminal");
      if (*v == "none")
        options.display = DisplayChoice::None;
      else if (*v == "window")
        options.display = DisplayChoice::Window;
      else if (*v == "terminal")
        options.display = DisplayChoice::Terminal;
      else
        return invalid("unknown display '" + *v + "': choose none, window or terminal");
    } else if (name == "--time-scale") {
      const auto v = takeValue();
      // A missing value and a malformed one both become nothing here, and share one message.
      const auto k = v ? parsePositive(*v) : std::nullopt;
      if (!k || *k > kMaxTimeScale)
        return invalid("--time-scale needs a number greater than 0 and at most 1000000");
      options.timeScale = *k;
    } else if (name == "--transcript") {
      const auto v = takeValue();
      if (!v || v->empty()) return invalid("--transcript needs a file name");
      options.transcriptPath = *v;
    } else if (name == "--snapshots") {
      const auto v = takeValue();
      if (!v || v->empty()) return invalid("--snapshots needs a folder");
      options.snapshotDir = *v;
    } else if (name == "--snapshot-every") {
      const auto v = takeValue();
      const auto s = v ? parsePositive(*v) : std::nullopt;
      // Zero is refused along with the small values, which keeps 0 in snapshotEvery meaning that
      // the option was not given; the check after the loop relies on that.
      if (!s || *s < kMinSnapshotEvery)
        return invalid("--snapshot-every needs a number of seconds, at least 0.001");
      options.snapshotEvery = *s;
    } else if (name == "--wav") {
      const auto v = takeValue();
      if (!v || v->empty()) return invalid("--wav needs a file name");
      options.wavPath = *v;
    } else if (name == "--gif") {
      const auto v = takeValue();
      if (!v || v->empty()) return invalid("--gif needs a file name");
      options.gifPath = *v;
    } else if (name == "--video") {
      const auto v = takeValue();
      if (!v || v->empty()) return invalid("--video needs a file name");
      // The session dereferences videoKindOf for this path without testing it, so a name of no
      // known kind must not get past here.
      if (!videoKindOf(*v))
        return invalid("--video=" + *v + ": the file name must end in " +
                       std::string(kVideoExtensions) + ", which says the kind of video");
      options.videoPath = *v;
    } else if (name == "--scale") {
      const auto v = takeValue();
      char* end = nullptr;
      const long n = v ? std::strtol(v->c_str(), &end, 10) : 0;
      // The test of v comes first because end stays null when strtol has not run. "2x" stops at
      // the "x" and is refused; a number too large for long comes back as the largest or smallest
      // long, which the range refuses.
      if (!v || v->empty() || *end != '\0' || n < 1 || n > kMaxWindowScale)
        return invalid("--scale needs a whole number from 1 to 16");
      options.windowScale = static_cast<int>(n);
    } else if (name == "--screenshot-dir") {
      const auto v = takeValue();
      if (!v || v->empty()) return invalid("--screenshot-dir needs a folder");
      struct stat info {};
      // stat follows symbolic links, so a link to a folder is accepted.
      if (stat(v->c_str(), &info) != 0)
        return invalid("--screenshot-dir=" + *v + ": " + std::strerror(errno));
      if (!S_ISDIR(info.st_mode)) return invalid("--screenshot-dir=" + *v + " is not a folder");
      options.screenshotDir = *v;
    } else if (name == "--terminal-graphics") {
      const auto v = takeValue();
      if (!v) return invalid("--terminal-graphics needs a value: auto, cells, sixel or kitty");
      if (*v == "auto")
        options.terminalGraphics = TerminalGraphicsOption::Automatic;
      else if (*v == "cells")
        options.terminalGraphics = TerminalGraphicsOption::Cells;
      else if (*v == "sixel")
        options.terminalGraphics = TerminalGraphicsOption::Sixel;
      else if (*v == "kitty")
        options.terminalGraphics = TerminalGraphicsOption::Kitty;
      else
        return invalid("unknown terminal graphics '" + *v +
                       "': choose auto, cells, sixel or kitty");
    } else if (name == "--look") {
      const auto v = takeValue();
      if (!v) return invalid("--look needs a value: sharp or monitor");
      if (*v != "sharp" && *v != "monitor")
        return invalid("unknown look '" + *v + "': choose sharp or monitor");
      // Assigned both ways, so a later "--look=sharp" undoes an earlier "--look=monitor".
      options.monitorLook = *v == "monitor";
    } else if (name == "--fullscreen" && !value) {
      // The switches match only without a value: "--fullscreen=yes", or even "--fullscreen=",
      // falls through to the unknown option.
      options.fullscreen = true;
    } else if (name == "--mute" && !value) {
      options.mute = true;
    } else if (name == "--sound" && !value) {
      options.sound = true;
    } else {
      // Plain words that are no option land here too, and the message quotes the argument as
      // typed, with any value.
      return invalid("unknown option '" + argument + "'");
    }
  }
  // Checked after the loop so that the order of the two does not matter.
  if (options.mute && options.sound) {
    error = "--mute and --sound ask for opposite things: choose one";
    return ParseOutcome::Invalid;
  }
  if (options.snapshotEvery > 0 && options.snapshotDir.empty()) {
    error = "--snapshot-every needs --snapshots=DIR to say where the pictures go";
    return ParseOutcome::Invalid;
  }
  return ParseOutcome::Run;
}

}  // namespace zimbrook
