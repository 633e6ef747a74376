#!/usr/bin/env bash
# What scripts/setup installs for playing and for testing, checked without installing anything:
# dpkg-query, apt-get and sudo are stood in for, first in PATH, and the root whose user services
# must stay as they were is a scratch folder; so is whether a run interrupted or killed during
# the install leaves them so. Usage: SetupListsTest.sh path/to/scripts/setup
set -euo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/root"
export FAKE_WORK=$work MORVANE_SETUP_ROOT=$work/root PATH="$work/bin:$PATH"

# A package is installed when its name is a line of $FAKE_WORK/installed; its files are known
# once it is installed or unpacked (a line of $FAKE_WORK/unpacked), as dpkg knows them.
cat >"$work/bin/dpkg-query" <<'STAND_IN'
#!/usr/bin/env bash
p=${!#}
if [ "$1" = -L ]; then
  cat "$FAKE_WORK/installed" "$FAKE_WORK/unpacked" 2>/dev/null | grep -qxF -- "$p" || exit 1
  units=/usr/lib/systemd/user
  case $p in
    pulseaudio) printf "$units/%s\n" pulseaudio.service pulseaudio.socket pulseaudio-x11.service ;;
    pipewire) printf "$units/%s\n" pipewire.service pipewire.socket ;;
    pipewire-pulse) printf "$units/%s\n" pipewire-pulse.service pipewire-pulse.socket ;;
    wireplumber) printf "$units/%s\n" wireplumber.service wireplumber@.service ;;
  esac
  echo "/usr/share/doc/$p"
  exit 0
fi
grep -qxF -- "$p" "$FAKE_WORK/installed" 2>/dev/null || exit 1
printf 'install ok installed'
STAND_IN
# Notes each package it is asked to install, unpacks it, and enables the user services of the
# servers for every user, as their packages do; dbus-daemon brings the session bus's socket, as
# the package it pulls in does. Once it has done so for the package named in $FAKE_WORK/block,
# it says so in $FAKE_WORK/ready and waits for $FAKE_WORK/release. Fails when $FAKE_WORK/fail
# exists, once it has done all.
cat >"$work/bin/apt-get" <<'STAND_IN'
#!/usr/bin/env bash
[ "$1" = install ] || exit 0
shift
units=$MORVANE_SETUP_ROOT/etc/systemd/user
enable() { mkdir -p "$units/$(dirname "$1")" && ln -sfn "/usr/lib/systemd/user/$2" "$units/$1"; }
for p in "$@"; do
  case $p in -*) continue ;; esac
  echo "$p" >>"$FAKE_WORK/asked"
  echo "$p" >>"$FAKE_WORK/unpacked"
  case $p in
    pulseaudio)
      enable sockets.target.wants/pulseaudio.socket pulseaudio.socket
      enable default.target.wants/pulseaudio.service pulseaudio.service ;;
    pipewire)
      enable sockets.target.wants/pipewire.socket pipewire.socket
      enable default.target.wants/pipewire.service pipewire.service ;;
    pipewire-pulse)
      enable sockets.target.wants/pipewire-pulse.socket pipewire-pulse.socket
      enable default.target.wants/pipewire-pulse.service pipewire-pulse.service ;;
    wireplumber)
      enable pipewire.service.wants/wireplumber.service wireplumber.service
      enable pipewire-session-manager.service wireplumber.service ;;
    dbus-daemon)
      enable sockets.target.wants/dbus.socket dbus.socket ;;
  esac
  if [ "$p" = "$(cat "$FAKE_WORK/block" 2>/dev/null)" ]; then
    touch "$FAKE_WORK/ready"
    while [ ! -e "$FAKE_WORK/release" ]; do sleep 0.05; done
  fi
done
[ ! -e "$FAKE_WORK/fail" ]
STAND_IN
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

# Failures go to fd 3, the test's own standard error: the shell's notes on runs that it saw end
# by a signal, as some are meant to, are left unsaid.
exec 3>&2
failures=0
fail() {
  echo "FAILED: $*" >&3
  failures=$((failures + 1))
}
asked() { grep -qxF -- "$1" "$work/asked" 2>/dev/null; }
# Every user service enabled under the root: each link with where it leads, and each folder.
user_units() {
  local units=$work/root/etc/systemd/user
  [ -d "$units" ] || return 0
  (cd "$units" && find . -mindepth 1 \( -type d -printf '%p/\n' \) -o \( -type l -printf '%p -> %l\n' \) |
    LC_ALL=C sort)
}
# Runs scripts/setup; what it said is in $work/out.
run_setup() {
  rm -f "$work/asked"
  "$setup" "$@" >"$work/out" 2>&1
}

