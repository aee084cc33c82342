#include "plan.h"

#include <signal.h>

#include <algorithm>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "machine/cp437.h"
#include "support/script_model.h"

namespace soak {

using zimbrook::kKeyTasks;
using zimbrook::modelRun;
using zimbrook::ScriptChoices;
using zimbrook::ScriptModel;

const char* endingName(Ending ending) {
  switch (ending) {
    case Ending::Complete: return "complete";
    case Ending::Gate: return "gate";
    case Ending::Cut: return "cut";
    case Ending::Break: return "break";
    case Ending::Signal: return "signal";
  }
  return "?";
}

std::vector<std::string> masked(std::vector<std::string> texts) {
  static const std::regex digits("[0-9]+");
  for (std::string& t : texts)
    if (t.starts_with("Variable") || t.starts_with("In one second"))
      t = std::regex_replace(t, digits, "N");
  return texts;
}

namespace {

using Rng = std::mt19937_64;

int uniform(Rng& r, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(r); }
bool chance(Rng& r, double p) { return std::bernoulli_distribution(p)(r); }

constexpr char kCtrlC = 3;
constexpr char kEscape = 27;

const std::string kLaunch = "Launch Alpha Routine";
const std::string kNothing = "Loop Nothing Forever";
const std::string kLaunchPrompt = "Type here: ";
const std::string kWordPrompt = "(Type here) ";
const std::string kNothingPrompt = "But you would never do that to me! ... would you?";
const std::string kReliefPrompt = "That's a relief.  I knew I could trust you.";
const std::string kAfterNoise =
    "Haha!  I've gotten you good now!  Run for your life, helpless irritatee!";

// The second bytes of the extended keys the keyboard gives: piped in,
// an extended key is its zero byte and this byte, two keys of their own.
const std::vector<uint8_t> kScanCodes = [] {
  std::vector<uint8_t> codes = {3, 15, 71, 72, 73, 75, 77, 79, 80, 81, 82, 83, 132};
  auto range = [&](int first, int last) {
    for (int s = first; s <= last; ++s) codes.push_back(static_cast<uint8_t>(s));
  };
  range(16, 25);
  range(30, 38);
  range(44, 50);
  range(59, 68);
  range(84, 131);
  range(133, 140);
  return codes;
}();

// A key as typed: one byte, or an extended key's two.
std::string keyUnit(Rng& r) {
  const int kind = uniform(r, 0, 99);
  if (kind < 35) return std::string(1, static_cast<char>(uniform(r, 32, 126)));
  if (kind < 50) return std::string(1, static_cast<char>(uniform(r, 0, 31)));
  if (kind < 60) return std::string(1, static_cast<char>(uniform(r, 127, 255)));
  if (kind < 85)
    return std::string{'\0', static_cast<char>(kScanCodes[uniform(r, 0, kScanCodes.size() - 1)])};
  // Near misses: the answers of the other waits.
  static const std::string near = "yYnN3Iswearto \r\n\x1b\x03";
  return std::string(1, near[uniform(r, 0, near.size() - 1)]);
}

size_t wrongCount(Rng& r) {
  const int k = uniform(r, 0, 99);
  if (k < 45) return 0;
  if (k < 80) return uniform(r, 1, 3);
  if (k < 95) return uniform(r, 4, 20);
  return uniform(r, 21, 100);
}

// `count` keys that leave a wait as it is: none of their bytes is in
// `forbidden`, and bytes of `answered` (each answered with a message) come
// at most `maxAnswered` times.
std::vector<std::string> wrongKeys(Rng& r, size_t count, std::string_view forbidden,
                                   std::string_view answered = {}, int maxAnswered = 0) {
  std::vector<std::string> keys;
  int answeredCount = 0;
  while (keys.size() < count) {
    const std::string key = keyUnit(r);
    bool ok = true;
    int answers = 0;
    for (char b : key) {
      if (forbidden.find(b) != std::string_view::npos) ok = false;
      if (answered.find(b) != std::string_view::npos) ++answers;
    }
    if (!ok || answeredCount + answers > maxAnswered) continue;
    answeredCount += answers;
    keys.push_back(key);
  }
  return keys;
}

std::string joined(const std::vector<std::string>& keys) {
  std::string all;
  for (const std::string& k : keys) all += k;
  return all;
}

std::vector<std::string> bytesOf(const std::vector<std::string>& keys) {
  std::vector<std::string> bytes;
  for (char b : joined(keys)) bytes.emplace_back(1, b);
  return bytes;
}

// A character a typed line may keep in its value: no comma and no double
// quote, which would make the line a list or a quoted text.
char lineChar(Rng& r) {
  const int k = uniform(r, 0, 99);
  if (k < 75) {
    char c;
    do c = static_cast<char>(uniform(r, 32, 126));
    while (c == ',' || c == '"');
    return c;
  }
  if (k < 90) return static_cast<char>(uniform(r, 128, 254));
  // Control characters without an editing meaning go into the line as glyphs.
  static const char glyphs[] = {0, 1, 4, 15, 16, 17, 19, 22, 23, 24, 25, 26};
  return glyphs[uniform(r, 0, sizeof glyphs - 1)];
}

// A text that is its own value: no spaces at its ends.
std::string lineText(Rng& r, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text += lineChar(r);
  if (!text.empty() && text.front() == ' ') text.front() = 'x';
  if (!text.empty() && text.back() == ' ') text.back() = 'x';
  return text;
}

// The line editor as a player sees it: what each key does to the line.
struct Editor {
  static constexpr size_t kMax = 255;
  std::string text;
  size_t pos = 0;
  bool insert = false;

