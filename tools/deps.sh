#!/usr/bin/env bash
# Installs the Debian packages missing for what is asked: tools/deps.sh PURPOSE... with
#   build    compiling the programs (./run, tools/package.sh)
#   run      ./run's demonstration: a display, sound tools, the talker's voice, fonts
#   test     the tests' tools (./test)
#   package  building the Debian packages (tools/package.sh)
# It first asks apt what it would do and stops, installing nothing, when that would remove a
# package. It never installs a sound server where one is installed (PipeWire's pipewire-pulse or
# PulseAudio), and the tests' nginx is installed without being started or enabled at boot: the
# tests run it with configurations of their own, and its default site never serves.
set -euo pipefail

# One list per purpose.
build=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libpulse-dev libopus-dev libcurl4-openssl-dev libssl-dev libmicrohttpd-dev
  libsqlite3-dev libpq-dev fonts-dejavu-core
)
run=(
  xvfb xauth xdotool x11-xserver-utils pulseaudio-utils espeak-ng
  fonts-liberation fonts-dejavu-core adwaita-icon-theme libqt6svg6 qt6-translations-l10n ca-certificates
)
test=(
  clang libcpp-httplib-dev zlib1g-dev libjpeg-dev libgtest-dev libgmock-dev libbenchmark-dev
  pulseaudio pulseaudio-utils xvfb xauth x11-utils x11-xserver-utils xdotool imagemagick espeak-ng sox
  libsox-fmt-all openssl nginx chromium chromium-driver desktop-file-utils appstream lintian systemd
  iproute2 strace postgresql
  # The PipeWire runs (a private pipewire-pulse with WirePlumber; sox plays the microphones' tones)
  # and the Wayland runs (a headless weston, the seat module built against libweston's headers).
  # qt6-wayland is also what runs the client natively where there is no XWayland.
  pipewire pipewire-pulse wireplumber weston libweston-10-dev qt6-wayland
)
package=(
  debhelper dpkg-dev
)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

wanted=()
for purpose in "$@"; do
  case $purpose in
    build) wanted+=("${build[@]}") ;;
    run)
      wanted+=("${run[@]}")
      # ./run starts a private PulseAudio only where no sound server is installed at all.
      if ! installed pipewire-pulse && ! installed pulseaudio; then wanted+=(pulseaudio); fi
      ;;
    test) wanted+=("${test[@]}") ;;
    package) wanted+=("${package[@]}") ;;
    *) echo "tools/deps.sh: unknown purpose $purpose (build, run, test, package)" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${wanted[@]}"; do
  installed "$p" || [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p")
done
((${#missing[@]})) || exit 0

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
apt_get() { $SUDO apt-get -o DPkg::Lock::Timeout=600 "$@"; }
echo "Paquets manquants : ${missing[*]}"
apt_get update -qq
removed=$(apt_get -s install --no-install-recommends "${missing[@]}" | sed -n 's/^Remv \([^ ]*\).*/\1/p' | tr '\n' ' ')
if [ -n "$removed" ]; then
  echo "Arrêt : installer ${missing[*]} ferait retirer ces paquets de cette machine : $removed" >&2
  echo "Rien n'a été installé. Installez ce qui manque à la main, ou travaillez dans une machine ou un conteneur à part." >&2
  exit 1
fi

# The tests' nginx: kept from starting while it installs, and from starting at boot afterwards.
new_nginx=false
[[ " ${missing[*]} " == *" nginx "* ]] && new_nginx=true
policy=/usr/sbin/policy-rc.d
own_policy=false
if $new_nginx && [ ! -e $policy ]; then
  printf '#!/bin/sh\n# tools/deps.sh: no service starts while the test tools install.\nexit 101\n' | $SUDO tee $policy >/dev/null
  $SUDO chmod 755 $policy
  own_policy=true
fi
had_pulseaudio=false had_pipewire_pulse=false
installed pulseaudio && had_pulseaudio=true
installed pipewire-pulse && had_pipewire_pulse=true
status=0
apt_get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
if $own_policy; then $SUDO rm -f $policy; fi
if $new_nginx && installed nginx; then
  if [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now nginx.service >/dev/null 2>&1 || true
  else
    $SUDO update-rc.d nginx disable >/dev/null 2>&1 || true
    $SUDO systemctl disable nginx.service >/dev/null 2>&1 || true
  fi
  echo "nginx installé pour les tests, ni démarré ni activé au démarrage de la machine."
fi
# A sound server installed here for the tests' private daemons must not start in the users'
# sessions beside the one the desktop already uses (both would claim the same socket).
if ! $had_pipewire_pulse && installed pipewire-pulse && installed pulseaudio; then
  $SUDO systemctl --global disable pipewire-pulse.service pipewire-pulse.socket >/dev/null 2>&1 || true
elif ! $had_pulseaudio && $had_pipewire_pulse && installed pulseaudio; then
  $SUDO systemctl --global disable pulseaudio.service pulseaudio.socket >/dev/null 2>&1 || true
fi
exit $status
