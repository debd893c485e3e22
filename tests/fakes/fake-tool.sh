#!/bin/sh
# Stand-in for a macOS command-line tool. It records its arguments, one per
# line after a line with the tool's name, in $KOLVI_FAKE_LOG_DIR/<tool>.log,
# prints $KOLVI_FAKE_<TOOL>_OUTPUT on standard output and
# $KOLVI_FAKE_<TOOL>_ERROR on standard error, and exits with
# $KOLVI_FAKE_<TOOL>_STATUS (0 unless told otherwise). With
# $KOLVI_FAKE_<TOOL>_HOLD naming a file, it keeps running until that file
# exists (a minute at most), as a tool that waits for the user does.
# It never touches the network.
tool=$1
shift
upper=$(printf '%s' "$tool" | tr 'a-z' 'A-Z')
if [ -n "$KOLVI_FAKE_LOG_DIR" ]; then
    {
        printf '%s\n' "--- $tool"
        for arg in "$@"; do printf '%s\n' "$arg"; done
    } >> "$KOLVI_FAKE_LOG_DIR/$tool.log"
fi
eval "output=\${KOLVI_FAKE_${upper}_OUTPUT-}"
eval "error=\${KOLVI_FAKE_${upper}_ERROR-}"
eval "status=\${KOLVI_FAKE_${upper}_STATUS-0}"
eval "hold=\${KOLVI_FAKE_${upper}_HOLD-}"
if [ -n "$hold" ]; then
    waited=0
    while [ ! -e "$hold" ] && [ "$waited" -lt 600 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
fi
printf '%b' "$output"
printf '%b' "$error" >&2
exit "$status"
