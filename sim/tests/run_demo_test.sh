#!/usr/bin/env bash
# The demo script's arguments and outputs: run from a folder whose path has
# blanks, with a relative panel path that has one too, on binaries already
# built (TOUCHCAL_DEMO_BUILD).
#   run_demo_test.sh SOURCE_DIR BUILD_DIR SCRATCH_DIR
set -uo pipefail
source_dir=$1
export TOUCHCAL_DEMO_BUILD=$2
scratch=$3
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$scratch"
repo="$scratch/repo with blanks"
caller="$scratch/caller's folder"
mkdir -p "$repo" "$caller"
cp "$source_dir/run-demo.sh" "$repo/"
ln -s "$source_dir/sim" "$repo/sim"
printf 'x_offset 300\nx_scale 3500\ny_offset 300\ny_scale 3500\nrotation_deg 2.5\nnoise 1\n' \
    > "$caller/my panel.panel"
demo() {
    (cd "$caller" && "$repo/run-demo.sh" "$@") > "$scratch/out.txt" 2> "$scratch/err.txt"
}

demo --help
status=$?
[ $status -eq 0 ] || fail "--help ended with $status"
grep -q '^usage: ./run-demo.sh' "$scratch/out.txt" || fail "--help printed no usage"
[ -s "$scratch/err.txt" ] && fail "--help wrote to stderr: $(cat "$scratch/err.txt")"
# It names every shipped panel, the smallest screen, the depths and what
# the exit statuses mean.
for shipped in "$source_dir"/sim/operator/panels/*.panel; do
    name=${shipped##*/}
    grep -qE "^ +(.* )?${name%.panel}( |$)" "$scratch/out.txt" || fail "--help does not name the panel $name"
done
for told in 'the smallest is' '70x70' 'bits per pixel: 16, 24 or 32' '0 the run went as planned and the calibration is good' \
    '3 the' 'the calibration is poor' '1 the' '2 the arguments were refused'; do
    grep -qF "$told" "$scratch/out.txt" || fail "--help does not say '$told'"
done

demo "my panel.panel" 320x240 16
status=$?
[ $status -eq 0 ] || fail "a run with a relative panel path ended with $status: $(tail -3 "$scratch/err.txt")"
grep -q 'rotation 2.5 deg' "$scratch/out.txt" || fail "the run did not use the caller's panel"
[ -f "$repo/out/demo/accuracy.txt" ] || fail "no accuracy report in out/demo"
cp "$repo/out/demo/accuracy.txt" "$scratch/first-accuracy.txt"

# A normal run tells its story in a screenful: the prompts and outcomes with
# the reports each phase traced, not every coordinate; a plain statement
# that it went as planned and nothing that reads as a failure; the page last.
cat "$scratch/out.txt" "$scratch/err.txt" > "$scratch/all.txt"
lines=$(wc -l < "$scratch/all.txt")
[ "$lines" -le 60 ] || fail "a normal run printed $lines lines"
[ -s "$scratch/err.txt" ] && fail "a normal run wrote to stderr: $(cat "$scratch/err.txt")"
for told in 'touch the TL marker and hold still' '  TL: raw=(' 'swipe left to right along the line' \
    'horizontal swipe test done' 'calibration applied' 'calibration done -- touch anywhere to draw' \
    'The run went as planned' 'kernel attribute 1-0026/calibration received: "' \
    'The calibration is good: ' '  verdict:    good: '; do
    grep -qF "$told" "$scratch/out.txt" || fail "the story lacks '$told'"
done
grep -qE '^ +\([0-9]+ reports with a finger, [1-9][0-9]* traced\)$' "$scratch/out.txt" ||
    fail "no phase says how many reports it traced"
grep -qE 'status 99|ran out|FAIL|[Ff]ailed|[Ee]rror:|[Pp]oor|POOR' "$scratch/all.txt" &&
    fail "a line reads as a failure: $(grep -E 'status 99|ran out|FAIL|[Ff]ailed|[Ee]rror:|[Pp]oor|POOR' "$scratch/all.txt")"
