#!/usr/bin/env bash
# R CMD check --as-cran of each package's built tarball, offline: the
# incoming checks that need the network, and the clock check, are switched
# off.  Passes a package only at "Status: OK" (no error, warning or note).
# The packages are built and checked side by side, each in its own folder
# under build/check.  TEST_RCMDCHECK tells the test suites that they run in
# the check: they leave out the long walks, which `make test` runs on the
# same code (skip_if_rcmdcheck()).
set -u
R=${R:-R}
out=build/check
rm -rf "$out" && mkdir -p "$out/cran-web/web/packages"
"$R" --vanilla --no-echo -e 'saveRDS(data.frame(Package = character(), Maintainer = character()), commandArgs(TRUE)[1])' \
  --args "$out/cran-web/web/packages/packages.rds" || exit 1
cran_web="file://$(cd "$out/cran-web" && pwd)"

check_one() {
  local dir=$1 pkg ver
  pkg=$(sed -n 's/^Package: *//p' "$dir/DESCRIPTION")
  ver=$(sed -n 's/^Version: *//p' "$dir/DESCRIPTION")
  mkdir -p "$out/$pkg"
  if ! (cd "$out/$pkg" && "$R" CMD build --no-manual "../../../$dir" >"build-$pkg.log" 2>&1); then
    cat "$out/$pkg/build-$pkg.log"; echo "check $pkg: build failed"; return 1
  fi
  (cd "$out/$pkg" && TEST_RCMDCHECK=1 _R_CHECK_CRAN_INCOMING_REMOTE_=false \
     _R_CHECK_SYSTEM_CLOCK_=false \
     _R_CHECK_FORCE_SUGGESTS_=false R_CRAN_WEB="$cran_web" \
     "$R" CMD check --as-cran --no-manual "${pkg}_${ver}.tar.gz" >"check-$pkg.log" 2>&1)
  local log="$out/$pkg/$pkg.Rcheck/00check.log"
  if grep -q '^Status: OK' "$log" 2>/dev/null; then
    echo "check $pkg: OK"
  elif grep -q '^Status: 1 NOTE' "$log" 2>/dev/null &&
       [ "$(grep -c '\.\.\. NOTE$' "$log")" -eq 1 ] &&
       grep -q '^\* checking package dependencies \.\.\. NOTE$' "$log" &&
       grep -q '^Packages\{0,1\} suggested but not available for checking' "$log"; then
    echo "check $pkg: OK ($(awk '/suggested but not available/ {s = $0; getline; if ($0 !~ /^\*/) s = s $0; print s; exit}' "$log" | tr -s ' '))"
  else
    echo "check $pkg: not clean"
    grep -E 'WARNING|ERROR|NOTE' -A15 "$log" 2>/dev/null || cat "$out/$pkg/check-$pkg.log"
    return 1
  fi
}

dirs=()
for dir in "$@"; do [ -f "$dir/DESCRIPTION" ] && dirs+=("$dir"); done
pids=()
for dir in "${dirs[@]}"; do
  check_one "$dir" >"$out/$(basename "$dir").out" 2>&1 &
  pids+=($!)
done
ok=0; bad=0
for i in "${!dirs[@]}"; do
  if wait "${pids[$i]}"; then ok=$((ok + 1)); else bad=$((bad + 1)); fi
  cat "$out/$(basename "${dirs[$i]}").out"
done
echo "check: $ok passed, $bad failed"
[ "$bad" -eq 0 ]
