#!/usr/bin/env bash
# What scripts/setup installs for playing and for testing, checked without installing anything:
# dpkg-query, apt-get and sudo are stood in for, first in PATH, and the root whose user services
# must stay as they were is a scratch folder. Usage: SetupListsTest.sh path/to/scripts/setup
set -euo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/root"
export FAKE_WORK=$work MORVANE_SETUP_ROOT=$work/root PATH="$work/bin:$PATH"

# A package is installed when its name is a line of $FAKE_WORK/installed.
cat >"$work/bin/dpkg-query" <<'STAND_IN'
#!/usr/bin/env bash
grep -qxF -- "${!#}" "$FAKE_WORK/installed" 2>/dev/null || exit 1
printf 'install ok installed'
STAND_IN
# Notes each package it is asked to install, and enables the user services of the servers for
# every user, as their packages do. Fails when $FAKE_WORK/fail exists, once it has done so.
cat >"$work/bin/apt-get" <<'STAND_IN'
#!/usr/bin/env bash
[ "$1" = install ] || exit 0
shift
units=$MORVANE_SETUP_ROOT/etc/systemd/user
enable() { mkdir -p "$units/$(dirname "$1")" && ln -sfn "/usr/lib/systemd/user/$2" "$units/$1"; }
for p in "$@"; do
  case $p in -*) continue ;; esac
  echo "$p" >>"$FAKE_WORK/asked"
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
  esac
done
[ ! -e "$FAKE_WORK/fail" ]
STAND_IN
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

failures=0
fail() {
  echo "FAILED: $*" >&2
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

# Testing installs the same and the tests' needs on top. The desktop already ran PipeWire as its
# sound server: that stays enabled, exactly as it was; what the installation enabled for every
# user is disabled again, and the folders it made for that go with it.
units=$work/root/etc/systemd/user
rm -rf "$work/root"
mkdir -p "$units/default.target.wants" "$units/sockets.target.wants"
ln -s /usr/lib/systemd/user/pipewire.service "$units/default.target.wants/pipewire.service"
ln -s /usr/lib/systemd/user/pipewire.socket "$units/sockets.target.wants/pipewire.socket"
ln -s /lib/systemd/user/gpg-agent.socket "$units/sockets.target.wants/gpg-agent.socket"
before=$(user_units)
run_setup test || fail "test: $(cat "$work/out")"
for p in "${to_build_and_run[@]}" "${servers[@]}" "${for_tests_only[@]}"; do
  asked "$p" || fail "test does not install $p"
done
after=$(user_units)
[ "$after" = "$before" ] || fail "the user services changed:
before:
$before
after:
$after"

# Only what is missing is installed; and an installation that fails part way leaves the user
# services as they were too.
printf '%s\n' "${to_build_and_run[@]}" pulseaudio >"$work/installed"
touch "$work/fail"
run_setup test && fail "a failed installation was taken as done"
asked pulseaudio && fail "an installed package was installed again"
asked pipewire-pulse || fail "test does not install pipewire-pulse"
[ "$(user_units)" = "$before" ] || fail "a failed installation left user services enabled"
rm "$work/fail"

# With nothing missing, nothing is installed at all.
printf '%s\n' "${to_build_and_run[@]}" >"$work/installed"
run_setup play || fail "play with nothing missing: $(cat "$work/out")"
[ ! -e "$work/asked" ] || fail "play installed $(tr '\n' ' ' <"$work/asked") with nothing missing"

if [ "$failures" -gt 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "The set-up lists are as they should be."