  static bool word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  void type(char c) {
    if (insert || pos == text.size()) {
      if (text.size() >= kMax) return;  // refused with the bell
      text.insert(pos, 1, c);
    } else {
      text[pos] = c;
    }
    ++pos;
  }
  void key(char k) {
    switch (k) {
      case 8:  // Backspace
        if (pos > 0) {
          text.erase(--pos, 1);
        } else if (!text.empty()) {
          text.erase(0, 1);
        }
        return;
      case 27:  // Escape
      case 21:  // Ctrl+U
        text.clear();
        pos = 0;
        break;
      case 29:  // Ctrl+]: left
        if (pos > 0) --pos;
        break;
      case 28:  // Ctrl+\: right, a space at the end
        if (pos < text.size())
          ++pos;
        else if (text.size() < kMax) {
          text += ' ';
          ++pos;
        }
        break;
      case 11: pos = 0; break;            // Ctrl+K: home
      case 14: pos = text.size(); break;  // Ctrl+N: end
      case 2:                             // Ctrl+B: a word left
        while (pos > 0 && !word(text[pos - 1])) --pos;
        while (pos > 0 && word(text[pos - 1])) --pos;
        break;
      case 6:  // Ctrl+F: a word right
        while (pos < text.size() && word(text[pos])) ++pos;
        while (pos < text.size() && !word(text[pos])) ++pos;
        break;
      case 5: text.erase(pos); break;  // Ctrl+E: delete to the end
      case 18: insert = !insert; return;
      case 9:  // Tab: spaces to the next multiple of 8
        for (size_t n = 8 - pos % 8; n > 0; --n) type(' ');
        return;
      case 7:
      case 12:
      case 30:
      case 31: return;  // the bell
      case 20: return;  // Ctrl+T: the key line on row 25
      default: type(k); return;
    }
    insert = false;
  }
};

char editKey(Rng& r) {
  const int k = uniform(r, 0, 99);
  if (k < 45) return chance(r, 0.05) ? (chance(r, 0.5) ? ',' : '"') : lineChar(r);
  if (k < 57) return 8;
  if (k < 63) return 29;
  if (k < 67) return 28;
  if (k < 71) return 11;
  if (k < 75) return 14;
  if (k < 78) return 5;
  if (k < 80) return chance(r, 0.5) ? 27 : 21;
  if (k < 86) return 18;
  if (k < 89) return 2;
  if (k < 92) return 6;
  if (k < 95) return 9;
  if (k < 98) {
    static const char bells[] = {7, 12, 30, 31};
    return bells[uniform(r, 0, 3)];
  }
  return 20;
}

// Keys that edit a line about and leave `target` in it, never longer than
// `maxLength` on the way, so that it stays on its row.
std::string editedTyping(Rng& r, const std::string& target, size_t maxLength) {
  Editor e;
  std::string keys;
  auto press = [&](char k) {
    keys += k;
    e.key(k);
  };
  const int steps = uniform(r, 3, 30);
  for (int i = 0; i < steps; ++i) {
    const char k = editKey(r);
    Editor trial = e;
    trial.key(k);
    if (trial.text.size() <= maxLength) press(k);
  }
  switch (uniform(r, 0, 3)) {
    case 0:  // erase it all
      press(chance(r, 0.5) ? 27 : 21);
      break;
    case 1:  // home, then delete to the end
      press(11);
      press(5);
      break;
    case 2:  // to the end, then back to what fits the target
      press(14);
      while (!std::string_view(target).starts_with(e.text)) press(8);
      break;
    case 3:  // home, type over it, delete the rest
      press(11);
      for (char c : target) press(c);
      press(5);
      break;
  }
  while (e.text.size() < target.size()) press(target[e.text.size()]);
  if (e.text != target) throw std::logic_error("edited line does not give its target");
  return keys;
}

// The rows a typed line leaves in the transcript: 80 columns each, and an
// empty row when it ends exactly at a row's end (the cursor has moved on).
std::vector<std::string> typedRows(const std::string& row) {
  std::vector<std::string> rows;
  for (size_t i = 0; i < row.size(); i += 80)
    rows.push_back(zimbrook::rowAsText(row.substr(i, 80)));
  if (row.size() % 80 == 0) rows.push_back("");
  return rows;
}

std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

struct Typed {
  std::string prompt, text;
};

class Builder {
 public:
  Builder(Rng& r, Plan& plan) : r_(r), plan_(plan) {}

