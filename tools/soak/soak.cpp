// zimbrook_soak: the whole program run many times headless, with keys
// from a seeded generator piped in at random pace, each run checked for a
// clean end in time, a valid transcript that shows what its keys should
// give, and a small peak memory. With --long, one run left waiting at its
// last waits for hours of program time.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "long_run.h"
#include "plan.h"
#include "spawner.h"
#include "support/process.h"

namespace soak {
namespace {

namespace fs = std::filesystem;

// Settings as parse() leaves them, read by every worker and not changed after that. Some values
// stand for a choice made later: no seed means soakRuns draws one, jobs 0 means one per core,
// rssLimitKb 0 turns the memory check off, and an empty workDir means a new folder under /tmp.
struct Options {
  std::string program = zimbrook::besideThisProgram(ZIMBROOK_BINARY);
  int runs = 40;
  std::optional<uint64_t> seed;
  int jobs = 0;
  double timeScale = 200;
  double timeout = 30;
  long rssLimitKb = 32 * 1024;
  std::string workDir;
  bool keepAll = false;
  bool show = false;
  bool longRun = false;
  double longTimeScale = 100;
  double longSeconds = 3600;
};

const char* const kUsage =
    "Usage: zimbrook_soak [OPTIONS]\n"
    "Runs zimbrook headless many times with generated keys on a pipe and checks\n"
    "every run: exit status 0 in time, a valid transcript showing what the keys\n"
    "should give, empty standard error, and a peak RSS under the limit.\n"
    "\n"
    "  --program=PATH      the zimbrook binary (default: the one built beside this)\n"
    "  --runs=N            number of runs (default 40)\n"
    "  --seed=S            seed of the first run; run i uses S+i (default: random)\n"
    "  --jobs=J            runs at a time (default: the number of cores)\n"
    "  --time-scale=K      the program's --time-scale (default 200)\n"
    "  --timeout=SECONDS   real time a run may take (default 30)\n"
    "  --rss-limit=MB      peak RSS a run may reach, 0 for no limit (default 32)\n"
    "  --work=DIR          where runs keep their files (default: a new folder in /tmp);\n"
    "                      a failed run's files stay in DIR/seed-S\n"
    "  --keep-all          keep the files of passed runs too\n"
    "  --show              print what each seed's stream holds, without running\n"
    "  --long              instead: one run left waiting an hour of program time at the\n"
    "                      typed line \"forever\" and an hour at the final key, checking\n"
    "                      that its memory stays flat and its pauses keep to the tick\n"
    "  --long-seconds=S    program seconds of each long wait (default 3600)\n"
    "  --long-time-scale=K time scale of the long run (default 100)\n"
    "  --help              show this\n";

// True only if strtod consumed the whole text, so "12x" fails. Empty text needs its own test,
// since there the end pointer also stands on the terminator. errno is cleared first because strtod
// sets it on a range error but does not reset it on success.
bool parseNumber(const std::string& text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end && *end == '\0' && errno == 0;
}

// 0: run; 1: error; 2: help shown.
int parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    // Only the first '=' splits, so "--work=/tmp/a=b" keeps "/tmp/a=b" whole. Without a '=' the
    // next argument becomes the value, except for the flags named in the condition below; a new
    // flag has to join that list or it would swallow the argument after it.
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (arg != "--help" && arg != "--keep-all" && arg != "--show" && arg != "--long") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zimbrook_soak: %s needs a value\n", arg.c_str());
        return 1;
      }
      value = argv[++i];
    }
    // Tried for every option, whatever its kind. A path or an empty value just leaves numeric
    // false, which only the numeric options look at.
    double number = 0;
    const bool numeric = parseNumber(value, number);
    auto bad = [&] {
      std::fprintf(stderr, "zimbrook_soak: bad value for %s: %s\n", arg.c_str(), value.c_str());
      return 1;
    };
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 2;
    } else if (arg == "--program") {
      o.program = value;
    } else if (arg == "--runs") {
      if (!numeric || number < 1) return bad();
      o.runs = static_cast<int>(number);
    } else if (arg == "--seed") {
      // Seeds bypass the double, which holds whole numbers exactly only up to 53 bits. The digit
      // test comes first because strtoull would take "-1" and wrap it to a huge seed.
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return bad();
      o.seed = std::strtoull(value.c_str(), nullptr, 10);
    } else if (arg == "--jobs") {
      if (!numeric || number < 1) return bad();
      o.jobs = static_cast<int>(number);
    } else if (arg == "--time-scale") {
      if (!numeric || number <= 0) return bad();
      o.timeScale = number;
    } else if (arg == "--timeout") {
      if (!numeric || number <= 0) return bad();
      o.timeout = number;
    } else if (arg == "--rss-limit") {
      // Zero is allowed here, unlike in the other numeric options, as it means no limit. Fractions
      // work too: 1.5 MB becomes 1536 KB.
      if (!numeric || number < 0) return bad();
      o.rssLimitKb = static_cast<long>(number * 1024);
    } else if (arg == "--work") {
      o.workDir = value;
    } else if (arg == "--keep-all") {
      o.keepAll = true;
    } else if (arg == "--show") {
      o.show = true;
    } else if (arg == "--long") {
      o.longRun = true;
    } else if (arg == "--long-seconds") {
      if (!numeric || number < 1) return bad();
      o.longSeconds = number;
    } else if (arg == "--long-time-scale") {
      if (!numeric || number <= 0) return bad();
      o.longTimeScale = number;
    } else {
      std::fprintf(stderr, "zimbrook_soak: unknown option %s\n\n%s", arg.c_str(), kUsage);
      return 1;
    }
  }
  return 0;
}

