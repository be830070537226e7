# shellcheck shell=bash
# CI's stages, sourced by .ci/run: each stage is run in the foreground and
# timed, its output shown as it comes and kept in a log of its own under
# $stage_log_dir (build/ci/NN-NAME.log), and its outcome kept for the table
# at the end, which names the log of every stage that failed.
stage_log_dir=${stage_log_dir:-build/ci}
stage_names=()
stage_seconds=()
stage_results=()

record() { # name seconds status (a number, or why it did not run) [log]
    stage_names+=("$1")
    stage_seconds+=("$2")
    case $3 in
    0) stage_results+=(passed) ;;
    *[!0-9]*) stage_results+=("NOT RUN: $3") ;;
    *) stage_results+=("FAILED (status $3)${4:+; log $4}") ;;
    esac
}

# The log of the next stage: its number and its name in lower case, every
# run of other characters one dash.
stage_log() {
    local slug=${1,,}
    slug=${slug//[^a-z0-9]/-}
    while [[ $slug == *--* ]]; do slug=${slug//--/-}; done
    slug=${slug#-}
    printf '%s/%02d-%s.log' "$stage_log_dir" $((${#stage_names[@]} + 1)) "${slug%-}"
}

# Runs one stage and says how long it took. The command runs in this shell
# (a function may set variables for later stages), its output goes through
# tee, and its own status is the stage's.
stage() {
    local name=$1 start=$SECONDS status=0 log
    shift
    log=$(stage_log "$name")
    mkdir -p "$stage_log_dir"
    echo "== $name"
    "$@" > >(tee "$log") 2>&1 || status=$?
    # tee has written the whole log before anything reads it.
    wait $! || true
    echo "== $name: $((SECONDS - start)) s$([ "$status" -eq 0 ] || echo ", FAILED with status $status; log: $log")"
    record "$name" $((SECONDS - start)) "$status" "$log"
    return "$status"
}

table() {
    local i failed=0
    echo "== stages"
    printf '  %-46s %7s  %s\n' stage seconds result
    for i in "${!stage_names[@]}"; do
        printf '  %-46s %7s  %s\n' "${stage_names[$i]}" "${stage_seconds[$i]}" "${stage_results[$i]}"
        [ "${stage_results[$i]}" = passed ] || failed=1
    done
    printf '  %-46s %7s\n' "whole run" "$SECONDS"
    return $failed
}
