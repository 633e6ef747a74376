/*
 * Starts private PulseAudio or PipeWire servers as child processes inside a fresh folder under
 * /tmp, points their environment at that folder, and polls until each one answers before returning
 * the server object. Each Start makes the folder, adds every log path to logs_ before launching
 * the program that writes it, pushes each launched ChildProcess onto children_, and waits on the
 * last one pushed. On any failure it fills `why` and returns null, so the half-built object's
 * destructor tears down whatever was started. ClientEnvironment derives PULSE_SERVER from
 * pulseSocket_, so pulseSocket_ must be set before that environment is built.
 */
#include "audioserver/AudioServers.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace audioserver {

namespace {

using namespace std::chrono_literals;

// Polls every 20 ms for `path` to appear. It gives up early, returning false, as soon as `owner`
// has exited, because a dead process will never create the file.
bool WaitForFile(const std::string& path, ChildProcess& owner, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(path)) return true;
    if (!owner.Running()) return false;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace

// Pops children from the back so they are destroyed in the reverse of the order they were started,
// before the folder their sockets live in is removed.
AudioServer::~AudioServer() {
  while (!children_.empty()) children_.pop_back();
  // Any value whose first character is '1' keeps the folder and its logs; errors from removing the
  // folder are ignored.
  const char* keep = std::getenv("MORVANE_AS_KEEP");
  if (!folder_.empty() && !(keep && *keep == '1')) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

// mkdtemp replaces the trailing XXXXXX in `name` in place, so the buffer must be writable and then
// holds the real folder path. Failures of the three mkdir calls are not checked; a missing
// subfolder shows up later when a server cannot use it.
bool AudioServer::MakeFolder(std::string& why) {
  char name[] = "/tmp/morvane-audio-XXXXXX";
  if (!mkdtemp(name)) {
    why = "cannot make a folder under /tmp";
    return false;
  }
  folder_ = name;
  for (const char* sub : {"run", "config", "state"}) mkdir(Path(sub).c_str(), 0700);
  return true;
}

// Points the home, runtime, config and state variables into the private folder and blanks the
// variables that would lead a server to the machine's own sound or session setup.
Environment AudioServer::ServerEnvironment() const {
  return {{"HOME", folder_},
          {"XDG_RUNTIME_DIR", Path("run")},
          {"XDG_CONFIG_HOME", Path("config")},
          {"XDG_STATE_HOME", Path("state")},
          {"PULSE_SERVER", ""},
          {"PIPEWIRE_REMOTE", ""},
          {"PIPEWIRE_RUNTIME_DIR", ""},
          {"DBUS_SESSION_BUS_ADDRESS", ""},
          {"DISPLAY", ""}};
}

// The server environment plus PULSE_SERVER, which is only known after pulseSocket_ has been set.
Environment AudioServer::ClientEnvironment() const {
  Environment env = ServerEnvironment();
  env["PULSE_SERVER"] = PulseServer();
  return env;
}

// Concatenates each log's contents after a "--- <path>" header line, in the order the logs were
// registered.
std::string AudioServer::Logs() const {
  std::string out;
  for (const auto& log : logs_) out += "--- " + log + "\n" + ReadFile(log);
  return out;
}

// Returns true only if every name in `programs` got at least one signal delivered, so an empty
// list gives true. Children with a pid of 0 or below are skipped because kill() on such pids
// signals whole process groups.
bool AudioServer::Signal(const std::vector<std::string>& programs, int signal) {
  bool all = true;
  for (const auto& program : programs) {
    bool sent = false;
    for (const auto& child : children_)
      if (child.Name() == program && child.Pid() > 0 && kill(child.Pid(), signal) == 0) sent = true;
    all = all && sent;
  }
  return all;
}

// Only children named pulseaudio or pipewire-pulse with a real pid are listed; the dbus-daemon,
// pipewire and wireplumber children are left out.
std::vector<pid_t> AudioServer::PulseProtocolPids() const {
  std::vector<pid_t> pids;
  for (const auto& child : children_)
    if ((child.Name() == "pulseaudio" || child.Name() == "pipewire-pulse") && child.Pid() > 0)
      pids.push_back(child.Pid());
  return pids;
}

// Runs pactl with the client environment, so it talks to this server's socket, and writes its
// output to pactl.log in the folder.
bool AudioServer::Pactl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, ClientEnvironment(), Path("pactl.log"), 5s);
}