  void keys(const std::string& name, const std::string& bytes) {
    plan_.waits.push_back({name, false, plan_.stream.size(), 0, 0});
    plan_.stream += bytes;
    plan_.waits.back().end = plan_.stream.size();
    typed_.emplace_back();
    lineEndedInCr_ = false;
  }

  // A typed line: the keys, then its end. `text` is what the line holds
  // when it is entered; `beforeKeyWait`: the next reader polls keys.
  void line(const std::string& name, const std::string& prompt, const std::string& keys,
            const std::string& text, bool beforeKeyWait) {
    static const char* const endings[] = {"\r", "\n", "\r\n"};
    std::string ending = endings[uniform(r_, 0, beforeKeyWait ? 1 : 2)];
    // A line feed right after the carriage return that ended the line
    // before is that line's; an empty line there ends with a CR.
    if (keys.empty() && lineEndedInCr_ && ending[0] == '\n') ending = "\r";
    plan_.waits.push_back({name, true, plan_.stream.size(), 0, ending.size()});
    plan_.stream += keys + ending;
    plan_.waits.back().end = plan_.stream.size();
    typed_.push_back(Typed{prompt, text});
    lineEndedInCr_ = ending == "\r";
    if (keys != text) ++editedLines_;
  }

  // The keys and the text of a right answer.
  std::pair<std::string, std::string> answer(const std::string& target, const std::string& prompt) {
    if (chance(r_, 0.35)) return {editedTyping(r_, target, 79 - prompt.size()), target};
    return {target, target};
  }