std::string number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// What one run leaves for the progress line and the summary. passed starts false, so a run that
// returns early, as when the child does not start, counts as failed.
struct Result {
  uint64_t seed = 0;
  Ending ending = Ending::Complete;
  bool passed = false;
  double wall = 0;
  long rssKb = 0;
  size_t bytesSent = 0;
  size_t lines = 0;
  std::vector<std::string> problems;
  std::string dir;
};

// How the bytes go down the pipe: mostly a few at a time, sometimes a
// large piece, now and then after a short sleep, all drawn from the seed.
class Pace {
 public:
  // The constant makes this generator start from another value than the bare seed, yet the same
  // one each time, so a repeated seed draws the same chunks and sleeps.
  explicit Pace(uint64_t seed) : r_(seed ^ 0x9E3779B97F4A7C15ull) {}
  // Of 100 draws about 40 give a single byte, 25 give 2 to 16, 20 give 17 to 256 and 15 give up to
  // 8192. The result is never 0, which runOne relies on: there 0 left means it is time to draw
  // again.
  size_t chunk() {
    const int k = std::uniform_int_distribution<int>(0, 99)(r_);
    if (k < 40) return 1;
    if (k < 65) return std::uniform_int_distribution<size_t>(2, 16)(r_);
    if (k < 85) return std::uniform_int_distribution<size_t>(17, 256)(r_);
    return std::uniform_int_distribution<size_t>(257, 8192)(r_);
  }
  // A sleep after a chunk; at most half a second in all per run.
  std::chrono::microseconds pause() {
    const int k = std::uniform_int_distribution<int>(0, 99)(r_);
    std::chrono::microseconds d{0};
    if (k >= 97)
      d = std::chrono::microseconds(std::uniform_int_distribution<int>(1000, 5000)(r_));
    else if (k >= 85)
      d = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 500)(r_));
    // A sleep that would pass the budget is dropped, not shortened. With 498 ms used, a 3 ms draw
    // returns 0, but a later draw of 0.4 ms still fits.
    if (slept_ + d > std::chrono::milliseconds(500)) return std::chrono::microseconds{0};
    slept_ += d;
    return d;
  }

 private:
  std::mt19937_64 r_;
  std::chrono::microseconds slept_{0};
};

// The tab and newline around the text make it match only as the last field of a finished line, so
// a line still being written does not count yet.
bool transcriptHasLine(const std::string& path, const std::string& text) {
  const std::string all = readFile(path);
  return all.find("\t" + text + "\n") != std::string::npos;
}

