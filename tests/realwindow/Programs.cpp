/*
 * Sets up and runs the programs under test. A ProgramFolder copies the programs and their Score,
 * Sound and Image folders from the test binary's own folder into a fresh temporary folder. A
 * RunningProgram forks one of those programs there, with a filtered environment and its output
 * sent to a log file in the same folder. The child leads its own process group, so a kill of the
 * negated pid reaches anything it forked. Running reaps the child once and keeps its status for
 * WaitForExit and ExitDescription. ChildrenOf and ProcessEnded read /proc to follow processes the
 * test did not start itself, such as a box the program forked.
 */
#include "realwindow/Programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace realwindow {

namespace fs = std::filesystem;

fs::path BuildBinFolder() {
  std::error_code ec;
  // /proc/self/exe names the running test binary; when it cannot be read, the current folder is
  // used instead.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : self.parent_path();
}

// --- ProgramFolder -----------------------------------------------------------------------------

ProgramFolder::ProgramFolder(std::optional<std::size_t> Length) {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp rewrites the six X's in place, so pattern must be a writable buffer. An empty TMPDIR
  // counts as unset.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvane-rw-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder could be made");
  Root_ = pattern;
  Path_ = Root_;
  if (Length) {
    // The +1 is the slash that joins Root_ to the padding. Example: Root_ '/tmp/morvane-rw-abc123'
    // is 22 characters, so Length 150 gives 150 - 23 = 127 'd's, and Path_ is 22 + 1 + 127 = 150
    // long. The padding needs at least one character, hence the throw.
    const std::size_t used = Root_.string().size() + 1;
    if (*Length <= used) throw std::runtime_error("the temporary folder's path is too long");
    Path_ = Root_ / std::string(*Length - used, 'd');
    fs::create_directory(Path_);
  }
  const fs::path bin = BuildBinFolder();
  for (const char* program : {"ProjectMorvane", "Tessaly"})
    if (fs::exists(bin / program)) fs::copy_file(bin / program, Path_ / program);
  for (const char* folder : {"Score", "Sound", "Image"})
    fs::copy(bin / folder, Path_ / folder, fs::copy_options::recursive);
}

ProgramFolder::~ProgramFolder() {
  std::error_code ec;
  // MORVANE_RW_KEEP leaves the folder, with the programs' output and any core, to look into.
  const char* keep = std::getenv("MORVANE_RW_KEEP");
  // Root_ is removed rather than Path_, so the padded sub-folder's parent goes too. The error_code
  // overload keeps the destructor from throwing.
  if (!keep || !*keep) fs::remove_all(Root_, ec);
}

void ProgramFolder::WriteChart(const std::string& Name, const std::string& Lines) const {
  // Binary mode keeps the "\r\n" from being translated, and trunc replaces an existing chart.
  // Example: "1000,1\n2000" is written as "1000,1\r\n2000\r\n", because getline also yields a last
  // line that has no '\n'.
  std::ofstream out(Score(Name), std::ios::binary | std::ios::trunc);
  std::istringstream in(Lines);
  for (std::string line; std::getline(in, line);) out << line << "\r\n";
}

void ProgramFolder::GiveMusic(const std::string& ChartStem) const {
  // Needs "Last Boss.mp3" in the copied Sound folder. Overwriting is allowed, so giving the same
  // chart music twice does not throw.
  fs::copy_file(Path_ / "Sound" / "Last Boss.mp3", Path_ / "Sound" / (ChartStem + ".mp3"),
                fs::copy_options::overwrite_existing);
}

// --- RunningProgram ----------------------------------------------------------------------------

