#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zimbrook {

// What a whole run should show, built from the choices a player makes: the
// keys to type, the transcript to expect with the pauses between its lines,
// and where each wait for input begins.
class ScriptModel {
 public:
  struct Line {
    std::string text;
    // Program seconds until the next line, where a pause decides them.
    std::optional<double> shortest, longest;
  };
  struct Wait {
    std::string name;
    size_t keysBefore;                // bytes of `keys` typed before this wait
    size_t linesBefore;               // transcript lines written when it begins
    bool lineInput;                   // a typed line: the end of input is an error there
    std::vector<std::string> screen;  // rows 1-24 as they stand, trailing spaces and all
  };

  std::string keys;
  std::vector<Line> lines;
  std::vector<Wait> waits;

  std::vector<std::string> texts() const;
  const Wait& wait(std::string_view name) const;
  // The wait that comes after `wait`, one of `waits`.
  const Wait& after(const Wait& wait) const;

  // The screen, as the script works on it.
  void print(std::string_view text);
  void printStay(std::string_view text);
  void moveTo(int row, int column);
  void clear();
  int cursorRow() const { return row_; }

  // A whole-second pause after the last line: it lasts between n - 1 and n
  // seconds and a tick. `busy` is the nominal time of the calibrated delays
  // that come before the next line as well; with them, only a least gap is
  // checked.
  void pause(int n, double busy = 0);
  // The next line comes at least this long after the last one.
  void atLeast(double seconds);

  // A wait for a key or line, satisfied by `typed`.
  void waitFor(std::string name, std::string typed, bool lineInput = false);

  // Keeps the screen as it stands under a name, for a snapshot to match.
  void remember(std::string name);
  // Rows 1-25 of a remembered screen, trailing spaces removed.
  std::vector<std::string> screenAt(std::string_view name) const;

 private:
  void put(std::string_view text);
  void newLine();

  std::vector<std::pair<std::string, std::vector<std::string>>> remembered_;
  std::vector<std::string> rows_ = std::vector<std::string>(24, std::string(80, ' '));
  int row_ = 1;
  int column_ = 1;
};

// The choices of one run through the whole script.
struct ScriptChoices {
  std::vector<std::string> ignoredAtThree;  // keys before the fatal 3
  std::vector<std::string> echoed;          // wrong answers to the yes/no question
  std::string answer = "y";
  bool playNoise = false;                    // no key at the noise wait
  std::vector<std::string> beforeSurrender;  // ignored and "y"/"Y" keys before "n"
  std::vector<std::string> beforeYes;        // "n"/"N" and other keys before "y"
  std::string launchLine = "Launch Alpha Routine";
  std::vector<std::string> undeniability;  // keys up to and with "y", after a betrayal
  std::vector<std::string> taskKeys;       // every key typed at the eleven tasks
  std::vector<std::string> wrongObey, wrongForever, wrongNothing;
  std::vector<std::string> beforeEscape;
};

// The calibration's lines, with the counts shown as N, then the whole
// script as the choices make it.
ScriptModel modelRun(const ScriptChoices& choices);

// The key tasks' requests and keys, in order.
struct KeyTask {
  const char* request;
  const char* key;
};
extern const std::vector<KeyTask> kKeyTasks;

}  // namespace zimbrook
