/*
 * Tells, for each long hold-up of a processor, whether a watched process's thread was then ready
 * to run on it. One thread pinned to each processor this process may use notes its wake-ups more
 * than 2 ms late, with the processor. A sampling thread reads the stat file of each thread of the
 * watched processes every millisecond and notes each change of processor or readiness. Both write
 * under one mutex. Finish joins all threads and keeps only the holds, longer than the threshold,
 * that overlap a watched thread's ready stretch on that processor.
 */
#include "audioserver/ProcessorWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "audioserver/MachineWatch.h"
#include "audioserver/Recording.h"

namespace audioserver {

namespace {

// The processor a thread last ran on and whether it is ready to run, from its stat line: the
// 3rd and 39th fields, counted past the name, which may hold spaces and parentheses of its own.
bool PlaceOf(int fd, int& processor, bool& ready) {
  char line[1024];
  // Reading from offset 0 takes the file's current contents each time, without opening it again.
  const ssize_t n = pread(fd, line, sizeof line - 1, 0);
  if (n <= 0) return false;
  line[n] = '\0';
  // The last parenthesis ends the name even where the name holds one of its own.
  const char* p = std::strrchr(line, ')');
  if (!p || p[1] != ' ') return false;
  // The state letter follows ") "; R is a thread running or ready to run.
  ready = p[2] == 'R';
  // Each step moves to the space before the next field, so after the loop p stands before the
  // 39th.
  for (int field = 2; field < 39; ++field) {
    p = std::strchr(p + 1, ' ');
    if (!p) return false;
  }
  processor = std::atoi(p + 1);
  return true;
}

// Opens the stat file of each thread of `pid` that has none open in `files` yet.
void OpenStatFiles(pid_t pid, std::map<int, int>& files) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return;
  while (const dirent* e = readdir(dir)) {
    const int tid = std::atoi(e->d_name);
    // "." and ".." read as 0 and are skipped, and a thread already open is not opened twice.
    if (tid <= 0 || files.count(tid)) continue;
    const int fd = open((tasks + "/" + e->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) files[tid] = fd;
  }
  closedir(dir);
}

}  // namespace

ProcessorWatch::ProcessorWatch(std::vector<pid_t> watched) : watched_(std::move(watched)) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Where the allowed processors cannot be read, no processor is watched and only the sampler
  // runs.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) threads_.emplace_back([this, cpu] { Pinned(cpu); });
  threads_.emplace_back([this] { Sample(); });
}

ProcessorWatch::~ProcessorWatch() {
  stop_ = true;
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void ProcessorWatch::Pinned(int processor) {
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(processor, &only);
  // A thread that cannot be pinned ends, and its processor's holds go unnoted.
  if (pthread_setaffinity_np(pthread_self(), sizeof only, &only) != 0) return;
  WakeEveryMillisecond(stop_, [this, processor](std::int64_t dueNs, std::int64_t wokeNs) {
    std::lock_guard<std::mutex> lock(mutex_);
    holds_.push_back({processor, dueNs, wokeNs});
  });
}

void ProcessorWatch::Sample() {
  std::map<int, int> files;  // thread id to its open stat file
  int round = 0;
  while (!stop_) {
    // Threads come and go: the lists are read again every 50 ms.
    if (round++ % 50 == 0)
      for (const pid_t pid : watched_) OpenStatFiles(pid, files);
    // One stamp for the whole round: every change seen in it is dated alike.
    const std::int64_t now = SteadyNs();
    for (const auto& [tid, fd] : files) {
      int cpu = 0;
      bool ready = false;
      if (!PlaceOf(fd, cpu, ready)) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      auto& seen = places_[tid];
      // Only changes are kept, so each entry holds from its sinceNs until the next entry's.
      if (seen.empty() || seen.back().processor != cpu || seen.back().ready != ready)
        seen.push_back({now, cpu, ready});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Runs once stop_ is set, and closes every stat file opened.
  for (const auto& [tid, fd] : files) close(fd);
}

std::vector<Trouble> ProcessorWatch::HoldsOfWatched(const std::vector<Hold>& holds,
                                                    const Places& places, double heldMs) {
  std::vector<Trouble> out;
  for (const Hold& h : holds) {
    // Holds no longer than the threshold are dropped before any thread is looked at.
    if (static_cast<double>(h.toNs - h.fromNs) <= heldMs * 1e6) continue;
    bool watchedThere = false;
    for (const auto& [tid, seen] : places) {
      for (std::size_t i = 0; i < seen.size() && !watchedThere; ++i) {
        // The last entry of a thread holds to the end of the watch.
        const std::int64_t until =
            i + 1 < seen.size() ? seen[i + 1].sinceNs : std::numeric_limits<std::int64_t>::max();
        // A stretch overlaps the hold where it began before the hold ended and ended after it
        // began. For a hold on processor 2 from 100 to 115 ms, a thread ready on 2 from 90 to 105
        // ms counts.
        watchedThere = seen[i].ready && seen[i].processor == h.processor && until > h.fromNs &&
                       seen[i].sinceNs < h.toNs;
      }
      if (watchedThere) break;
    }
    if (watchedThere) out.push_back({h.fromNs, h.toNs, Unjudgeable::kNo});
  }
  return out;
}

std::vector<Trouble> ProcessorWatch::Finish(double heldMs) {
  stop_ = true;
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  std::lock_guard<std::mutex> lock(mutex_);
  // After this the threads are not joinable, so the destructor joins nothing.
  return HoldsOfWatched(holds_, places_, heldMs);
}

}  // namespace audioserver