// Starts the child, then feeds, signals and watches it from one polling loop until it ends or the
// deadline passes, and last checks what it left behind. Each failed check adds to problems instead
// of returning, so one report shows them all.
Result runOne(const Plan& plan, const Options& o, const std::string& dir) {
  Result result;
  result.seed = plan.seed;
  result.ending = plan.ending;
  result.dir = dir;
  fs::create_directories(dir);
  const std::string transcript = dir + "/transcript.txt";
  const std::string outPath = dir + "/stdout.txt", errPath = dir + "/stderr.txt";
  Child child;
  std::string error;
  if (!child.start(o.program,
                   {"--display=none", "--time-scale=" + number(o.timeScale, 3),
                    "--transcript=" + transcript},
                   outPath, errPath, &error)) {
    result.problems.push_back(error);
    return result;
  }
  Pace pace(plan.seed);
  const auto deadline = child.started() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(o.timeout));
  // pos counts the bytes the pipe has taken. chunkLeft is the rest of the drawn chunk and carries
  // over when a write takes only part of it.
  size_t pos = 0, chunkLeft = 0;
  // Without a hold, released is true from the start, so *plan.holdAt is read only when it is set.
  bool released = !plan.holdAt, signalled = false, timedOut = false;
  std::optional<Clock::time_point> firstLine;
  while (!child.ended()) {
    const auto now = Clock::now();
    // Tested at the top of each pass because the branches below often continue; further down, a
    // child that waits forever could escape it.
    if (now > deadline) {
      child.kill();
      timedOut = true;
      break;
    }
    // Stands before the input handling so the signal still goes out once the input is closed or
    // while bytes are held back. The delay counts from the pass that first sees a transcript with
    // something in it, and signalled keeps it to one signal.
    if (plan.signal && !signalled) {
      struct stat st {};
      if (!firstLine && stat(transcript.c_str(), &st) == 0 && st.st_size > 0) firstLine = now;
      if (firstLine && now >= *firstLine + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(plan.signalDelay))) {
        child.signal(plan.signal);
        signalled = true;
      }
    }
    // With the input closed, only the end, the deadline and a pending signal are left to watch
    // for.
    if (!child.inputOpen()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // Must come before the end-of-input test: when holdAt equals sendLength, it is the closing of
    // the pipe that has to wait. The equality works because the write limit below never lets pos
    // step over holdAt.
    if (!released && pos == *plan.holdAt) {
      if (!transcriptHasLine(transcript, plan.holdUntil)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      released = true;
    }
    if (pos >= plan.sendLength) {
      child.closeInput();
      continue;
    }
    if (chunkLeft == 0) chunkLeft = pace.chunk();
    size_t limit = std::min(chunkLeft, plan.sendLength - pos);
    // Stops the write exactly at the hold. At pos 90 with 50 bytes left in the chunk and holdAt
    // 100, 10 bytes go out now and the other 40 after the release.
    if (!released) limit = std::min(limit, *plan.holdAt - pos);
    const long n = child.write(std::string_view(plan.stream).substr(pos, limit), 5);
    if (n < 0) {
      child.closeInput();  // it reads no more: the run is ending
      continue;
    }
    // A short write, or one that took nothing, needs no special case: the next pass goes on from
    // the new pos.
    pos += static_cast<size_t>(n);
    chunkLeft -= std::min(chunkLeft, static_cast<size_t>(n));
    if (chunkLeft == 0)
      if (const auto d = pace.pause(); d.count() > 0) std::this_thread::sleep_for(d);
  }
  // The loop can end with the pipe still open, when the child exits before reading everything or
  // is killed.
  child.closeInput();
  result.bytesSent = pos;
  result.wall = std::chrono::duration<double>(child.endedAt() - child.started()).count();
  result.rssKb = child.peakRssKb();

  auto& p = result.problems;
  // A killed run reports the timeout alone, since its exit description would only show the kill.
  if (timedOut)
    p.push_back("still running after " + number(o.timeout, 0) + " s: killed");
  else if (child.describe() != "exit 0")
    p.push_back("ended with " + child.describe());
  if (o.rssLimitKb > 0 && result.rssKb > o.rssLimitKb)
    p.push_back("peak RSS " + number(result.rssKb / 1024.0, 1) + " MB, over the limit of " +
                number(o.rssLimitKb / 1024.0, 0) + " MB");
  if (const std::string err = readFile(errPath); !err.empty())
    p.push_back("standard error: " + err.substr(0, 2000));
  // The second argument is the run's length in program seconds plus one: 1.5 s of real time at
  // scale 200 gives 301.
  const Transcript t = readTranscript(transcript, result.wall * o.timeScale + 1);
  result.lines = t.texts.size();
  if (!t.problem.empty()) p.push_back(t.problem);
  // A killed run is not judged, as its transcript stops at an arbitrary point. The texts are
  // masked first because the plan's expectations show calibration counts as N.
  if (!timedOut && !t.texts.empty())
    if (const std::string d = judge(plan, masked(t.texts), readFile(outPath)); !d.empty())
      p.push_back(d);
  result.passed = p.empty();
  return result;
}