grep -q ') -> screen=(' "$scratch/out.txt" && fail "the coordinates were printed without --verbose"
grep -q ') -> screen=(' "$repo/out/demo/stderr.txt" || fail "the whole status stream is not in out/demo"
# Started outside the tree, the paths it prints lead to the outputs from
# where it was started.
[ "$(tail -n 1 "$scratch/out.txt")" = "run-demo: the run report page: $repo/out/demo/index.html" ] ||
    fail "the last line does not name the page: $(tail -n 1 "$scratch/out.txt")"
grep -qF "accuracy picture: $repo/out/demo/accuracy.png (" "$scratch/out.txt" ||
    fail "the accuracy picture is not named where it is: $(grep 'accuracy picture' "$scratch/out.txt")"
grep -q 'demo\.new' "$scratch/out.txt" "$repo/out/demo/accuracy.txt" "$repo/out/demo/console.txt" &&
    fail "a path names the folder the run was made in"
[ -s "$repo/out/demo/index.html" ] || fail "no run report page"
# Every path it prints leads somewhere from the folder it was started in.
printed_paths_exist() { # label folder output
    local path missing=0
    while IFS= read -r path; do
        (cd "$2" && [ -e "$path" ]) || {
            fail "$1: it printed $path, which is not there from $2"
            missing=1
        }
    done < <(sed -nE 's/^accuracy picture: (.*) \(aimed points .*/\1/p
        s/^run-demo: screenshots by phase and step in (.*) \(NN-PHASE-STEP\.png\); the whole status stream: (.*)$/\1\n\2/p
        s/^run-demo: the run report page: (.*)$/\1/p' "$3")
    [ "$(grep -cE '^(accuracy picture: |run-demo: screenshots by phase and step in |run-demo: the run report page: )' "$3")" \
        -eq 3 ] || fail "$1: not the three lines that name the outputs: $(cat "$3")"
    return $missing
}
printed_paths_exist "started outside the tree" "$caller" "$scratch/out.txt"
# Screenshots named by place, phase and step; the black ones are gone.
for shot in "$repo/out/demo"/screen-*; do
    [ -e "$shot" ] && fail "screenshots still named by status line: $(ls "$repo/out/demo")"
done
for shot in 02-marker-TL-prompt 12-swipe-horizontal-prompt 15-swipe-vertical-done 18-drawing-final; do
    [ -f "$repo/out/demo/$shot.png" ] || fail "no $shot.png: $(ls "$repo/out/demo")"
done
for blank in 01-start-screen 03-marker-TL-captured 17-drawing-start; do
    [ -f "$repo/out/demo/$blank.png" ] && fail "the black screen $blank.png was kept"
done

# Started from the top of the tree, as the README has it, and from a folder
# in it, the paths it prints are the ones that work from there.
for folder in "$repo" "$repo/sim/operator"; do
    (cd "$folder" && "$repo/run-demo.sh" "$caller/my panel.panel" 320x240 16) \
        > "$scratch/out.txt" 2> "$scratch/err.txt"
    status=$?
    [ $status -eq 0 ] || fail "a run started in $folder ended with $status: $(tail -3 "$scratch/err.txt")"
    printed_paths_exist "started in $folder" "$folder" "$scratch/out.txt"
done
[ "$(tail -n 1 "$scratch/out.txt")" = "run-demo: the run report page: $repo/out/demo/index.html" ] ||
    fail "started below the top, the page is not named by its whole path: $(tail -n 1 "$scratch/out.txt")"
(cd "$repo" && "$repo/run-demo.sh" "$caller/my panel.panel" 320x240 16) > "$scratch/out.txt" 2> "$scratch/err.txt"
[ "$(tail -n 1 "$scratch/out.txt")" = "run-demo: the run report page: out/demo/index.html" ] ||
    fail "started at the top, the page is not named as the README has it: $(tail -n 1 "$scratch/out.txt")"

# The verdict on the calibration, run by run: every shipped panel on the
# default screen is good and ends with 0; on the smallest screen the
# crosses fit on (the size a screen one pixel narrower or lower is refused
# with, below) the run goes through but touchcal cannot map the outer taps
# near where they were aimed, and a panel that reads beyond the
# controller's range gets cut-off corner readings: both are poor, end with
# 3, say so in the last lines with the figure, and keep their outputs in
# out/demo/ for the page to show why.
printf 'x_offset 180\nx_scale 4200\n' > "$caller/beyond.panel"
verdicts="$scratch/verdicts.txt"
: > "$verdicts"
for shipped in "$source_dir"/sim/operator/panels/*.panel; do
    printf '%s|-|0|\n' "sim/operator/panels/${shipped##*/}" >> "$verdicts"
