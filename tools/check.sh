#!/usr/bin/env bash
# R CMD check --as-cran of each package's built tarball, offline: the
# incoming checks that need the network, and the clock check, are switched
# off, and peer packages in Suggests may be missing (their tests skip).
# Passes a package only at "Status: OK" (no error, warning or note).
set -u
R=${R:-R}
out=build/check
rm -rf "$out" && mkdir -p "$out"
ok=0; bad=0
for dir in "$@"; do
  [ -f "$dir/DESCRIPTION" ] || continue
  pkg=$(sed -n 's/^Package: *//p' "$dir/DESCRIPTION")
  ver=$(sed -n 's/^Version: *//p' "$dir/DESCRIPTION")
  if ! (cd "$out" && "$R" CMD build --no-manual "../../$dir" >"build-$pkg.log" 2>&1); then
    cat "$out/build-$pkg.log"; bad=$((bad + 1)); continue
  fi
  (cd "$out" && _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
     _R_CHECK_FORCE_SUGGESTS_=false \
     "$R" CMD check --as-cran --no-manual "${pkg}_${ver}.tar.gz" >"check-$pkg.log" 2>&1)
  log="$out/$pkg.Rcheck/00check.log"
  if grep -q '^Status: OK' "$log" 2>/dev/null; then
    ok=$((ok + 1)); echo "check $pkg: OK"
  else
    bad=$((bad + 1)); echo "check $pkg: not clean"
    grep -E 'WARNING|ERROR|NOTE' -A15 "$log" 2>/dev/null || cat "$out/check-$pkg.log"
  fi
done
echo "check: $ok passed, $bad failed"
[ "$bad" -eq 0 ]