  // The keys and the text of a wrong line.
  std::pair<std::string, std::string> wrong(const std::string& prompt, const std::string& right) {
    for (;;) {
      const int k = uniform(r_, 0, 99);
      std::string keys, text;
      if (k < 55) {
        text = keys = lineText(r_, uniform(r_, 1, 79 - prompt.size()));
      } else if (k < 72) {
        text = lineText(r_, uniform(r_, 0, 79 - prompt.size()));
        keys = editedTyping(r_, text, 79 - prompt.size());
      } else if (k < 90) {
        // Past the row's end and on to past the 255 a line can hold.
        keys = lineText(r_, uniform(r_, 60, 320));
        if (keys.size() > Editor::kMax && keys[Editor::kMax - 1] == ' ')
          keys[Editor::kMax - 1] = 'x';
        text = keys.substr(0, Editor::kMax);
        ++longLines_;
      } else {
        // The empty line.
      }
      if (text != right) return {keys, text};
    }
  }

  const std::vector<std::optional<Typed>>& typed() const { return typed_; }
  int editedLines() const { return editedLines_; }
  int longLines() const { return longLines_; }

 private:
  Rng& r_;
  Plan& plan_;
  std::vector<std::optional<Typed>> typed_;
  bool lineEndedInCr_ = false;
  int editedLines_ = 0;
  int longLines_ = 0;
};

Expected expectedOf(const ScriptModel& model, const Plan& plan,
                    const std::vector<std::optional<Typed>>& typed) {
  if (model.waits.size() != plan.waits.size())
    throw std::logic_error("the model has " + std::to_string(model.waits.size()) +
                           " waits, the stream " + std::to_string(plan.waits.size()));
  std::vector<const Typed*> typedAt(model.lines.size() + 1, nullptr);
  for (size_t i = 0; i < model.waits.size(); ++i) {
    const auto& w = model.waits[i];
    if (w.name != plan.waits[i].name || w.lineInput != plan.waits[i].lineInput)
      throw std::logic_error("wait " + std::to_string(i) + " is \"" + w.name +
                             "\" in the model, \"" + plan.waits[i].name + "\" in the stream");
    if (typed[i]) typedAt[w.linesBefore] = &*typed[i];
  }
  Expected e;
  std::vector<size_t> at(model.lines.size() + 1);
  const auto texts = model.texts();
  for (size_t j = 0; j < texts.size(); ++j) {
    at[j] = e.texts.size();
    if (const Typed* t = typedAt[j]) {
      for (std::string& row : typedRows(t->prompt + t->text)) e.texts.push_back(std::move(row));
    } else if (texts[j] == "\f") {
      e.texts.push_back("\f");
    } else {
      e.texts.push_back(zimbrook::rowAsText(texts[j]));
    }
  }
  at[texts.size()] = e.texts.size();
  for (const auto& w : model.waits) e.linesBefore.push_back(at[w.linesBefore]);
  return e;
}

std::string firstDifference(const std::vector<std::string>& run,
                            const std::vector<std::string>& expected, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const bool haveRun = i < run.size(), haveExpected = i < expected.size();
    if (haveRun && haveExpected && run[i] == expected[i]) continue;
    return "transcript line " + std::to_string(i + 1) + ": \"" +
           (haveRun ? printable(run[i]) : "<end>") + "\", expected \"" +
           (haveExpected ? printable(expected[i]) : "<end>") + "\"";
  }
  return {};
}

std::string judgeOne(const Plan& plan, const Expected& e, const std::vector<std::string>& texts,
                     const std::string& out) {
  static const std::regex report(
      "\nInput past end of file in module ZIMBROOK at address [0-9A-F]{4}:[0-9A-F]{4}\n");
  switch (plan.ending) {
    case Ending::Complete:
    case Ending::Gate: {
      if (!out.empty()) return "standard output \"" + printable(out) + "\", expected none";
      return firstDifference(texts, e.texts, std::max(texts.size(), e.texts.size()));
    }
    case Ending::Cut: {
      const WaitBytes& w = plan.waits[plan.endWait];
      const size_t before = e.linesBefore[plan.endWait];
      if (auto d = firstDifference(texts, e.texts, before); !d.empty()) return d;
      if (w.lineInput) {
        if (!std::regex_match(out, report))
          return "standard output \"" + printable(out) + "\", expected the report of error 62";
        for (size_t i = before; i < texts.size(); ++i)
          if (texts[i].starts_with("Input past end of file")) return {};
        return "no \"Input past end of file\" row in the transcript";
      }
      if (!out.empty()) return "standard output \"" + printable(out) + "\", expected none";
      const size_t next = plan.endWait + 1 < e.linesBefore.size() ? e.linesBefore[plan.endWait + 1]
                                                                  : e.texts.size();
      if (texts.size() > next)
        return "the run went on past \"" + w.name + "\": " + std::to_string(texts.size()) +
               " lines, at most " + std::to_string(next) + " expected";
      return firstDifference(texts, e.texts, texts.size());
    }
    case Ending::Break: {
      const size_t before = e.linesBefore[plan.endWait];
      if (auto d = firstDifference(texts, e.texts, before); !d.empty()) return d;
      if (out != "*Break*\n") return "standard output \"" + printable(out) + "\", expected *Break*";
      for (size_t i = before; i < texts.size(); ++i)
        if (texts[i].find("*Break*") != std::string::npos) return {};
      return "no \"*Break*\" in the transcript after line " + std::to_string(before);
    }
    case Ending::Signal: {
      if (!out.empty()) return "standard output \"" + printable(out) + "\", expected none";
      if (texts.empty()) return "an empty transcript";
      // The row being typed, if any, is written as it stands at the end.
      return firstDifference(texts, e.texts, texts.size() - 1);
    }
  }
  return "unknown ending";
}

}  // namespace