done
cat >> "$verdicts" <<'VERDICTS'
sim/operator/panels/default.panel|70x70 32|3|mean [0-9.]+ px over its limit 1\.40 px, max [0-9.]+ px over 3\.50 px
sim/operator/panels/identity.panel|70x70 16|3|mean [0-9.]+ px over its limit 1\.40 px
sim/operator/panels/default.panel|320x240 16|0|
CALLER/beyond.panel|-|3|the marker readings TR x 4095 and BR x 4095 sit at an end of the controller's range
CALLER/my panel.panel|70x70 24|3|mean [0-9.]+ px over its limit 1\.40 px
VERDICTS
while IFS='|' read -r panel screen expected says; do
    panel=${panel/CALLER/$caller}
    args=("$panel")
    [ "$screen" = - ] || read -r -a more <<< "$screen"
    [ "$screen" = - ] || args+=("${more[@]}")
    label="${panel##*/} ${screen/#-/on the default screen}"
    rm -f "$repo/out/demo/index.html"
    (cd "$repo" && ./run-demo.sh "${args[@]}") > "$scratch/out.txt" 2> "$scratch/err.txt"
    status=$?
    [ "$status" -eq "$expected" ] ||
        fail "$label ended with $status, not $expected: $(tail -n 3 "$scratch/out.txt" "$scratch/err.txt")"
    [ -s "$scratch/err.txt" ] && fail "$label wrote to stderr: $(cat "$scratch/err.txt")"
    mean=$(sed -nE 's/^  touchcal: +mean ([0-9.]+ px),.*/\1/p' "$scratch/out.txt")
    [ -n "$mean" ] || fail "$label printed no mean error"
    grep -q "data-figure=\"verdict\">The calibration is $([ "$expected" -eq 0 ] && echo good || echo poor): " \
        "$repo/out/demo/index.html" 2> /dev/null || fail "$label: the page in out/demo/ does not give the verdict"
    if [ "$expected" -eq 0 ]; then
        grep -qF "The calibration is good: the operator's taps land $mean from where they were aimed" \
            "$scratch/out.txt" || fail "$label: no good verdict with its mean error, $mean"
        grep -qiE 'poor' "$scratch/out.txt" && fail "$label is called poor: $(grep -i poor "$scratch/out.txt")"
        [ "$(tail -n 1 "$scratch/out.txt")" = "run-demo: the run report page: out/demo/index.html" ] ||
            fail "$label: the last line is not the page's: $(tail -n 1 "$scratch/out.txt")"
    else
        grep -q 'The run went as planned' "$scratch/out.txt" && fail "$label: a poor run is said to have gone as planned"
        grep -qF "The calibration is poor: " "$scratch/out.txt" || fail "$label: no sentence says the calibration is poor"
        grep -qF "taps land $mean from where they were aimed" "$scratch/out.txt" ||
            fail "$label: the verdict does not give the mean error, $mean"
        last=$(tail -n 1 "$scratch/out.txt")
        [[ $last == "run-demo: the calibration is poor (exit status 3): "* ]] ||
            fail "$label: the last line does not say the calibration is poor: $last"
        grep -qE "$says" <<< "$last" || fail "$label: the last line does not say '$says': $last"
        [ "$(tail -n 2 "$scratch/out.txt" | head -n 1)" = "run-demo: the run report page: out/demo/index.html" ] ||
            fail "$label: the page is not named before the verdict: $(tail -n 2 "$scratch/out.txt")"
    fi
done < "$verdicts"

