#!/usr/bin/env bash
# Unpacks Debian's glew source package (GLEW 2.2.0, with the generated
# src/glew.c) into DEST, for builds that compile GLEW in statically (the
# Windows cross-build: Debian's libglew-dev is Linux only).
#
#   scripts/fetch-glew-source.sh DEST
#
# Uses a private apt configuration under DEST/.apt with a deb-src entry for the
# Debian mirror and suite this machine already uses, so /etc/apt stays as it
# is. Does nothing when DEST already holds the unpacked source.
set -euo pipefail
dest=${1:?usage: fetch-glew-source.sh DEST}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
if [ -f "$dest/glew/src/glew.c" ] && [ -f "$dest/glew/LICENSE.txt" ]; then
  exit 0
fi
command -v dpkg-source >/dev/null || apt-get install -y --no-install-recommends dpkg-dev

# The mirror and suite of the machine's own Debian entry (deb822 or one-line form).
uri="" suite=""
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  uri=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  suite=$(awk '/^Suites:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources)
fi
if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
  read -r uri suite < <(awk '$1=="deb" && $0 !~ /security/ {for(i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {print $i, $(i+1); exit}}' /etc/apt/sources.list)
fi
[ -n "$uri" ] && [ -n "$suite" ] || { echo "fetch-glew-source: no Debian entry in /etc/apt" >&2; exit 1; }

apt_dir="$dest/.apt"
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
cat > "$apt_dir/sources/debian-src.sources" <<SRC
Types: deb-src
URIs: $uri
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
apt-get "${apt_opts[@]}" update -qq
work="$dest/.unpack"
rm -rf "$work" && mkdir -p "$work"
(cd "$work" && apt-get "${apt_opts[@]}" source -qq glew >/dev/null)
src=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'glew-*' | head -n1)
[ -n "$src" ] && [ -f "$src/src/glew.c" ] || { echo "fetch-glew-source: no src/glew.c in the source package" >&2; exit 1; }
rm -rf "$dest/glew"
mv "$src" "$dest/glew"
rm -rf "$work"
echo "fetch-glew-source: $(basename "$src") in $dest/glew"
