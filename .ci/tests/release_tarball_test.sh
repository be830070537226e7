#!/usr/bin/env bash
# .ci/release-tarball in a small clone of its own: the path it prints names
# the tarball from the folder it was run in (the top, a subfolder, outside
# the clone), --out is taken from there too; a dirty tree is said and left
# out; every refusal is one line with its status and makes nothing.
#   release_tarball_test.sh RELEASE_TARBALL SCRATCH_DIR
# Ends with status 77 (skipped) where git is missing.
set -u
script=$1
scratch=$2
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
if ! command -v git > /dev/null; then
    echo "skipped: the release tarball is made with git, which is not installed"
    exit 77
fi
# Nothing of this machine's or user's git settings.
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.invalid
export GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.invalid
export GIT_AUTHOR_DATE='2024-01-02T03:04:05Z' GIT_COMMITTER_DATE='2024-01-02T03:04:05Z'

rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd -P)
clone=$scratch/clone
mkdir -p "$clone/.ci" "$clone/src"
cp "$script" "$clone/.ci/release-tarball"
cd "$clone" || exit 1
git init -q .
echo 'cmake_minimum_required(VERSION 3.25)' > CMakeLists.txt
echo one > src/file.txt
git add -A
git commit -q -m 'no version yet'
git tag bare
printf 'cmake_minimum_required(VERSION 3.25)\nproject(touchcal VERSION 1.2.3 LANGUAGES CXX)\n' > CMakeLists.txt
git add -A
git commit -q -m 'version 1.2.3'
git tag v1.2.3
tarball=$clone/build/release/touchcal-1.2.3.tar.gz

# Runs the script in folder $1 with the remaining arguments; keeps its
# status, standard output and standard error.
run() {
    local dir=$1
    shift
    status=0
    (cd "$dir" && "$@") > "$scratch/out" 2> "$scratch/err" || status=$?
    out=$(cat "$scratch/out")
    err=$(cat "$scratch/err")
}
# The printed path, taken from folder $1, names tarball $2, which holds
# the committed files under touchcal-1.2.3/.
made() {
    local name=$1 dir=$2 want=$3
    if [ "$status" -ne 0 ] || [ -n "$err" ]; then
        fail "$name: status $status: $err"
        return
    fi
    if [ "$(wc -l <<< "$out")" -ne 1 ] || ! (cd "$dir" && [ -f "$out" ] && [ "$out" -ef "$want" ]); then
        fail "$name: printed '$out', which from $dir is not $want"
        return
    fi
    local listed
    listed=$(tar -tzf "$want" | tr '\n' ' ')
    [ "$listed" = "touchcal-1.2.3/ touchcal-1.2.3/.ci/ touchcal-1.2.3/.ci/release-tarball touchcal-1.2.3/CMakeLists.txt touchcal-1.2.3/src/ touchcal-1.2.3/src/file.txt " ] ||
        fail "$name: the tarball holds $listed"
    rm -f "$want"
}

# --- the path printed, from where it was run ----------------------------------
run "$clone" .ci/release-tarball
made "from the top" "$clone" "$tarball"
[ "$out" = build/release/touchcal-1.2.3.tar.gz ] || fail "from the top: printed '$out'"
run "$clone/src" ../.ci/release-tarball
made "from a subfolder" "$clone/src" "$tarball"
run "$scratch" clone/.ci/release-tarball v1.2.3
made "from outside the clone" "$scratch" "$tarball"
run "$clone/src" ../.ci/release-tarball --out out
made "from a subfolder, --out out" "$clone/src" "$clone/src/out/touchcal-1.2.3.tar.gz"
[ "$out" = out/touchcal-1.2.3.tar.gz ] || fail "from a subfolder, --out out: printed '$out'"
run "$clone/src" ../.ci/release-tarball --out="$scratch/elsewhere"
made "from a subfolder, --out=ABSOLUTE" "$clone/src" "$scratch/elsewhere/touchcal-1.2.3.tar.gz"

# --- a working tree with changes: said, and HEAD's files only ------------------
echo changed > src/file.txt
run "$clone" .ci/release-tarball
if [ "$status" -ne 0 ] || [ "$out" != build/release/touchcal-1.2.3.tar.gz ] ||
    [ "$err" != "release-tarball: the working tree has uncommitted changes; the tarball holds HEAD only" ]; then
    fail "a changed tree: status $status, printed '$out', said '$err'"
elif [ "$(tar -xzOf "$tarball" touchcal-1.2.3/src/file.txt)" != one ]; then
    fail "a changed tree: the tarball holds the uncommitted change"
fi
git checkout -q src/file.txt
rm -rf build

# --- refusals: one line, the status, no tarball -----------------------------
# name | arguments | status | what standard error says
refusals=(
    "--out without a folder|--out|2|release-tarball: --out needs a folder: --out OUT"
    "--out= empty|--out=|2|release-tarball: --out needs a folder: --out OUT"
    "an unknown option|--bogus|2|release-tarball: unknown option '--bogus'; usage: .ci/release-tarball [--out OUT] [REVISION]"
    "two revisions|v1.2.3 HEAD|2|release-tarball: one REVISION at most, not 2: v1.2.3 HEAD"
    "a revision the clone lacks|v9.9.9|2|release-tarball: no tag, branch or commit 'v9.9.9' in this clone (its tags: bare v1.2.3)"
    "a revision without a version|bare|1|release-tarball: no project(touchcal VERSION ...) in bare's CMakeLists.txt"
)
for entry in "${refusals[@]}"; do
    IFS='|' read -r name arguments want_status want_err <<< "$entry"
    read -r -a args <<< "$arguments"
    run "$clone/src" ../.ci/release-tarball "${args[@]}"
    [ "$status" -eq "$want_status" ] || fail "$name: status $status, not $want_status"
    [ "$err" = "$want_err" ] || fail "$name: said '$err', not '$want_err'"
    [ -z "$out" ] || fail "$name: printed '$out'"
    [ ! -e "$clone/build" ] || fail "$name: made a build folder"
done

# A copy of the script in a tree that is not a clone's top (an unpacked
# tarball inside the clone) refuses, instead of packing the clone around it.
mkdir -p "$clone/unpacked/.ci"
cp "$script" "$clone/unpacked/.ci/release-tarball"
run "$clone/unpacked" .ci/release-tarball
if [ "$status" -ne 1 ] || [ -n "$out" ] || [ -e "$clone/unpacked/build" ] ||
    [ "$err" != "release-tarball: $clone/unpacked is not the top of a git clone; the tarball is made from its commits" ]; then
    fail "a tree inside the clone: status $status, printed '$out', said '$err'"
fi

# --help: the usage, status 0, nothing made.
run "$clone/src" ../.ci/release-tarball --help
if [ "$status" -ne 0 ] || [ "$(head -n 1 <<< "$out")" != "usage: .ci/release-tarball [--out OUT] [REVISION]" ] ||
    [ -e "$clone/build" ]; then
    fail "--help: status $status, printed '$out'"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "release-tarball: paths from three folders, a changed tree, ${#refusals[@]} refusals and a tree inside the clone as expected"