# A mistake in one's own panel is reported against that file, not against
# the demo's link to it; and in one line.
printf 'noise 2\nx_ofset 300\n' > "$caller/typo.panel"
demo typo.panel 320x240 16
status=$?
[ $status -eq 1 ] || fail "a panel with a mistake ended with $status"
grep -qxF "touchcal-sim: $caller/typo.panel:2: unknown panel setting 'x_ofset'" "$scratch/err.txt" ||
    fail "the mistake is not reported against the file that has it: $(cat "$scratch/err.txt")"
grep -q 'demo\.panel' "$scratch/out.txt" "$scratch/err.txt" && fail "the mistake is reported against the demo's link"
grep -qx '' "$scratch/out.txt" && fail "an empty line was printed: $(cat -A "$scratch/out.txt")"
rm -f "$caller/typo.panel" "$caller/beyond.panel"

# --verbose shows the whole status stream as well.
demo --verbose "my panel.panel" 320x240 16
status=$?
[ $status -eq 0 ] || fail "a --verbose run ended with $status"
grep -q '^swipe raw=(.*) -> screen=(' "$scratch/err.txt" || fail "--verbose did not show the status stream"
cp "$repo/out/demo/accuracy.txt" "$scratch/first-accuracy.txt"

# A panel path that holds a newline stays on its one line of the scenario:
# here it would otherwise add a second controller entry to the board.
odd="$caller/odd"$'\n'"sysfs 1-0027 calibration"$'\n'"#.panel"
cp "$caller/my panel.panel" "$odd"
demo "$odd" 320x240 16
status=$?
[ $status -eq 0 ] || fail "a run at a panel whose path has a newline ended with $status: $(cat "$scratch/err.txt")"
grep -q '1-0027' "$repo/out/demo/stdout.txt" "$repo/out/demo/events.log" "$repo/out/demo/accuracy.txt" &&
    fail "the path's second line became part of the board"
[ "$(grep -c '^sysfs ' "$repo/build/demo/demo.scn")" -eq 2 ] ||
    fail "the scenario has other entries than the demo's: $(cat "$repo/build/demo/demo.scn")"
grep -qF '"'"$caller"'/odd\nsysfs 1-0027 calibration\n#.panel"' "$repo/build/demo/demo.scn" ||
    fail "the path is not C-quoted in the scenario: $(cat "$repo/build/demo/demo.scn")"
rm -f "$odd"
cp "$repo/out/demo/accuracy.txt" "$scratch/first-accuracy.txt"

# A run that fails keeps the previous outputs, and says why and where its
# own outputs are. The program here is one that ends at once with status 1.
broken="$scratch/broken-build"
mkdir -p "$broken/sim/report"
ln -s "$TOUCHCAL_DEMO_BUILD/sim/touchcal-sim" "$broken/sim/touchcal-sim"
ln -s "$TOUCHCAL_DEMO_BUILD/sim/report/touchcal-demo-report" "$broken/sim/report/touchcal-demo-report"
cp "$(type -P false)" "$broken/touchcal"
TOUCHCAL_DEMO_BUILD=$broken demo "my panel.panel" 320x240 16
status=$?
[ $status -eq 1 ] || fail "a failing run ended with $status"
grep -qF "touchcal-sim: outputs in $repo/out/demo.failed/: " "$scratch/out.txt" ||
    fail "the runner's words do not say where the outputs are: $(cat "$scratch/out.txt")"
grep -qE 'demo(\.new)?/:' "$scratch/out.txt" && fail "a line names a folder the outputs are not in"
grep -qF "run-demo: FAILED: the run ended with status 1; its outputs (if any) are in $repo/out/demo.failed/" \
    "$scratch/err.txt" || fail "the failure does not say so plainly: $(cat "$scratch/err.txt")"
cmp -s "$repo/out/demo/accuracy.txt" "$scratch/first-accuracy.txt" ||
    fail "the failed run replaced the previous outputs"
[ -f "$repo/out/demo.failed/events.log" ] || fail "the failed run's outputs are gone"
[ -e "$repo/out/demo.new" ] && fail "the failed run left its working folder"

