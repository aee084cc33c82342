#include "long_run.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "machine/program_clock.h"
#include "plan.h"
#include "support/process.h"
#include "support/script_model.h"

namespace soak {

namespace {

namespace fs = std::filesystem;
using zimbrook::kTickSeconds;

struct Sample {
  double programSeconds;  // since the wait began
  long rssKb;
};

struct Hold {
  std::vector<Sample> samples;
  double cpu = 0;  // seconds of CPU the program used during the wait
};

// Sends all of `bytes`, waiting for room as long as the child reads.
bool sendAll(Child& child, std::string_view bytes) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!bytes.empty()) {
    const long n = child.write(bytes, 50);
    if (n < 0 || Clock::now() > deadline) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Waits until the transcript's last line reads `text`: the program has
// printed it and gone on to the wait after it.
bool reached(Child& child, const std::string& transcript, const std::string& text) {
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  const std::string tail = "\t" + text + "\n";
  while (Clock::now() < deadline && !child.ended()) {
    if (readFile(transcript).ends_with(tail)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Keeps the program waiting for `programSeconds`, sampling its memory.
Hold hold(Child& child, double programSeconds, double scale) {
  Hold h;
  const auto begin = Clock::now();
  const double cpuBefore = zimbrook::processCpuSeconds(child.pid());
  const auto end = begin + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(programSeconds / scale));
  for (auto at = begin;; at += std::chrono::milliseconds(250)) {
    std::this_thread::sleep_until(std::min(at, end));
    if (child.ended()) break;
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count() * scale;
    h.samples.push_back({elapsed, residentKb(child.pid())});
    if (at >= end) break;
  }
  h.cpu = zimbrook::processCpuSeconds(child.pid()) - cpuBefore;
  return h;
}

// The sample a few program minutes into the wait, against which the last
// one is measured: by then whatever the wait sets up is in place.
const Sample& settled(const Hold& h, double holdSeconds) {
  const double after = std::min(300.0, holdSeconds / 10);
  for (const Sample& s : h.samples)
    if (s.programSeconds >= after) return s;
  return h.samples.back();
}

std::string rssSummary(const Hold& h, double holdSeconds) {
  std::string text;
  const double marks[] = {0, 300, holdSeconds / 4, holdSeconds / 2, holdSeconds * 3 / 4};
  size_t next = 0;
  char item[64];
  for (const Sample& s : h.samples) {
    if (next < std::size(marks) && s.programSeconds >= marks[next]) {
      std::snprintf(item, sizeof item, "%s%.0f s %ld kB", text.empty() ? "" : ", ",
                    s.programSeconds, s.rssKb);
      text += item;
      while (next < std::size(marks) && s.programSeconds >= marks[next]) ++next;
    }
  }
  std::snprintf(item, sizeof item, ", %.0f s %ld kB", h.samples.back().programSeconds,
                h.samples.back().rssKb);
  return text + item;
}

}  // namespace

int runLong(const LongRunOptions& o) {
  const zimbrook::ScriptModel model = zimbrook::modelRun({});
  const auto& forever = model.wait("forever");
  const auto& credits = model.wait("credits");
  std::string work = o.workDir;
  if (work.empty()) {
    std::string pattern = "/tmp/zimbrook-long-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror("zimbrook_soak: mkdtemp");
      return 1;
    }
    work = pattern;
  }
  fs::create_directories(work);
  const std::string transcript = work + "/transcript.txt";
  const std::string outPath = work + "/stdout.txt", errPath = work + "/stderr.txt";
  std::printf("long run: %s at time scale %.0f, waiting %.0f program seconds at \"forever\" and "
              "at the final key, in %s\n",
              o.program.c_str(), o.timeScale, o.holdSeconds, work.c_str());
  std::fflush(stdout);

  std::vector<std::string> problems;
  Child child;
  std::string error;
  char scale[32];
  std::snprintf(scale, sizeof scale, "%g", o.timeScale);
  if (!child.start(
          o.program,
          {"--display=none", std::string("--time-scale=") + scale, "--transcript=" + transcript},
          outPath, errPath, &error)) {
    std::printf("long run: %s\n", error.c_str());
    return 1;
  }
  const std::string_view keys = model.keys;
  const std::string& beforeForever = model.lines[forever.linesBefore - 1].text;
  const std::string& beforeCredits = model.lines[credits.linesBefore - 1].text;
  Hold atForever, atCredits;
  if (!sendAll(child, keys.substr(0, forever.keysBefore)) ||
      !reached(child, transcript, beforeForever)) {
    problems.push_back("never reached the typed line \"forever\"");
  } else {
    atForever = hold(child, o.holdSeconds, o.timeScale);
    if (!sendAll(child, keys.substr(forever.keysBefore, credits.keysBefore - forever.keysBefore)) ||
        !reached(child, transcript, beforeCredits)) {
      problems.push_back("never reached the final key");
    } else {
      atCredits = hold(child, o.holdSeconds, o.timeScale);
      if (!sendAll(child, keys.substr(credits.keysBefore))) problems.push_back("the last key");
    }
  }
  child.closeInput();
  const auto endBy = Clock::now() + std::chrono::seconds(30);
  while (!child.ended() && Clock::now() < endBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!child.ended()) {
    child.kill();
    problems.push_back("still running 30 s after the last key: killed");
  } else if (child.describe() != "exit 0") {
    problems.push_back("ended with " + child.describe());
  }
  const double wall = std::chrono::duration<double>(child.endedAt() - child.started()).count();
  if (const std::string err = readFile(errPath); !err.empty())
    problems.push_back("standard error: " + err.substr(0, 2000));
  if (const std::string out = readFile(outPath); !out.empty())
    problems.push_back("standard output: " + out.substr(0, 2000));
  if (o.rssLimitKb > 0 && child.peakRssKb() > o.rssLimitKb)
    problems.push_back("peak RSS " + std::to_string(child.peakRssKb()) + " kB, over the limit");

  const Transcript t = readTranscript(transcript, wall * o.timeScale + 1);
  if (!t.problem.empty()) problems.push_back(t.problem);
  const auto texts = masked(t.texts);
  if (texts != model.texts()) problems.push_back("the transcript is not the whole script's");

  std::printf("  wall %.1f s, peak RSS %ld kB\n", wall, child.peakRssKb());
  for (const auto* h : {&atForever, &atCredits}) {
    if (h->samples.empty()) continue;
    const char* where = h == &atForever ? "at \"forever\"" : "at the final key";
    const Sample& ref = settled(*h, o.holdSeconds);
    const Sample& last = h->samples.back();
    long low = ref.rssKb, high = ref.rssKb;
    for (const Sample& s : h->samples) {
      low = std::min(low, s.rssKb);
      high = std::max(high, s.rssKb);
    }
    std::printf("  waiting %s: %zu RSS samples, %s; %.0f to %ld kB, CPU %.3f s for %.0f real s\n",
                where, h->samples.size(), rssSummary(*h, o.holdSeconds).c_str(),
                static_cast<double>(low), high, h->cpu, o.holdSeconds / o.timeScale);
    if (std::labs(last.rssKb - ref.rssKb) > 1024)
      problems.push_back(std::string("RSS not flat ") + where + ": " + std::to_string(ref.rssKb) +
                         " kB at " + std::to_string(static_cast<int>(ref.programSeconds)) + " s, " +
                         std::to_string(last.rssKb) + " kB at the end");
  }

  // The whole-second pauses end when the time of day reaches their
  // second, and the time of day moves on with the clock tick: the row after
  // each pause is stamped just after a tick of program time (k x
  // 65536/1193182 s), and the seconds of the time of day turn on the ticks
  // that fall in one stretch of the second, a tick wide, all run long. A
  // time of day that falls behind or leaves the tick after the long wait,
  // or a pause that wakes late, moves every row after it; a busy machine
  // only holds some of them up. So the checks look at the earliest rows:
  // the lower quartile of their lateness, and which ticks turn the
  // seconds.
  if (problems.empty() && t.seconds.size() == model.lines.size()) {
    struct End {
      double gap, shortest, longest, offTick;
      double tickPhase;  // where in the second the tick before the row came
    };
    std::vector<End> before, after;
    for (size_t i = 0; i + 1 < model.lines.size(); ++i) {
      const auto& line = model.lines[i];
      // A clear's row is stamped after its work, which takes a while at a
      // raised time scale; the rows printed at once say when a pause ended.
      if (!line.longest || i + 1 >= credits.linesBefore || model.lines[i + 1].text == "\f")
        continue;
      const double at = t.seconds[i + 1];
      double offTick = std::fmod(at, kTickSeconds);
      if (offTick > kTickSeconds - 0.001) offTick -= kTickSeconds;  // stamps have 3 decimals
      End e{at - t.seconds[i], *line.shortest, *line.longest, offTick,
            std::fmod(at - offTick, 1.0)};
      (i >= forever.linesBefore ? after : before).push_back(e);
    }
    auto quartile = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? 0 : v[v.size() / 4];
    };
    auto most = [](const std::vector<double>& v) {
      return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    };
    // How far phase q lies ahead of phase p, round the second: 0 to 1.
    auto ahead = [](double p, double q) { return std::fmod(q - p + 2.0, 1.0); };
    // Where the stretch of the second begins: the start of the window a
    // tick and `slack` wide that holds the most ticks. Rows held up for a
    // tick or more come after later ticks, a few of them far enough to
    // come round the second before the stretch; the earliest start that
    // holds as many is taken.
    auto stretchStart = [&](const std::vector<double>& phases, double slack) {
      double best = 0;
      size_t held = 0;
      for (double p : phases) {
        const size_t n =
            static_cast<size_t>(std::count_if(phases.begin(), phases.end(), [&](double q) {
              return ahead(p, q) <= kTickSeconds + slack;
            }));
        // Windows holding most rows overlap, so their starts lie within a
        // tick and the slack of each other.
        if (n > held || (n == held && ahead(p, best) < 0.5 && ahead(p, best) > 0)) {
          held = n;
          best = p;
        }
      }
      return best;
    };
    std::vector<double> offBefore, offAfter, phasesBefore, phasesAfter;
    for (const End& e : before) {
      offBefore.push_back(e.offTick);
      phasesBefore.push_back(e.tickPhase);
    }
    // A quarter of a tick is far more than a tick on time lets a row be
    // late on an idle machine, and little enough to catch a tick off.
    const double late = std::max(kTickSeconds / 4, 2 * quartile(offBefore));
    int shortPauses = 0, longPauses = 0;
    for (const End& e : after) {
      offAfter.push_back(e.offTick);
      phasesAfter.push_back(e.tickPhase);
      shortPauses += e.gap < e.shortest - 0.0015;
      longPauses += e.gap > e.longest + std::max(late, 0.5);
    }
    // After the long wait, the seconds turn on ticks in the same stretch
    // as before. A row held up less than a tick still comes after the tick
    // that ended its pause, so only the stamps' three decimals blur where
    // that tick lies. On two busy cores at this speed a row is held up a
    // tick (half a millisecond of real time) or more now and then, which
    // puts it after a later tick: up to half of the 11 rows seen. A time of
    // day a tick behind, or pauses that end a tick late, leave one of them
    // in the stretch at most. So a quarter of them must be there.
    constexpr double kStamp = 0.002;
    const double from = stretchStart(phasesBefore, kStamp);
    const auto inStretch = std::count_if(phasesAfter.begin(), phasesAfter.end(), [&](double q) {
      return ahead(from - kStamp, q) <= kTickSeconds + 2 * kStamp;
    });
    std::printf("  %zu pauses before the long wait: their rows %.1f ms after a tick (lower "
                "quartile; at most %.1f)\n",
                before.size(), 1000 * quartile(offBefore), 1000 * most(offBefore));
    std::printf("  %zu pauses after it: their rows %.1f ms after a tick (lower quartile; at most "
                "%.1f; allowed %.1f), %d of them turning the seconds in the stretch %.1f ms into "
                "the second where the rows before did; %d shorter than they should be, %d "
                "longer\n",
                after.size(), 1000 * quartile(offAfter), 1000 * most(offAfter), 1000 * late,
                static_cast<int>(inStretch), 1000 * from, shortPauses, longPauses);
    if (after.size() < 10) problems.push_back("too few pauses after the long wait");
    if (quartile(offAfter) > late || quartile(offAfter) < -0.001)
      problems.push_back("the pauses after the long wait ended off the tick");
    if (4 * static_cast<size_t>(inStretch) < after.size())
      problems.push_back("the seconds of the time of day turn elsewhere after the long wait");
    if (shortPauses > 0 || longPauses > static_cast<int>(after.size()) / 2)
      problems.push_back("pauses after the long wait of the wrong length");
  }

  for (const std::string& p : problems) std::printf("  FAIL: %s\n", p.c_str());
  std::printf("long run: %s\n", problems.empty() ? "passed" : "FAILED");
  if (problems.empty() && o.workDir.empty()) fs::remove_all(work);
  return problems.empty() ? 0 : 1;
}

}  // namespace soak
