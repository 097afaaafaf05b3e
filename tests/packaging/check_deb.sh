#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, starts the
# installed `qvpsuctl /?` and removes the package again. Needs root (CI runs
# as root); skipped (77) otherwise.
set -euo pipefail
build=$1
if [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null; then
  echo "needs root and dpkg: skipped"; exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >cpack.log 2>&1) \
  || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/qvpsuctl_*.deb)
echo "package: $(basename "$deb")"

# The dependencies come from the binaries: the Qt libraries they link.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6charts6 libqt6network6 libqt6httpserver6 libqt6dbus6 libc6; do
  grep -q "$lib" <<<"$depends" || { echo "Depends lacks $lib"; exit 1; }
done
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/qvpsuctl ./usr/bin/psu-sim ./usr/share/applications/works.quilvo.qvpsuctl.desktop \
         ./usr/share/metainfo/works.quilvo.qvpsuctl.metainfo.xml; do
  grep -qF "$f" <<<"$contents" || { echo "the package lacks $f"; exit 1; }
done

# One installation at a time on this machine, whichever build runs it; the
# package goes again when the check ends.
exec 9>/tmp/qvpsuctl-deb-check.lock
flock -w 240 9
dpkg_retry() {
  for _ in $(seq 60); do
    if dpkg "$@" >"$work/dpkg.log" 2>&1; then return 0; fi
    grep -q "lock" "$work/dpkg.log" || { cat "$work/dpkg.log"; return 1; }
    sleep 2
  done
  cat "$work/dpkg.log"; return 1
}
cleanup_package() { dpkg_retry -r qvpsuctl || true; rm -rf "$work"; }
trap cleanup_package EXIT
dpkg_retry -i "$deb"

[ -x /usr/bin/qvpsuctl ] && [ -x /usr/bin/psu-sim ]
if ldd /usr/bin/qvpsuctl | grep -q "not found"; then
  ldd /usr/bin/qvpsuctl; exit 1
fi
bash "$(dirname "$0")/check_help.sh" /usr/bin/qvpsuctl