# Two demos at once: the second waits for the first and says so; each
# leaves a whole out/demo. Here the lock is held first, and let go once
# the demo says it waits, so that the waiting is certain.
exec 8>> "$repo/build/demo/run-demo.lock"
flock 8
demo "my panel.panel" 320x240 16 8>&- &
waiter=$!
for _ in $(seq 1 3000); do # a hang guard of five minutes
    grep -q 'waiting for another' "$scratch/out.txt" 2> /dev/null && break
    kill -0 $waiter 2> /dev/null || break
    sleep 0.1
done
exec 8>&-
wait $waiter
status=$?
[ $status -eq 0 ] || fail "a demo that waited ended with $status: $(cat "$scratch/err.txt")"
grep -qF "run-demo: waiting for another ./run-demo.sh in this tree to finish" "$scratch/out.txt" ||
    fail "a demo that waited did not say so: $(head -3 "$scratch/out.txt")"
(cd "$caller" && "$repo/run-demo.sh" "my panel.panel" 320x240 16) > "$scratch/first.txt" 2>&1 &
first=$!
(cd "$caller" && "$repo/run-demo.sh" "my panel.panel" 320x240 24) > "$scratch/second.txt" 2>&1
second_status=$?
wait $first
first_status=$?
{ [ $first_status -eq 0 ] && [ $second_status -eq 0 ]; } ||
    fail "two demos at once ended with $first_status and $second_status: $(cat "$scratch/first.txt" "$scratch/second.txt")"
{ [ -f "$repo/out/demo/index.html" ] && [ -f "$repo/out/demo/accuracy.png" ] &&
    [ -f "$repo/out/demo/runner.txt" ]; } ||
    fail "out/demo is not one whole run: $(ls "$repo/out/demo")"
cp "$repo/out/demo/accuracy.txt" "$scratch/first-accuracy.txt"

# The build shows that it is going on, and a failed one shows its cause and
# where its log is. A stand-in cmake plays the build tool: it prints
# percentages as make does and links this build's binaries into place, or
# fails as a compiler would.
fake="$scratch/fake-tools"
mkdir -p "$fake"
cat > "$fake/cmake" <<'FAKE'
#!/usr/bin/env bash
[ "$1" = "--build" ] || { echo "-- Configuring done"; exit 0; }
echo "[ 10%] Building CXX object src/procedure.cpp.o"
sleep 3
if [ -n "${FAKE_BUILD_ERROR:-}" ]; then
    echo "src/procedure.cpp:1:1: error: $FAKE_BUILD_ERROR"
    echo "gmake: *** [Makefile:1: all] Error 2"
    exit 2
fi
echo "[100%] Built target touchcal-demo-report"
mkdir -p build/demo/sim/report
ln -sf "$REAL_BUILD/touchcal" build/demo/touchcal
ln -sf "$REAL_BUILD/sim/touchcal-sim" build/demo/sim/touchcal-sim
ln -sf "$REAL_BUILD/sim/report/touchcal-demo-report" build/demo/sim/report/touchcal-demo-report
FAKE
printf '#!/bin/sh\nexit 0\n' > "$fake/c++"
cp "$fake/c++" "$fake/make"
chmod +x "$fake/cmake" "$fake/c++" "$fake/make"
built_demo() {
    (cd "$caller" && env -u TOUCHCAL_DEMO_BUILD PATH="$fake:$PATH" REAL_BUILD="$TOUCHCAL_DEMO_BUILD" \
        "$repo/run-demo.sh" "$@") > "$scratch/out.txt" 2> "$scratch/err.txt"
}
built_demo "my panel.panel" 320x240 16
status=$?
[ $status -eq 0 ] || fail "a built run ended with $status: $(cat "$scratch/err.txt")"
grep -qE '^run-demo: build progress:( [0-9]+%|\.)+ done$' "$scratch/out.txt" ||
    fail "no progress during the build: $(head -3 "$scratch/out.txt")"
cp "$repo/out/demo/accuracy.txt" "$scratch/first-accuracy.txt"
FAKE_BUILD_ERROR="'frobnicate' was not declared in this scope" built_demo
status=$?
[ $status -eq 1 ] || fail "a failed build ended with $status"
grep -qF "error: 'frobnicate' was not declared in this scope" "$scratch/err.txt" ||
    fail "the build's cause is not shown: $(cat "$scratch/err.txt")"
