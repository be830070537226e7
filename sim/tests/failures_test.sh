#!/bin/sh
# The stand-in's own failures say what happened and lose nothing:
# - a run on a machine where no namespace can be made (forced here: a user
#   namespace that may make no other, and no capabilities) is refused, the
#   program never starts, and the previous run's outputs stay as they were;
# - an output folder on a full file system is named as such, with the
#   system's message, and not blamed on the program or the library.
#   failures_test.sh RUNNER TOUCHCAL SCENARIO OUT
# Exit status 77 (a skip) where no private mount namespace can be made.
set -u

if [ -z "${TOUCHCAL_FAILURES_INSIDE:-}" ]; then
    export TOUCHCAL_FAILURES_INSIDE=1
    if unshare --mount --propagation private true 2>/dev/null; then
        exec unshare --mount --propagation private "$0" "$@"
    elif unshare --user --map-root-user --mount --propagation private true 2>/dev/null; then
        exec unshare --user --map-root-user --mount --propagation private "$0" "$@"
    fi
    echo "failures test: cannot make a private mount namespace here, skipped"
    exit 77
fi

runner=$1 touchcal=$2 scenario=$3 out=$4
rm -rf "$out"
mkdir -p "$out"
failures=0
fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}
listing() {
    (cd "$1" && find . -type f -exec cksum {} + | sort)
}

# A refused run: the previous outputs stay, and the program never ran.
"$runner" "$scenario" --quiet --out "$out/keep" -- "$touchcal" > /dev/null 2>&1
listing "$out/keep" > "$out/keep.before"
grep -q screen-final.png "$out/keep.before" || fail "the first run left no outputs"
if unshare --user --map-root-user true 2>/dev/null && command -v setpriv > /dev/null; then
    # Root of a user namespace that may make none inside it, without
    # capabilities: neither a mount namespace nor a user namespace is left.
    unshare --user --map-root-user sh -c '
        echo 0 > /proc/sys/user/max_user_namespaces &&
        exec setpriv --bounding-set -all --inh-caps -all "$@"' refused \
        "$runner" "$scenario" --quiet --out "$out/keep" --program "$touchcal" -- \
        /bin/sh -c "touch '$out/ran'; exec '$touchcal'" \
        > "$out/refused.out" 2> "$out/refused.err"
    status=$?
    [ "$status" = 97 ] || fail "a run without namespaces: status $status, want 97: $(cat "$out/refused.err")"
    grep -q "cannot keep the program away from this machine's devices" "$out/refused.err" ||
        fail "the refusal does not say why: $(cat "$out/refused.err")"
    [ -e "$out/ran" ] && fail "the program ran without namespaces"
    listing "$out/keep" > "$out/keep.after"
    cmp -s "$out/keep.before" "$out/keep.after" ||
        fail "the refused run changed the previous outputs: $(diff "$out/keep.before" "$out/keep.after")"
else
    echo "no user namespaces or setpriv here: the refusal is not tried"
fi

# A full disk: a small file system as the output folder.
mkdir -p "$out/full"
mount -t tmpfs -o size=48k full "$out/full"
"$runner" "$scenario" --quiet --out "$out/full/run" -- "$touchcal" > "$out/full.out" 2> "$out/full.err"
status=$?
[ "$status" = 97 ] || fail "a full disk: status $status, want 97"
grep -q "cannot write the run's outputs: .*: No space left on device" "$out/full.err" ||
    fail "a full disk is not named: $(cat "$out/full.err")"
grep -q "without the stand-in\|Does the library load" "$out/full.err" &&
    fail "a full disk is blamed on the program or the library: $(cat "$out/full.err")"
[ -s "$out/full.out" ] && fail "a full disk's run was summarized as a run: $(cat "$out/full.out")"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "refusal and full disk: named, and nothing lost"
