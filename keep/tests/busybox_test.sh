#!/bin/sh
# The keep tests again with busybox's shell and applets, as a busybox board
# runs touchcal-save and the restore: both scripts under `busybox sh`, and
# busybox's applets first in PATH for them and for the tests.
#   busybox_test.sh BUSYBOX TOUCHCAL_SAVE RESTORE SCRATCH_DIR
set -u
busybox=$1
save=$2
restore=$3
scratch=$4
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "$busybox" ] || ! "$busybox" true 2>/dev/null; then
    echo "SKIP: no busybox here (apt-get install busybox): the keep scripts are not tried under its applets"
    exit 77
fi
rm -rf "$scratch"
mkdir -p "$scratch/bin" "$scratch/scripts"
for applet in $("$busybox" --list); do
    ln -s "$busybox" "$scratch/bin/$applet"
done
for script in "$save" "$restore"; do
    printf '#!%s sh\nexec %s sh %s "$@"\n' "$busybox" "$busybox" "$script" >"$scratch/scripts/$(basename "$script")"
    chmod +x "$scratch/scripts/$(basename "$script")"
done
PATH=$scratch/bin:$PATH
export PATH
status=0
"$busybox" sh "$here/save_test.sh" "$scratch/scripts/touchcal-save" "$scratch/save" || status=1
"$busybox" sh "$here/restore_test.sh" "$scratch/scripts/restore" "$scratch/scripts/touchcal-save" \
    "$scratch/restore"
case $? in
0) ;;
77) echo "the restore's checks were skipped under busybox" ;;
*) status=1 ;;
esac
exit $status