grep -qF "the whole build log is $repo/build/demo/build.log" "$scratch/err.txt" ||
    fail "the build log is not named"
grep -q 'libpng' "$scratch/err.txt" && fail "a failed build blames libpng"
cmp -s "$repo/out/demo/accuracy.txt" "$scratch/first-accuracy.txt" ||
    fail "the failed build touched the previous outputs"
rm -rf "$repo/build/demo/sim" "$repo/build/demo/touchcal"

# Bad arguments are refused before anything runs.
refused() {
    local label=$1
    shift
    demo "$@"
    local status=$?
    [ $status -ne 0 ] || fail "$label succeeded"
    [ -s "$scratch/err.txt" ] || fail "$label said nothing on stderr"
    cmp -s "$repo/out/demo/accuracy.txt" "$scratch/first-accuracy.txt" ||
        fail "$label touched the previous outputs"
}
refused "a missing panel" nosuch.panel
# Said in one line, with where the shipped panels are from here and which.
[ "$(wc -l < "$scratch/err.txt")" -eq 1 ] || fail "a missing panel: not one line: $(cat "$scratch/err.txt")"
grep -qF "cannot read the panel profile $caller/nosuch.panel; the shipped ones are in $repo/sim/operator/panels/: " \
    "$scratch/err.txt" || fail "a missing panel: no word on the shipped ones: $(cat "$scratch/err.txt")"
for shipped in default.panel keystoned.panel swapped.panel; do
    grep -qF " $shipped" "$scratch/err.txt" || fail "a missing panel: $shipped not named: $(cat "$scratch/err.txt")"
done
(cd "$repo" && ./run-demo.sh default.panel) > "$scratch/out.txt" 2> "$scratch/err.txt"
grep -qF 'the shipped ones are in sim/operator/panels/: ' "$scratch/err.txt" ||
    fail "a missing panel, from the top: the folder is not named from there: $(cat "$scratch/err.txt")"
refused "an empty screen" "my panel.panel" 0x0
# A screen the corner crosses do not fit on: refused before anything runs,
# naming the smallest that works.
for small in 69x70 70x69 7x5 1x1 65536x2 2x65536; do
    rm -rf "$repo/out/demo.failed"
    refused "a $small screen" "my panel.panel" "$small" 16
    [ "$(cat "$scratch/err.txt")" = "run-demo: a $small screen is too small for the calibration crosses (21 pixels across, 24 in from the edges); the smallest that works is 70x70" ] ||
        fail "a $small screen: $(cat "$scratch/err.txt")"
    grep -q 'running touchcal' "$scratch/out.txt" && fail "the $small run started"
    [ -e "$repo/out/demo.failed" ] && fail "the refused $small run left outputs"
done
# Too many arguments: a reason in one line, not the whole usage.
refused "four arguments" "my panel.panel" 320x240 16 extra
[ "$(cat "$scratch/err.txt")" = "run-demo: at most three arguments, PANEL_PROFILE WIDTHxHEIGHT BPP; got 4: my panel.panel 320x240 16 extra" ] ||
    fail "four arguments: $(cat "$scratch/err.txt")"
refused "an unmodelled depth" "my panel.panel" 320x240 7
refused "a size that is no size" "my panel.panel" big
# A depth the stand-in models but touchcal does not draw at is refused
# before anything runs, and says why.
rm -rf "$repo/out/demo.failed"
refused "a depth touchcal does not draw" "my panel.panel" 320x240 8
grep -qxF 'run-demo: touchcal draws at 16, 24 and 32 bits per pixel, not at 8' "$scratch/err.txt" ||
    fail "no word on the depth: $(cat "$scratch/err.txt")"
grep -q 'running touchcal' "$scratch/out.txt" && fail "the 8 bpp run started"
[ -e "$repo/out/demo.failed" ] && fail "the refused run left outputs"

demo --frobnicate
[ $? -eq 2 ] || fail "an unknown option was not refused"
demo --verbose --help ||
    fail "--verbose --help was not answered with the help"
grep -q '^usage: ./run-demo.sh' "$scratch/out.txt" || fail "--verbose --help printed no usage"

exit $((failures > 0))
