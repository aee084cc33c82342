/*
 * Runs commands through a forked helper process and keeps track of how each one ends. startSpawner
 * connects the two processes by a packet socket and must succeed before the other calls. spawn
 * sends a request and blocks until the helper answers, while signalChild sends and does not wait.
 * In the runner, readerLoop files each answer by run id in maps guarded by gMutex, where spawn and
 * takeChildEnd collect it.
 */
#include "spawner.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace soak {

namespace {

enum : uint32_t { kSpawn = 1, kSignal = 2, kSpawned = 3, kExited = 4 };

// Every message is one packet: this header, and for kSpawn the arguments
// after it, each ending in a zero byte, with the three descriptors.
struct Header {
  uint32_t type;
  uint32_t id;
  // -1 in a kSpawned whose start failed, 0 in requests.
  int32_t pid;
  int32_t value;  // the signal, the errno of a failed start, or the wait status
  int64_t peakRssKb;
};

// Both the sender's limit and the size of the receive buffer, since recvmsg would cut off a longer
// packet.
constexpr size_t kMaxPacket = 64 * 1024;

void sendHeader(int socket, const Header& h) { send(socket, &h, sizeof h, MSG_NOSIGNAL); }

// The spawner process: single-threaded, it forks a run for each request,
// reaps each one as it ends and says so. It ends with the runner.
[[noreturn]] void spawnerLoop(int socket) {
  sigset_t childSignal, old;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  // SIGCHLD must be blocked to be read from the signalfd; otherwise its default action would
  // discard it.
  sigprocmask(SIG_BLOCK, &childSignal, &old);
  const int ended = signalfd(-1, &childSignal, SFD_CLOEXEC | SFD_NONBLOCK);
  std::map<pid_t, uint32_t> live;
  static char packet[kMaxPacket];
  for (;;) {
    pollfd fds[2] = {{socket, POLLIN, 0}, {ended, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    signalfd_siginfo info;
    while (read(ended, &info, sizeof info) == sizeof info) {
    }
    int status;
    rusage usage;
    // Several exits can merge into one SIGCHLD, so this reaps until none is left rather than once
    // per signal read.
    for (pid_t pid; (pid = wait4(-1, &status, WNOHANG, &usage)) > 0;) {
      const auto it = live.find(pid);
      if (it == live.end()) continue;
      sendHeader(socket, {kExited, it->second, pid, status, usage.ru_maxrss});
      live.erase(it);
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;

    iovec iov{packet, sizeof packet};
    alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    if (n <= 0) break;  // the runner has gone
    if (static_cast<size_t>(n) < sizeof(Header)) continue;
    Header h;
    std::memcpy(&h, packet, sizeof h);
    if (h.type == kSignal) {
      // A pid stays reserved until it is reaped, and reaping happens in this same thread, so a pid
      // found in live cannot belong to another process. An id already reaped matches nothing.
      for (const auto& [pid, id] : live)
        if (id == h.id) kill(pid, h.value);
      continue;
    }
    int fd[3] = {-1, -1, -1};
    if (cmsghdr* c = CMSG_FIRSTHDR(&msg); c && c->cmsg_type == SCM_RIGHTS)
      std::memcpy(fd, CMSG_DATA(c), sizeof fd);
    char* argv[256];
    size_t argc = 0;
    // "/bin/ls", "-l" arrives as 8 + 3 bytes after the header: p moves by 8, then 3, and argc ends
    // at 2. The bound keeps one slot for the closing null.
    for (char* p = packet + sizeof h; p < packet + n && argc + 1 < std::size(argv);
         p += std::strlen(p) + 1)
      argv[argc++] = p;
    argv[argc] = nullptr;
    const pid_t pid = argc > 0 && fd[2] >= 0 ? fork() : -1;
    if (pid == 0) {
      // The signal mask and ignored signals survive exec, so both are reset for the run.
      sigprocmask(SIG_SETMASK, &old, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      dup2(fd[0], 0);
      dup2(fd[1], 1);
      dup2(fd[2], 2);
      // A failed exec is not a failed start: spawn still succeeds, and the run ends with exit code
      // 127.
      execv(argv[0], argv);
      _exit(127);
    }
    const int error = pid < 0 ? (errno ? errno : EINVAL) : 0;
    // If these copies stayed open, the reader of a run's output pipe would not see end of file
    // when the run ends.
    for (int f : fd)
      if (f >= 0) close(f);
    // Recorded before the next pass reaps, so even a run that ends at once has its kSpawned sent
    // before its kExited.
    if (pid > 0) live[pid] = h.id;
    sendHeader(socket, {kSpawned, h.id, pid, error, 0});
  }
  // Reached when the socket fails or closes: no run outlives the spawner's loop.
  for (const auto& [pid, id] : live) kill(pid, SIGKILL);
  while (wait(nullptr) > 0) {
  }
  _exit(0);
}

// The runner's side.
int gSocket = -1;
std::mutex gMutex;
std::condition_variable gChanged;
std::map<uint32_t, std::pair<pid_t, int>> gSpawned;  // id: pid, errno
std::map<uint32_t, ChildEnd> gEnded;
uint32_t gNextId = 1;
bool gGone = false;

void readerLoop() {
  for (;;) {
    Header h;
    const ssize_t n = recv(gSocket, &h, sizeof h, 0);
    std::lock_guard lock(gMutex);
    if (n != static_cast<ssize_t>(sizeof h)) {
      if (n < 0 && errno == EINTR) continue;
      gGone = true;
      gChanged.notify_all();
      return;
    }
    if (h.type == kSpawned) gSpawned[h.id] = {h.pid, h.value};
    // The end time is taken when the packet is read here, slightly after the exit itself.
    if (h.type == kExited)
      gEnded[h.id] = {h.value, static_cast<long>(h.peakRssKb), std::chrono::steady_clock::now()};
    gChanged.notify_all();
  }
}

}  // namespace

bool startSpawner(std::string* error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    *error = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    close(pair[0]);
    spawnerLoop(pair[1]);
  }
  // Each side keeps only its own end, so when one process dies the other's receive reports it.
  close(pair[1]);
  gSocket = pair[0];
  // Started after the fork, so the spawner has no copy of this thread.
  std::thread(readerLoop).detach();
  return true;
}

Spawned spawn(const std::vector<std::string>& argv, int in, int out, int err, std::string* error) {
  std::unique_lock lock(gMutex);
  const uint32_t id = gNextId++;
  std::string packet(sizeof(Header), '\0');
  const Header h{kSpawn, id, 0, 0, 0};
  std::memcpy(packet.data(), &h, sizeof h);
  for (const std::string& a : argv) packet += a + '\0';
  if (packet.size() > kMaxPacket) {
    *error = "the command line is too long";
    return {};
  }
  int fd[3] = {in, out, err};
  iovec iov{packet.data(), packet.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fd)] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof fd);
  std::memcpy(CMSG_DATA(c), fd, sizeof fd);
  if (sendmsg(gSocket, &msg, MSG_NOSIGNAL) < 0) {
    *error = std::string("the spawner: ") + std::strerror(errno);
    return {};
  }
  // Waiting releases gMutex, which readerLoop needs to store the answer.
  if (!gChanged.wait_for(lock, std::chrono::seconds(30),
                         [&] { return gGone || gSpawned.count(id) > 0; }) ||
      gGone) {
    *error = "the spawner does not answer";
    return {};
  }
  const auto [pid, errnum] = gSpawned[id];
  gSpawned.erase(id);
  if (pid < 0) {
    *error = std::string("cannot start ") + argv[0] + ": " + std::strerror(errnum);
    return {};
  }
  return {id, pid};
}

void signalChild(uint32_t id, int signal) {
  const Header h{kSignal, id, 0, signal, 0};
  send(gSocket, &h, sizeof h, MSG_NOSIGNAL);
}

// Empty while the run is going, and also for an id unknown or already taken.
std::optional<ChildEnd> takeChildEnd(uint32_t id) {
  std::lock_guard lock(gMutex);
  const auto it = gEnded.find(id);
  if (it == gEnded.end()) return std::nullopt;
  ChildEnd end = it->second;
  gEnded.erase(it);
  return end;
}

}  // namespace soak