RunningProgram::RunningProgram(const ProgramFolder& Folder, const std::string& Program,
                               const std::string& DisplayName,
                               const std::vector<std::string>& Extra) {
  // The log lies inside the program folder, so it is kept or removed along with that folder.
  Log_ = Folder.Path() / (Program + ".log");
  // Everything the child needs is made before the fork.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The key is the text before the first '='; an entry with no '=' has its whole text as key.
    const std::string key = entry.substr(0, entry.find('='));
    // The real window is wanted, on the display given and no other (not the desktop's Wayland
    // display): no test backend, no off-screen video, and a silent audio device.
    if (key == "DISPLAY" || key == "WAYLAND_DISPLAY" || key == "MORVANE_BACKEND" ||
        key == "SDL_VIDEODRIVER" || key == "SDL_AUDIODRIVER" || key == "MORVANE_AUDIO")
      continue;
    env.push_back(entry);
  }
  // The filter above dropped any inherited DISPLAY, so an empty DisplayName leaves the child with
  // none.
  if (!DisplayName.empty()) env.push_back("DISPLAY=" + DisplayName);
  env.push_back("SDL_AUDIODRIVER=dummy");
  env.push_back("MORVANE_AUDIO=sdl");
  // Extra is not filtered, so an entry such as SDL_VIDEODRIVER=offscreen reaches the child even
  // though the inherited one was dropped.
  env.insert(env.end(), Extra.begin(), Extra.end());
  std::vector<char*> envp;
  // envp points into env's strings, so env must stay unchanged until execve; both are locals that
  // live across the fork.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string dir = Folder.Path().string();
  const std::string exe = (Folder.Path() / Program).string();
  const std::string log = Log_.string();

  Pid_ = fork();
  if (Pid_ == 0) {
    // setpgid is called in both child and parent; whichever runs first creates the group.
    setpgid(0, 0);
    // When the log cannot be opened, the child keeps the parent's standard output and error.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    // 126 for a failed chdir and 127 for a failed exec tell the two apart in the status
    // WaitForExit returns.
    if (chdir(dir.c_str()) != 0) _exit(126);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    execve(exe.c_str(), argv, envp.data());
    _exit(127);
  }
  if (Pid_ > 0) setpgid(Pid_, Pid_);  // also from here, so the group exists before any kill
}

RunningProgram::~RunningProgram() {
  if (Pid_ <= 0) return;
  // The group goes too: a box the program forked to show must not stay on the screen.
  kill(-Pid_, SIGKILL);
  // Blocks until the SIGKILL has taken effect, so no zombie is left; it is skipped when Running
  // already reaped the child.
  if (!Reaped_) waitpid(Pid_, nullptr, 0);
}

void RunningProgram::Signal(int Signal) {
  // Once the child is reaped its pid may belong to another process, so nothing is sent then.
  if (Pid_ > 0 && !Reaped_) kill(-Pid_, Signal);
}

void RunningProgram::SignalProgram(int Signal) {
  if (Pid_ > 0 && !Reaped_) kill(Pid_, Signal);
}

namespace {

// The state letter and the parent of a process, from /proc/<pid>/stat; false when it is gone.
bool ReadStat(pid_t Pid, char& State, pid_t& Parent) {
  // After the parenthesised command name, the line goes on with " S 1234 ...": the state letter,
  // then the parent pid.
  std::ifstream in("/proc/" + std::to_string(Pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The command name, in parentheses, may hold blanks and parentheses itself.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  // rfind takes the last ')', so a name such as 'a) b' still leaves the state and the parent right
  // after it.
  std::istringstream rest(line.substr(close + 1));
  long parent = 0;
  if (!(rest >> State >> parent)) return false;
  Parent = static_cast<pid_t>(parent);
  return true;
}

}  // namespace

std::vector<pid_t> ChildrenOf(pid_t Parent) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    // Only all-digit entries of /proc are processes; others such as "self" are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    char state = 0;
    pid_t parent = 0;
    // A process that ends between the listing and the read fails ReadStat and is left out.
    if (ReadStat(pid, state, parent) && parent == Parent) children.push_back(pid);
  }
  return children;
}

bool ProcessEnded(pid_t Pid) {
  char state = 0;
  pid_t parent = 0;
  // 'Z' is a zombie and 'X' a dead process; an unreadable stat means the process is gone.
  return !ReadStat(Pid, state, parent) || state == 'Z' || state == 'X';
}

bool RunningProgram::Running() {
  if (Pid_ <= 0 || Reaped_) return false;
  // waitpid returns the pid only once the child has ended. The child is then reaped and Status_
  // kept, so later calls return false without waiting again.
  if (waitpid(Pid_, &Status_, WNOHANG) != Pid_) return true;
  Reaped_ = true;
  if (WIFEXITED(Status_))
    Exit_ = "exited with status " + std::to_string(WEXITSTATUS(Status_));
  else if (WIFSIGNALED(Status_))
    Exit_ = std::string("killed by signal ") + strsignal(WTERMSIG(Status_));
  return false;
}

std::optional<int> RunningProgram::WaitForExit(Millis Timeout) {
  // WaitUntil's result is not needed, because Reaped_ records whether the child ended.
  WaitUntil([this] { return !Running(); }, Timeout);
  if (!Reaped_) {
    Exit_ = "still running";
    return std::nullopt;
  }
  // A program ended by a signal gives nullopt; Exit_ names the signal.
  if (!WIFEXITED(Status_)) return std::nullopt;
  return WEXITSTATUS(Status_);
}

std::string RunningProgram::Output() const {
  // The whole log is read on each call, so it includes what a still-running program has written so
  // far.
  std::ifstream in(Log_, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace realwindow