// Writes into the folder runOne created. stream.bin holds only the first sendLength bytes, what
// the run was meant to receive, not the uncut stream. Each alternative gets its own file, counted
// from expected-1.txt, to compare with the transcript.
void writeFailureFiles(const Plan& plan, const std::string& dir) {
  std::ofstream(dir + "/stream.bin", std::ios::binary)
      << std::string_view(plan.stream).substr(0, plan.sendLength);
  std::ofstream about(dir + "/plan.txt");
  about << "seed " << plan.seed << ", ending " << endingName(plan.ending) << "\n"
        << plan.description << "\n";
  if (plan.holdAt)
    about << "bytes from " << *plan.holdAt << " held back until \"" << plan.holdUntil << "\"\n";
  for (size_t i = 0; i < plan.alternatives.size(); ++i) {
    std::ofstream expected(dir + "/expected-" + std::to_string(i + 1) + ".txt", std::ios::binary);
    for (const std::string& line : plan.alternatives[i].texts) expected << line << "\n";
  }
}

// Carries over the options that shape a single run. Run i uses base + i as its seed, so that seed
// with --runs=1 builds the same plan and pace again.
std::string reproduce(const Options& o, const char* self, uint64_t seed) {
  return std::string(self) + " --program=" + o.program + " --time-scale=" + number(o.timeScale, 3) +
         " --timeout=" + number(o.timeout, 0) + " --rss-limit=" + number(o.rssLimitKb / 1024.0, 0) +
         " --seed=" + std::to_string(seed) + " --runs=1";
}

