#include "platform/backend/BoxProcess.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace backend {

namespace {

// What the fork handlers read: set before the box is shown, cleared after. The handlers of a
// fork run in the forking thread, the child's in its copy of it, so pthread_self tells a fork
// of the box's thread from one of another thread.
std::atomic<bool> g_watching{false};
pthread_t g_thread;
pid_t g_program = 0;
int g_pipe[2] = {-1, -1};  // the box process writes its id into it
std::atomic<pid_t> g_box{0};
std::atomic<bool> g_endsOnRequest{false};
std::atomic<bool> g_endRequested{false};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read from a signal handler");

bool BoxFork() { return g_watching.load() && pthread_equal(pthread_self(), g_thread) != 0; }

// In the box process, before SDL's code goes on in it. Only calls a signal handler may make.
void InBoxProcess() {
  if (!BoxFork()) return;
  // Ends with the program, whatever ends the program; a program gone before this was set is
  // caught by the look at the parent after it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != g_program) _exit(1);
  // The program's handlers only leave word for its loop, which this process never runs.
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    struct sigaction current = {};
    if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(sig, &plain, nullptr);
  }
  if (g_pipe[1] < 0) return;
  // Should the word not get through, the box is shown all the same; only a request to end
  // cannot take it away.
  const pid_t self = getpid();
  [[maybe_unused]] const ssize_t sent = write(g_pipe[1], &self, sizeof self);
  close(g_pipe[0]);
  close(g_pipe[1]);
}

// In the program, once the box process is made: learns who it is.
void AfterBoxFork() {
  if (!BoxFork() || g_pipe[0] < 0) return;
  // Without the program's own end of the pipe open, a box process that dies before it tells
  // ends the wait.
  close(g_pipe[1]);
  g_pipe[1] = -1;
  pid_t box = 0;
  ssize_t got;
  do {
    got = read(g_pipe[0], &box, sizeof box);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof box) || box <= 0) return;
  g_box.store(box);
  // A request to end that came while the process was being made.
  if (g_endRequested.load() && g_endsOnRequest.load()) kill(box, SIGTERM);
}

}  // namespace

BoxProcessWatch::BoxProcessWatch(bool EndsOnRequest) {
  static std::once_flag handlers;
  std::call_once(handlers, [] { pthread_atfork(nullptr, AfterBoxFork, InBoxProcess); });
  if (pipe2(g_pipe, O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
  g_thread = pthread_self();
  g_program = getpid();
  g_box.store(0);
  g_endRequested.store(false);
  g_endsOnRequest.store(EndsOnRequest);
  g_watching.store(true);
}

BoxProcessWatch::~BoxProcessWatch() {
  g_watching.store(false);
  g_endsOnRequest.store(false);
  g_box.store(0);
  for (int& fd : g_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

pid_t BoxProcessWatch::BoxProcess() { return g_box.load(); }

void EndBoxProcessOnRequest() {
  if (!g_watching.load() || !g_endsOnRequest.load()) return;
  g_endRequested.store(true);
  const pid_t box = g_box.load();
  // The program waits for the box process to end; ended, the box counts as closed unanswered.
  if (box > 0) kill(box, SIGTERM);
}

}  // namespace backend
