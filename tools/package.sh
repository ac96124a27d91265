#!/usr/bin/env bash
# Builds the Debian packages tamovox, tamovox-voice-server and tamovox-web-server (with their
# debug symbols) into build/packages/, or the folder given. dpkg-buildpackage writes its packages
# beside the source folder, so it builds a copy of the sources made there; the packages' version
# is the project's, from CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(realpath -m "${1:-$root/build/packages}")
version=$(sed -n 's/^project(TamoVox VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
  echo "tools/package.sh: no version in CMakeLists.txt's project()" >&2
  exit 1
fi
tools/deps.sh build package

src=$out/tamovox-$version
rm -rf "$src" "$out"/tamovox*_"$version"_*.deb "$out"/tamovox_"$version"_*.{buildinfo,changes}
mkdir -p "$src"
# The work tree's files as git knows them (tracked and new, not ignored), else all but the builds.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    xargs -0 cp --parents -t "$src"
else
  tar --exclude=./build --exclude=./.run -cf - . | tar -C "$src" -xf -
fi
cat >"$src/debian/changelog" <<EOF
tamovox ($version) unstable; urgency=medium

  * Tamo-Vox $version.

 -- Tamo-Vox <dev@tamovox.invalid>  $(date -R)
EOF

cd "$src"
DEB_BUILD_OPTIONS="parallel=${TAMOVOX_PACKAGE_JOBS:-2}" nice -n 10 dpkg-buildpackage -b -us -uc
cd "$out"
echo "Paquets construits dans $out :"
ls -1 tamovox*_"$version"_*.deb
