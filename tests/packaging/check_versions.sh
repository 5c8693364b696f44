#!/usr/bin/env bash
# check_versions.sh VERSION SOURCE_DIR: the newest release in the metainfo and the newest entry
# in the change log are the project's version, so a new version does not ship without them.
set -euo pipefail
version=${1:?usage: check_versions.sh VERSION SOURCE_DIR}
src=${2:?usage: check_versions.sh VERSION SOURCE_DIR}
fail=0
meta=$(sed -n 's|.*<release version="\([^"]*\)".*|\1|p' "$src"/packaging/*.metainfo.xml | head -1)
log=$(sed -n '1s/^pemarosetband (\([^)]*\)).*/\1/p' "$src/packaging/changelog")
[ "$meta" = "$version" ] || { echo "FAIL: the metainfo's newest release is '$meta', the project is $version" >&2; fail=1; }
[ "$log" = "$version" ] || { echo "FAIL: the change log's newest entry is '$log', the project is $version" >&2; fail=1; }
exit "$fail"