int soakRuns(const Options& o, const char* self) {
  // The random base is a 32-bit draw times 1000, in 64 bits so it cannot overflow. A draw of 5
  // with 40 runs covers seeds 5000 to 5039, and different draws overlap only beyond 1000 runs.
  const uint64_t base = o.seed ? *o.seed : (std::random_device{}() & 0xFFFFFFFFu) * 1000ull;
  if (o.show) {
    for (int i = 0; i < o.runs; ++i) {
      const Plan plan = makePlan(base + i);
      std::printf("seed %llu: %s; %s\n", static_cast<unsigned long long>(plan.seed),
                  endingName(plan.ending), plan.description.c_str());
    }
    return 0;
  }
  // Checked once here, or every run would fail for the same reason.
  if (access(o.program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "zimbrook_soak: cannot run %s\n", o.program.c_str());
    return 1;
  }
  std::string work = o.workDir;
  if (work.empty()) {
    std::string pattern = "/tmp/zimbrook-soak-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (!mkdtemp(pattern.data())) {
      std::perror("zimbrook_soak: mkdtemp");
      return 1;
    }
    work = pattern;
  }
  // hardware_concurrency may return 0 when the count is unknown; at least one worker must start.
  const int jobs = o.jobs > 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  std::printf("soak: %d runs of %s, seeds %llu to %llu, %d at a time, time scale %s, in %s\n",
              o.runs, o.program.c_str(), static_cast<unsigned long long>(base),
              static_cast<unsigned long long>(base + o.runs - 1), jobs,
              number(o.timeScale, 0).c_str(), work.c_str());
  std::fflush(stdout);

  const auto start = Clock::now();
  // Sized before the threads start and not resized: each worker writes only the slot of the index
  // it took, so the slots need no lock.
  std::vector<Result> results(o.runs);
  std::atomic<int> next{0}, done{0};
  std::mutex printing;
  auto worker = [&] {
    // The atomic increment gives each index to one worker. A worker stops at its first index past
    // the end, so with 40 runs and 8 workers next finishes at 48.
    for (int i; (i = next++) < o.runs;) {
      const Plan plan = makePlan(base + i);
      const std::string dir = work + "/seed-" + std::to_string(plan.seed);
      Result r = runOne(plan, o, dir);
      if (!r.passed)
        writeFailureFiles(plan, dir);
      else if (!o.keepAll)
        fs::remove_all(dir);
      // Taken only after the run, so runs overlap while their reports do not: problems stay under
      // their own line, and done rises in the order printed.
      std::lock_guard lock(printing);
      std::printf("[%*d/%d] seed %llu %s %6.2f s %5.1f MB  %-8s %6zu bytes %5zu lines\n",
                  static_cast<int>(std::to_string(o.runs).size()), ++done, o.runs,
                  static_cast<unsigned long long>(r.seed), r.passed ? "ok  " : "FAIL", r.wall,
                  r.rssKb / 1024.0, endingName(r.ending), r.bytesSent, r.lines);
      for (const std::string& problem : r.problems) std::printf("      %s\n", problem.c_str());
      std::fflush(stdout);
      results[i] = std::move(r);
    }
  };
  std::vector<std::thread> workers;
  for (int j = 0; j < jobs; ++j) workers.emplace_back(worker);
  // The summary below reads results without a lock, which holds only once every worker has been
  // joined.
  for (std::thread& t : workers) t.join();
  const double total = std::chrono::duration<double>(Clock::now() - start).count();

  int failed = 0;
  // Indexed by the value of Ending, and printed below in the same order. A new Ending needs a
  // larger array and its own place in that printf.
  int byEnding[5] = {};
  // results[0] exists because parse() refuses fewer than one run. On a tie the earlier seed stays.
  const Result* slowest = &results[0];
  const Result* largest = &results[0];
  double wallSum = 0;
  for (const Result& r : results) {
    failed += !r.passed;
    ++byEnding[static_cast<int>(r.ending)];
    wallSum += r.wall;
    if (r.wall > slowest->wall) slowest = &r;
    if (r.rssKb > largest->rssKb) largest = &r;
  }
  std::printf("\nsoak: %d runs, %d passed, %d failed, in %.1f s\n", o.runs, o.runs - failed, failed,
              total);
  std::printf("  endings: complete %d, gate %d, cut %d, break %d, signal %d\n", byEnding[0],
              byEnding[1], byEnding[2], byEnding[3], byEnding[4]);
  std::printf("  wall per run: mean %.2f s, max %.2f s (seed %llu)\n", wallSum / o.runs,
              slowest->wall, static_cast<unsigned long long>(slowest->seed));
  std::printf("  peak RSS: max %.1f MB (seed %llu)%s\n", largest->rssKb / 1024.0,
              static_cast<unsigned long long>(largest->seed),
              o.rssLimitKb > 0 ? (", limit " + number(o.rssLimitKb / 1024.0, 0) + " MB").c_str()
                               : ", no limit");
  if (failed) {
    std::printf("  failed:\n");
    for (const Result& r : results) {
      if (r.passed) continue;
      std::printf("    seed %llu (%s): %s\n      files: %s\n      again: %s\n",
                  static_cast<unsigned long long>(r.seed), endingName(r.ending),
                  r.problems.empty() ? "?" : r.problems.front().c_str(), r.dir.c_str(),
                  reproduce(o, self, r.seed).c_str());
    }
  } else if (!o.keepAll && o.workDir.empty()) {
    // Only a folder made here is removed, and only when every run passed; one given with --work
    // stays.
    fs::remove_all(work);
  }
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace soak

// Exit status 0 means every run passed, or help or --show was asked for; 1 means a failed run or
// setup, and 2 a bad command line, which parse() reports as 1.
int main(int argc, char** argv) {
  using namespace soak;
  Options o;
  switch (parse(argc, argv, o)) {
    case 1: return 2;
    case 2: return 0;
    default: break;
  }
  // A child that has stopped reading shows as EPIPE on its pipe.
  ::signal(SIGPIPE, SIG_IGN);
  // Started before soakRuns creates its worker threads. With --show, soakRuns returns before it
  // launches a child, so it needs no spawner.
  if (!o.show) {
    std::string error;
    if (!startSpawner(&error)) {
      std::fprintf(stderr, "zimbrook_soak: %s\n", error.c_str());
      return 1;
    }
  }
  // The long run has its own time scale and takes just these settings; --runs, --seed, --jobs and
  // --timeout do not reach it.
  if (o.longRun) {
    LongRunOptions l;
    l.program = o.program;
    l.timeScale = o.longTimeScale;
    l.holdSeconds = o.longSeconds;
    l.rssLimitKb = o.rssLimitKb;
    l.workDir = o.workDir;
    return runLong(l);
  }
  return soakRuns(o, argv[0]);
}
