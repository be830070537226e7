#!/usr/bin/env bash
# .ci/release-check in a small tree of its own, with a stand-in
# .ci/release-tarball that packs a tiny project: a tarball that builds and
# passes its test workflow passes; one whose test fails, one made different
# twice, one with two top folders or a .git, and a refused tarball each
# fail with their own message, before any workflow runs where they should.
#   release_check_test.sh RELEASE_CHECK SCRATCH_DIR
set -u
script=$1
scratch=$2
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$scratch"
tree=$scratch/tree
mkdir -p "$tree/.ci"
cp "$script" "$tree/.ci/release-check"
# The stand-in packs payload/ by the way stub-mode names, the same bytes
# for the same files; "differs" adds a file that names the folder it goes to.
cat > "$tree/.ci/release-tarball" <<'SH'
#!/usr/bin/env bash
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$1" = --out ] || exit 99
out=$2
mode=$(cat stub-mode)
if [ "$mode" = refused ]; then
    echo "release-tarball: refused" >&2
    exit 2
fi
[ "$mode" != differs ] || echo "$out" > payload/touchcal-1.2.3/made-for
mkdir -p "$out"
(cd payload && tar --sort=name --mtime=@0 --owner=0 --group=0 -cf - -- *) | gzip -n > "$out/touchcal-1.2.3.tar.gz"
echo "$out/touchcal-1.2.3.tar.gz"
SH
chmod +x "$tree/.ci/release-tarball"

# The tiny project: one test, which passes or fails.
payload() { # the test's command: true or false
    rm -rf "$tree/payload"
    mkdir -p "$tree/payload/touchcal-1.2.3"
    cat > "$tree/payload/touchcal-1.2.3/CMakeLists.txt" <<CM
cmake_minimum_required(VERSION 3.25)
project(tiny NONE)
enable_testing()
add_test(NAME tiny.check COMMAND \${CMAKE_COMMAND} -E $1)
CM
    cat > "$tree/payload/touchcal-1.2.3/CMakePresets.json" <<'JSON'
{
  "version": 6,
  "configurePresets": [{ "name": "test", "binaryDir": "${sourceDir}/build" }],
  "buildPresets": [{ "name": "test", "configurePreset": "test" }],
  "testPresets": [{ "name": "test", "configurePreset": "test", "output": { "outputOnFailure": true } }],
  "workflowPresets": [{ "name": "test", "steps": [
    { "type": "configure", "name": "test" },
    { "type": "build", "name": "test" },
    { "type": "test", "name": "test" } ] }]
}
JSON
}
check() { # mode (of the stand-in)
    echo "$1" > "$tree/stub-mode"
    status=0
    (cd "$tree" && .ci/release-check) > "$scratch/out" 2> "$scratch/err" || status=$?
    out=$(cat "$scratch/out")
    err=$(cat "$scratch/err")
}
workflow_line="release-check: cmake --workflow --preset test, in build/release-check/unpacked/touchcal-1.2.3"

# --- a good tarball: the same twice, its test workflow run and passed ---------
payload true
check good
if [ "$status" -ne 0 ]; then
    fail "a good tarball: status $status: $out $err"
fi
grep -Eqx 'touchcal-1\.2\.3\.tar\.gz: [0-9]+ bytes, sha256 [0-9a-f]{64}, the same twice' <<< "$out" ||
    fail "a good tarball: no line about the same bytes twice: $out"
grep -qxF "$workflow_line" <<< "$out" || fail "a good tarball: the workflow line missing: $out"
grep -Eq 'Test +#1: tiny\.check .*Passed' <<< "$out" || fail "a good tarball: tiny.check did not pass: $out"

# --- a tarball whose test fails ---------------------------------------------
payload false
check good
[ "$status" -ne 0 ] || fail "a failing test: status 0"
grep -Eq 'Test +#1: tiny\.check .*Failed' <<< "$out" || fail "a failing test: tiny.check did not run and fail: $out"

# --- refused before any workflow: name | mode | what standard error ends with --
payload true
cases=(
    "different bytes twice|differs|release-check: the tarball differs between two runs"
    "two top folders|two-tops|release-check: the tarball's top level is not one folder touchcal-1.2.3: extra
touchcal-1.2.3"
    "a .git folder|git|release-check: the tarball holds touchcal-1.2.3/.git; it holds the committed files only"
    "the tarball refused|refused|release-tarball: refused"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name mode _ <<< "$entry"
    want=${entry#*|*|}
    payload true
    case $mode in
        two-tops) mkdir "$tree/payload/extra" ;;
        git) mkdir "$tree/payload/touchcal-1.2.3/.git" ;;
    esac
    check "$mode"
    [ "$status" -ne 0 ] || fail "$name: status 0"
    [ "$(tail -n "$(wc -l <<< "$want")" <<< "$err")" = "$want" ] || fail "$name: said '$err', not '$want'"
    ! grep -qF "$workflow_line" <<< "$out" || fail "$name: the workflow ran"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "release-check: a good tarball passed, a failing test and ${#cases[@]} bad tarballs refused"