bool AudioServer::WaitForPulseProtocol(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // The socket file appearing is not enough; a successful "pactl info" shows the server actually
    // answers on it.
    if (std::filesystem::exists(pulseSocket_) && Pactl({"info"})) return true;
    // Both Start methods push the PulseAudio-protocol process last, so this stops waiting once
    // that server has died.
    if (!children_.back().Running()) return false;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::unique_ptr<PulseAudioServer> PulseAudioServer::Start(int sinkRate, std::string& why,
                                                          bool pipeSink) {
  std::unique_ptr<PulseAudioServer> s(new PulseAudioServer);
  if (!s->MakeFolder(why)) return nullptr;
  // The socket path is fixed before the argv below embeds it and before ClientEnvironment is used
  // by WaitForPulseProtocol.
  s->pulseSocket_ = s->Path("native");
  const std::string log = s->Path("pulseaudio.log");
  // The log is registered before launch, so Logs() includes it in the failure message even if the
  // server dies at once.
  s->logs_.push_back(log);
  // No default script and no daemon: only the protocol socket and the null sink. As root the
  // server warns that it is meant for a user and goes on; --system=no keeps it in user mode.
  auto pa = ChildProcess::Start(
      {"pulseaudio", "-n", "--daemonize=no", "--system=no", "--use-pid-file=no",
       "--exit-idle-time=-1", "--disallow-exit=yes", "--log-target=stderr", "--log-level=notice",
       "--load=module-native-protocol-unix auth-anonymous=1 socket=" + s->pulseSocket_,
       (pipeSink ? "--load=module-pipe-sink file=" + s->PipePath() + " "
                 : std::string("--load=module-null-sink ")) +
           "sink_name=out format=s16le channels=2 rate=" + std::to_string(sinkRate)},
      s->ServerEnvironment(), log);
  // For example, sinkRate 48000 without a pipe gives the last argument "--load=module-null-sink
  // sink_name=out format=s16le channels=2 rate=48000".
  if (!pa) {
    why = "pulseaudio cannot be run (is it installed?)";
    return nullptr;
  }
  s->children_.push_back(std::move(*pa));
  if (!s->WaitForPulseProtocol(10)) {
    why = "pulseaudio did not answer within 10 s:\n" + s->Logs();
    return nullptr;
  }
  return s;
}

Environment PipeWireServer::ClientEnvironment() const {
  Environment env = AudioServer::ClientEnvironment();
  env["PIPEWIRE_RUNTIME_DIR"] = Path("run");
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + Path("bus");
  return env;
}

// Starts dbus-daemon, pipewire, wireplumber and pipewire-pulse in that order, each with the same
// client environment. It waits for the bus socket and the pipewire-0 socket before starting the
// programs that connect to them.
std::unique_ptr<PipeWireServer> PipeWireServer::Start(int forcedQuantum, std::string& why) {
  std::unique_ptr<PipeWireServer> s(new PipeWireServer);
  if (!s->MakeFolder(why)) return nullptr;
  s->pulseSocket_ = s->Path("run/pulse/native");
  const Environment env = s->ClientEnvironment();
  // Registers the log, launches the program and appends it to children_, so the WaitForFile calls
  // that follow watch `s->children_.back()`, the process just started.
  auto start = [&](const std::vector<std::string>& argv, const std::string& logName) {
    const std::string log = s->Path(logName);
    s->logs_.push_back(log);
    auto child = ChildProcess::Start(argv, env, log);
    if (!child) {
      why = argv[0] + " cannot be run (is it installed?)";
      return false;
    }
    s->children_.push_back(std::move(*child));
    return true;
  };
  // WirePlumber wants a session bus; a private one on a socket in the folder needs no service.
  if (!start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
              "--address=unix:path=" + s->Path("bus")},
             "dbus.log"))
    return nullptr;
  if (!WaitForFile(s->Path("bus"), s->children_.back(), 10)) {
    why = "the private dbus-daemon did not start:\n" + s->Logs();
    return nullptr;
  }
  if (!start({"pipewire"}, "pipewire.log")) return nullptr;
  if (!WaitForFile(s->Path("run/pipewire-0"), s->children_.back(), 10)) {
    why = "pipewire did not start:\n" + s->Logs();
    return nullptr;
  }
  if (!start({"wireplumber"}, "wireplumber.log")) return nullptr;
  // WirePlumber is not waited for by itself; pipewire-pulse is started last so
  // WaitForPulseProtocol watches it.
  if (!start({"pipewire-pulse"}, "pipewire-pulse.log")) return nullptr;
  if (!s->WaitForPulseProtocol(10)) {
    why = "pipewire-pulse did not answer within 10 s:\n" + s->Logs();
    return nullptr;
  }
  // The sink is made through the PulseAudio protocol once pipewire-pulse answers, and is made the
  // default so clients play into "out".
  if (!s->Pactl({"load-module", "module-null-sink", "sink_name=out"}) ||
      !s->Pactl({"set-default-sink", "out"})) {
    why = "no null sink could be made on pipewire-pulse:\n" + s->Logs();
    return nullptr;
  }
  // Only a positive forcedQuantum writes clock.force-quantum into the "settings" metadata of
  // object 0; with 0, pw-metadata is not run at all.
  if (forcedQuantum > 0 && !RunCommand({"pw-metadata", "-n", "settings", "0", "clock.force-quantum",
                                        std::to_string(forcedQuantum)},
                                       env, s->Path("pw-metadata.log"), 5s)) {
    why = "pw-metadata could not force the quantum:\n" + ReadFile(s->Path("pw-metadata.log"));
    return nullptr;
  }
  return s;
}

}  // namespace audioserver