std::string judge(const Plan& plan, const std::vector<std::string>& texts, const std::string& out) {
  std::string first;
  for (const Expected& e : plan.alternatives) {
    std::string problem = judgeOne(plan, e, texts, out);
    if (problem.empty()) return {};
    if (first.empty()) first = std::move(problem);
  }
  return first;
}

Plan makePlan(uint64_t seed) {
  Rng r(seed);
  Plan plan;
  plan.seed = seed;
  {
    const int k = uniform(r, 0, 99);
    plan.ending = k < 60   ? Ending::Complete
                  : k < 65 ? Ending::Gate
                  : k < 79 ? Ending::Cut
                  : k < 90 ? Ending::Break
                           : Ending::Signal;
  }
  ScriptChoices c;
  Builder b(r, plan);
  std::ostringstream d;

  // One wait may get a flood of thousands of keys; the echoing question
  // gets hundreds, each one a row.
  enum Flood { None, AtThree, Echoed, Surrender, Yes, Undeniability, Task, Escape };
  const Flood flood = chance(r, 0.3) ? static_cast<Flood>(uniform(r, 1, 7)) : None;
  auto count = [&](Flood here) -> size_t {
    if (flood != here) return wrongCount(r);
    return here == Echoed ? uniform(r, 100, 400) : uniform(r, 500, 4000);
  };

  b.keys("calibration", std::string(1, static_cast<char>(uniform(r, 0, 255))));
  b.keys("gate", "3");
  b.keys("first key of the line scene", std::string(1, static_cast<char>(uniform(r, 0, 255))));
  b.keys("second key of the line scene", std::string(1, static_cast<char>(uniform(r, 0, 255))));
  c.ignoredAtThree = wrongKeys(r, count(AtThree), "3");
  b.keys("the fatal 3", joined(c.ignoredAtThree) + "3");

  const auto echoed = wrongKeys(r, count(Echoed), "yYnN");
  c.echoed = bytesOf(echoed);
  c.answer = std::string(1, "yYnN"[uniform(r, 0, 3)]);
  b.keys("yes or no", joined(echoed) + c.answer);

  c.playNoise = chance(r, 0.2);
  std::string noiseKey;
  if (!c.playNoise) {
    // Any key but an answer of the next question, which takes it if it
    // comes after the noise wait has run out.
    do noiseKey = std::string(1, static_cast<char>(uniform(r, 0, 255)));
    while (std::string_view("yYnN").find(noiseKey[0]) != std::string_view::npos);
  }
  b.keys("noise", noiseKey);
  if (c.playNoise) {
    plan.holdAt = plan.stream.size();
    plan.holdUntil = kAfterNoise;
  }

  const auto surrender = wrongKeys(r, count(Surrender), "nN", "yY", 3);
  c.beforeSurrender = bytesOf(surrender);
  b.keys("do you surrender", joined(surrender) + (chance(r, 0.5) ? "n" : "N"));
  const auto yes = wrongKeys(r, count(Yes), "yY", "nN", 30);
  c.beforeYes = bytesOf(yes);
  b.keys("surrender at last", joined(yes) + (chance(r, 0.5) ? "y" : "Y"));
  b.keys("key to continue", std::string(1, static_cast<char>(uniform(r, 0, 255))));
  b.keys("key to begin", std::string(1, static_cast<char>(uniform(r, 0, 255))));

  const bool loyal = chance(r, 0.5);
  {
    const auto [keys, text] =
        loyal ? b.answer(kLaunch, kLaunchPrompt) : b.wrong(kLaunchPrompt, kLaunch);
    c.launchLine = text;
    b.line("launch line", kLaunchPrompt, keys, text, true);
  }
  if (!loyal) {
    auto keys = wrongKeys(r, count(Undeniability), "y", "n", 50);
    keys.push_back("y");
    c.undeniability = bytesOf(keys);
    b.keys("word of undeniability", joined(keys));
  }
  size_t taskKeys = 0;
  for (const auto& task : kKeyTasks) {
    auto keys = wrongKeys(r, count(Task), task.key);
    keys.push_back(task.key);
    taskKeys += keys.size();
    for (const std::string& k : keys) c.taskKeys.push_back(k);
    b.keys(std::string("task ") + task.request, joined(keys));
  }
  auto typeWord = [&](const char* name, const std::string& word,
                      std::vector<std::string>& wrongLines) {
    const int wrongs = chance(r, 0.5) ? 0 : uniform(r, 1, 4);
    for (int i = 0; i < wrongs; ++i) {
      const auto [keys, text] = b.wrong(kWordPrompt, word);
      wrongLines.push_back(text);
      b.line(name, kWordPrompt, keys, text, false);
    }
    const auto [keys, text] = b.answer(word, kWordPrompt);
    b.line(name, kWordPrompt, keys, text, false);
  };
  typeWord("obey", "obey", c.wrongObey);
  typeWord("forever", "forever", c.wrongForever);
  {
    const int wrongs = chance(r, 0.5) ? 0 : uniform(r, 1, 4);
    std::string prompt = kNothingPrompt;
    for (int i = 0; i < wrongs; ++i) {
      const auto [keys, text] = b.wrong(prompt, kNothing);
      c.wrongNothing.push_back(text);
      b.line("loop nothing forever", prompt, keys, text, false);
      prompt = kReliefPrompt;
    }
    const auto [keys, text] = b.answer(kNothing, prompt);
    b.line("loop nothing forever", prompt, keys, text, true);
  }
  c.beforeEscape = wrongKeys(r, count(Escape), std::string_view(&kEscape, 1));
  b.keys("escape", joined(c.beforeEscape) + kEscape);
  b.keys("credits", std::string(1, static_cast<char>(uniform(r, 0, 255))));

  plan.alternatives.push_back(expectedOf(modelRun(c), plan, b.typed()));
  if (!c.playNoise) {
    // The noise key, come too late, is the surrender question's first key.
    ScriptChoices late = c;
    late.playNoise = true;
    late.beforeSurrender.insert(late.beforeSurrender.begin(), noiseKey);
    plan.alternatives.push_back(expectedOf(modelRun(late), plan, b.typed()));
  }
  plan.sendLength = plan.stream.size();

  auto waitIndex = [&](std::string_view name) {
    for (size_t i = 0; i < plan.waits.size(); ++i)
      if (plan.waits[i].name == name) return i;
    throw std::logic_error("no wait " + std::string(name));
  };
  switch (plan.ending) {
    case Ending::Complete: break;
    case Ending::Gate: {
      const size_t gate = waitIndex("gate");
      char key;
      do key = static_cast<char>(uniform(r, 0, 255));
      while (key == '3');
      if (chance(r, 0.5)) key = chance(r, 0.5) ? '1' : '2';
      plan.stream[plan.waits[gate].begin] = key;
      Expected e;
      const Expected& all = plan.alternatives.front();
      e.texts.assign(all.texts.begin(), all.texts.begin() + all.linesBefore[gate]);
      if (key == '1' || key == '2') e.texts.emplace_back(1, key);
      plan.alternatives = {e};
      d << "gate key " << printable(std::string(1, key)) << "; ";
      break;
    }
    case Ending::Cut: {
      plan.endWait = uniform(r, 0, plan.waits.size() - 1);
      const WaitBytes& w = plan.waits[plan.endWait];
      // Before the last key of a wait, or before the end of a typed line.
      const size_t last = w.lineInput ? w.end - w.endingLength : std::max(w.begin, w.end - 1);
      plan.sendLength = uniform(r, w.begin, last);
      d << "input ends at byte " << plan.sendLength << " in \"" << w.name << "\"; ";
      break;
    }
    case Ending::Break: {
      std::vector<size_t> lines;
      for (size_t i = 0; i < plan.waits.size(); ++i)
        if (plan.waits[i].lineInput) lines.push_back(i);
      plan.endWait = lines[uniform(r, 0, lines.size() - 1)];
      WaitBytes& w = plan.waits[plan.endWait];
      const size_t at = uniform(r, w.begin, w.end - w.endingLength);
      plan.stream.insert(plan.stream.begin() + at, kCtrlC);
      w.end += 1;
      for (size_t i = plan.endWait + 1; i < plan.waits.size(); ++i) {
        plan.waits[i].begin += 1;
        plan.waits[i].end += 1;
      }
      if (plan.holdAt && *plan.holdAt >= at) ++*plan.holdAt;
      plan.sendLength = plan.stream.size();
      d << "Ctrl+C at byte " << at << " in \"" << w.name << "\"; ";
      break;
    }
    case Ending::Signal: {
      static const int signals[] = {SIGINT, SIGTERM, SIGHUP};
      plan.signal = signals[uniform(r, 0, 2)];
      plan.signalDelay = std::uniform_real_distribution<double>(0.0, 2.5)(r);
      d << "signal " << plan.signal << " " << plan.signalDelay << " s after the first line; ";
      break;
    }
  }
  // Input that ends before the noise wait gives up ends the run there; the
  // hold keeps it open until the noise is over unless the input is to end
  // in the noise wait itself.
  if (plan.holdAt && (*plan.holdAt > plan.sendLength ||
                      (plan.ending == Ending::Cut && plan.waits[plan.endWait].name == "noise")))
    plan.holdAt.reset();

  d << "answer " << c.answer << ", noise " << (c.playNoise ? "played" : "skipped")
    << ", launch line " << (loyal ? "right" : "wrong")
    << "; wrong keys: " << c.ignoredAtThree.size() << " at the 3, " << c.echoed.size()
    << " echoed, " << c.beforeSurrender.size() << " before surrendering, " << c.beforeYes.size()
    << " before yes, " << c.undeniability.size() << " for the Word, " << taskKeys
    << " at the tasks, " << c.beforeEscape.size() << " before Escape; wrong lines "
    << c.wrongObey.size() << "+" << c.wrongForever.size() << "+" << c.wrongNothing.size() << " ("
    << b.longLines() << " long), " << b.editedLines() << " edited; " << plan.stream.size()
    << " bytes";
  plan.description = d.str();
  return plan;
}

}  // namespace soak
