#!/bin/sh
# Stand-in for a macOS command-line tool. It records its arguments, one per
# line after a line with the tool's name, in $KOLVI_FAKE_LOG_DIR/<tool>.log,
# prints $KOLVI_FAKE_<TOOL>_OUTPUT and exits with $KOLVI_FAKE_<TOOL>_STATUS
# (0 unless told otherwise). It never touches the network.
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
eval "status=\${KOLVI_FAKE_${upper}_STATUS-0}"
printf '%b' "$output"
exit "$status"