servers=(pulseaudio pipewire pipewire-bin pipewire-pulse wireplumber dbus-daemon xvfb xauth)
for_tests_only=(libgtest-dev libgmock-dev libbenchmark-dev clang libpipewire-0.3-dev)
to_build_and_run=(build-essential cmake ninja-build pkg-config libsdl2-dev libpulse-dev
  libfreetype-dev libfontconfig-dev libmpg123-dev libmp3lame-dev
  fonts-dejavu-core fonts-ipafont-gothic fonts-cabin)

# Playing installs what the programs need to be built and run, and no server, nothing only the
# tests use; the machine's user services are not touched.
: >"$work/installed"
run_setup play || fail "play: $(cat "$work/out")"
for p in "${to_build_and_run[@]}"; do asked "$p" || fail "play does not install $p"; done
for p in "${servers[@]}" "${for_tests_only[@]}"; do asked "$p" && fail "play installs $p"; done
[ -z "$(user_units)" ] || fail "play enabled user services: $(user_units)"

# The machine of a desktop that already runs PipeWire as its sound server, and the session bus
# not yet socket-activated: what is enabled for every user is in $before. Nothing is unpacked
# that is not installed, and no run is left half done.
units=$work/root/etc/systemd/user
desktop() {
  rm -rf "$work/root" "$work/unpacked" "$work/block" "$work/ready" "$work/release"
  mkdir -p "$units/default.target.wants" "$units/sockets.target.wants"
  ln -s /usr/lib/systemd/user/pipewire.service "$units/default.target.wants/pipewire.service"
  ln -s /usr/lib/systemd/user/pipewire.socket "$units/sockets.target.wants/pipewire.socket"
  ln -s /lib/systemd/user/gpg-agent.socket "$units/sockets.target.wants/gpg-agent.socket"
  before=$(user_units)
}
# $before with the given links (NAME TARGET pairs, NAME relative to etc/systemd/user) added.
before_and() {
  { echo "$before" && printf './%s -> %s\n' "$@"; } | LC_ALL=C sort
}
expect_units() { # WHAT EXPECTED
  local now
  now=$(user_units)
  [ "$now" = "$2" ] || fail "$1: the user services are not as they should be:
expected:
$2
found:
$now"
}
# A run leaves nothing behind under the root but etc/systemd/user.
expect_no_state() {
  local left
  left=$(cd "$work/root" && find . -path ./etc -prune -o -type f -print)
  [ -z "$left" ] || fail "$1 left $left behind"
}

# Testing installs the same and the tests' needs on top. PipeWire's links stay exactly as they
# were; what the server packages enabled for every user is disabled again, and the folders made
# for that go with it; the session bus's socket, which the server packages do not ship, stays.
desktop
run_setup test || fail "test: $(cat "$work/out")"
for p in "${to_build_and_run[@]}" "${servers[@]}" "${for_tests_only[@]}"; do
  asked "$p" || fail "test does not install $p"
done
with_bus=$(before_and sockets.target.wants/dbus.socket /usr/lib/systemd/user/dbus.socket)
expect_units "test" "$with_bus"
expect_no_state "test"

# Only what is missing is installed; and an installation that fails part way leaves the user
# services as they were too.
desktop
printf '%s\n' "${to_build_and_run[@]}" pulseaudio >"$work/installed"
touch "$work/fail"
run_setup test && fail "a failed installation was taken as done"
asked pulseaudio && fail "an installed package was installed again"
asked pipewire-pulse || fail "test does not install pipewire-pulse"
expect_units "a failed installation" "$with_bus"
expect_no_state "a failed installation"
rm "$work/fail"

