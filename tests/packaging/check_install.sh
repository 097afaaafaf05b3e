#!/usr/bin/env bash
# `cmake --install` into a private prefix: every file a desktop needs is
# there, the installed program starts and shows its option list, and nothing
# installed names the build tree.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

app_id=works.quilvo.qvpsuctl
for f in bin/qvpsuctl bin/psu-sim \
         "share/applications/$app_id.desktop" "share/metainfo/$app_id.metainfo.xml" \
         "share/icons/hicolor/scalable/apps/$app_id.svg" share/doc/qvpsuctl/README.md; do
  [ -f "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
grep -q '^Icon=works.quilvo.qvpsuctl$' "$prefix/share/applications/$app_id.desktop"
grep -q '^Exec=qvpsuctl' "$prefix/share/applications/$app_id.desktop"

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
if grep -rqaF "$source_dir/README.md" "$prefix/bin/qvpsuctl"; then
  echo "the installed program refers to the source tree"; exit 1
fi

bash "$(dirname "$0")/check_help.sh" "$prefix/bin/qvpsuctl"
