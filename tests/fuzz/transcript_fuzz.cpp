// The transcript of any rows the program leaves and any screen clears:
// always UTF-8, a line for each (seconds, a tab, the text), a clear as a
// line of a single form feed, nothing else that breaks or controls a line
// in the text, the blanks at a row's end cut, and the text the row's own
// characters, read back through the code page.
//
// The input: operations, each a byte of time to pass, then a byte saying
// what: a clear, a row of so many bytes, or a row of 80 whose end is
// blank (spaces or NULs).

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "capture/recorder.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/utf8_character.h"
#include "machine/cp437.h"
#include "machine/program_clock.h"

namespace {

using namespace zimbrook;

// One file for the whole run, written over by each input.
class TranscriptFile {
 public:
  TranscriptFile() {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    path_ = std::string(dir) + "/zimbrook-transcript-fuzz-" + std::to_string(getpid()) + ".txt";
  }
  ~TranscriptFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

  const std::string& read() {
    text_.clear();
    std::FILE* f = std::fopen(path_.c_str(), "rb");
    FUZZ_CHECK(f, "cannot read back %s", path_.c_str());
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text_.append(buffer, n);
    std::fclose(f);
    return text_;
  }

 private:
  std::string path_;
  std::string text_;
};

// The code page read back: each character the one code that shows it.
// NUL shows blank and reads back as the space; no other two share one.
const std::map<char32_t, uint8_t>& codesByCharacter() {
  static const std::map<char32_t, uint8_t> codes = [] {
    std::map<char32_t, uint8_t> m;
    for (int code = 1; code < 256; ++code) {
      const char32_t cp = cp437ToUnicode(static_cast<uint8_t>(code));
      FUZZ_CHECK(m.emplace(cp, static_cast<uint8_t>(code)).second,
                 "codes %02X and %02X show the same U+%04X", m[cp], code,
                 static_cast<unsigned>(cp));
    }
    FUZZ_CHECK(cp437ToUnicode(0) == U' ', "NUL shows U+%04X",
               static_cast<unsigned>(cp437ToUnicode(0)));
    return m;
  }();
  return codes;
}

struct Written {
  double seconds;
  bool clear;
  std::string row;
};

// A line of the transcript against what was written for it.
void checkLine(std::string_view line, const Written& written, size_t number, double& last) {
  const size_t tab = line.find('\t');
  FUZZ_CHECK(tab != std::string_view::npos, "line %zu has no tab", number);
  const std::string_view seconds = line.substr(0, tab), text = line.substr(tab + 1);
  const size_t point = seconds.find('.');
  FUZZ_CHECK(point != std::string_view::npos && point > 0 && seconds.size() == point + 4 &&
                 seconds.find_first_not_of("0123456789.") == std::string_view::npos &&
                 seconds.find('.', point + 1) == std::string_view::npos,
             "line %zu's time is \"%.*s\"", number, static_cast<int>(seconds.size()),
             seconds.data());
  const double value = std::strtod(std::string(seconds).c_str(), nullptr);
  FUZZ_CHECK(value >= last && std::abs(value - written.seconds) <= 0.0005 + 1e-9 * written.seconds,
             "line %zu at %.3f for %.6f, after %.3f", number, value, written.seconds, last);
  last = value;

  if (written.clear) {
    FUZZ_CHECK(text == "\f", "line %zu for a clear holds %zu bytes", number, text.size());
    return;
  }
  // The row as it shows, its blanks at the end cut.
  std::string shown = written.row;
  for (char& c : shown)
    if (c == '\0') c = ' ';
  shown.erase(shown.find_last_not_of(' ') + 1);

  std::string read;
  for (std::string_view rest = text; !rest.empty();) {
    char32_t cp = 0;
    const size_t n = utf8Character(rest, cp);
    FUZZ_CHECK(n > 0, "line %zu is not UTF-8", number);
    FUZZ_CHECK(cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F), "line %zu holds control U+%04X", number,
               static_cast<unsigned>(cp));
    const auto code = codesByCharacter().find(cp);
    FUZZ_CHECK(code != codesByCharacter().end(), "line %zu holds U+%04X, no code's", number,
               static_cast<unsigned>(cp));
    read += static_cast<char>(code->second);
    rest.remove_prefix(n);
  }
  FUZZ_CHECK(read == shown, "line %zu reads back %zu characters of a row of %zu shown", number,
             read.size(), shown.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TranscriptFile file;
  size_t at = 0;
  const auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };

  std::vector<Written> written;
  {
    ProgramClock clock;
    clock.startManual(0);
    Recorder recorder(Recorder::TranscriptWrites::Immediately);
    recorder.setClock(&clock);
    std::string error;
    FUZZ_CHECK(recorder.openTranscript(file.path(), &error), "%s", error.c_str());
    while (at < size && written.size() < 4096) {
      // Up to minutes between lines, in steps finer than the milliseconds
      // written.
      const uint8_t pause = next();
      clock.advance(pause * pause * 0.0013);
      const uint8_t what = next();
      if (what == 0xFF) {
        recorder.screenCleared();
        written.push_back({clock.elapsed(), true, {}});
        continue;
      }
      std::string row;
      const size_t given = what < 0x80 ? what : (what & 0x3F) % 81;
      for (size_t k = 0; k < given && at < size; ++k) row += static_cast<char>(next());
      if (what >= 0x80) row.resize(80, what & 0x40 ? '\0' : ' ');
      recorder.rowLeft(row);
      written.push_back({clock.elapsed(), false, std::move(row)});
    }
  }

  const std::string& transcript = file.read();
  FUZZ_CHECK(transcript.empty() || transcript.back() == '\n', "the transcript ends mid-line");
  size_t lines = 0;
  double last = 0;
  for (size_t start = 0; start < transcript.size(); ++lines) {
    const size_t end = transcript.find('\n', start);
    FUZZ_CHECK(lines < written.size(), "%zu lines or more for %zu written", lines + 1,
               written.size());
    checkLine(std::string_view(transcript).substr(start, end - start), written[lines], lines + 1,
              last);
    start = end + 1;
  }
  FUZZ_CHECK(lines == written.size(), "%zu lines for %zu written", lines, written.size());
  return 0;
}