# Runs scripts/setup in a process group of its own, as a terminal runs a command, and with SIGINT
# at its default (a background command's is ignored, which a script cannot undo), until the stand-in apt-get has unpacked and enabled PipeWire and waits;
# meanwhile someone enables a service of their own. Its PID is in $run.
pause_in_install() {
  rm -f "$work/asked"
  echo pipewire >"$work/block"
  # Not a group leader, setsid makes the group without a fork: $! is the run's PID and group.
  setsid env --default-signal=INT "$setup" "$@" >"$work/out" 2>&1 &
  run=$!
  local i
  for ((i = 0; i < 200; i++)); do
    [ -e "$work/ready" ] && break
    has_ended || sleep 0.05
  done
  [ -e "$work/ready" ] || fail "the install never began: $(cat "$work/out")"
  ln -s /usr/lib/systemd/user/syncthing.service "$units/default.target.wants/syncthing.service"
}
has_ended() {
  local stat
  stat=$(cat "/proc/$run/stat" 2>/dev/null) || return 0
  [ "$(cut -d' ' -f1 <<<"${stat##*) }")" = Z ]
}
# Waits at most 10 s for the run to end; its status goes to $status. One that does not end
# fails, and is killed.
await_end() {
  exec 2>/dev/null
  local i
  for ((i = 0; i < 200; i++)); do
    has_ended && break
    sleep 0.05
  done
  has_ended || {
    fail "$1: the run did not end"
    kill -KILL -- "-$run"
  }
  status=0
  wait "$run" || status=$?
  exec 2>&3
}
with_own=$(before_and default.target.wants/syncthing.service /usr/lib/systemd/user/syncthing.service)
all_packages=("${to_build_and_run[@]}" "${servers[@]}" "${for_tests_only[@]}" pulseaudio-utils
  libpixman-1-dev libclang-rt-14-dev xfonts-base libx11-dev libxtst-dev)

# An interruption in the middle of the install (Ctrl-C, a closed terminal, a kill of the group)
# ends the run at once, reports the signal, and leaves the user services as they were, but for
# the one enabled meanwhile.
for signal in INT TERM HUP; do
  desktop
  printf '%s\n' "${to_build_and_run[@]}" >"$work/installed"
  pause_in_install test
  kill -s "$signal" -- "-$run"
  await_end "SIG$signal"
  [ "$status" = $((128 + $(kill -l "$signal"))) ] ||
    fail "SIG$signal: status $status, not that of the signal: $(cat "$work/out")"
  expect_units "SIG$signal in the middle of the install" "$with_own"
  expect_no_state "SIG$signal in the middle of the install"
done

# A termination of the script alone, its installer going on, is acted on once the installer
# ends: what it enabled after the signal is disabled too.
desktop
printf '%s\n' "${to_build_and_run[@]}" >"$work/installed"
pause_in_install test
kill -TERM "$run"
touch "$work/release"
await_end "SIGTERM to the script"
[ "$status" = 143 ] || fail "SIGTERM to the script: status $status: $(cat "$work/out")"
asked wireplumber || fail "SIGTERM to the script: the installer was cut short"
expect_units "SIGTERM to the script" "$(before_and default.target.wants/syncthing.service \
  /usr/lib/systemd/user/syncthing.service sockets.target.wants/dbus.socket \
  /usr/lib/systemd/user/dbus.socket)"
expect_no_state "SIGTERM to the script"

# A run killed outright, which no trap sees, in the middle of the install leaves PulseAudio
# enabled; the next run mends that, though it finds nothing missing, and though its own list has
# no server.
for next in test play; do
  desktop
  printf '%s\n' "${to_build_and_run[@]}" >"$work/installed"
  pause_in_install test
  kill -KILL -- "-$run"
  await_end "SIGKILL"
  [ "$(user_units)" != "$with_own" ] || fail "SIGKILL: the run was not killed in the middle"
  printf '%s\n' "${all_packages[@]}" >"$work/installed"
  run_setup "$next" || fail "$next after SIGKILL: $(cat "$work/out")"
  [ ! -e "$work/asked" ] || fail "$next after SIGKILL installed $(tr '\n' ' ' <"$work/asked")"
  expect_units "$next after SIGKILL" "$with_own"
  expect_no_state "$next after SIGKILL"
done

# With nothing missing, nothing is installed at all.
printf '%s\n' "${to_build_and_run[@]}" >"$work/installed"
run_setup play || fail "play with nothing missing: $(cat "$work/out")"
[ ! -e "$work/asked" ] || fail "play installed $(tr '\n' ' ' <"$work/asked") with nothing missing"

if [ "$failures" -gt 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "The set-up lists are as they should be."
