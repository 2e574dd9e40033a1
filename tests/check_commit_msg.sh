#!/bin/sh
# Runs the commit-msg hook on a table of messages: a subject of at most 72
# characters passes (counted as characters, so "µ" is one), a longer one is
# refused, comment lines and empty lines before the subject are passed over.
# Usage: check_commit_msg.sh SOURCE_DIR
set -eu
hook="$1/scripts/hooks/commit-msg"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repeat() { printf "%$2s" "" | tr ' ' "$1"; }
failed=0
# expect (pass|refuse), then the message
check() {
    expect=$1
    shift
    printf '%s' "$1" >"$work/msg"
    if sh "$hook" "$work/msg" >/dev/null 2>&1; then got=pass; else got=refuse; fi
    if [ "$got" != "$expect" ]; then
        echo "check_commit_msg: expected $expect, got $got for:" >&2
        cat "$work/msg" >&2
        failed=1
    fi
}
check pass "$(repeat a 72)
"
check refuse "$(repeat a 73)
"
check pass "µ$(repeat a 71)

A body line may be as long as it likes: $(repeat b 100)
"
check refuse "µ$(repeat a 72)
"
check pass "# Please enter the commit message $(repeat c 80)

Short subject
"
check refuse "
$(repeat a 80)
"
[ "$failed" -eq 0 ] && echo "check_commit_msg: the hook passes and refuses as it should"
exit "$failed"
