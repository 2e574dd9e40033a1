#!/bin/sh
# Fails when a C++ file of the repository differs from what clang-format makes
# of it with the committed .clang-format. The tree is formatted with
# clang-format 19 (Debian's clang-format-19, 19.1.7 on Debian 12 and 13 alike);
# other major versions format some constructs differently, so with another
# version (CLANG_FORMAT=...) the check is skipped (exit 77) rather than report
# differences that are the tool's, not the code's.
# Usage: check_format.sh SOURCE_DIR
set -eu
cd "$1"
tool=${CLANG_FORMAT:-clang-format-19}
if ! command -v "$tool" >/dev/null 2>&1; then
    echo "check_format: $tool not found" >&2
    exit 77
fi
major=$("$tool" --version | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p')
if [ "$major" != 19 ]; then
    echo "check_format: $tool is version $major; the tree is formatted with 19: skipped"
    exit 77
fi
files=$(git ls-files -- '*.cpp' '*.h' 2>/dev/null || find . -name '*.cpp' -o -name '*.h')
bad=""
for f in $files; do
    [ -f "$f" ] || continue
    if ! "$tool" --style=file "$f" | cmp -s - "$f"; then
        bad="$bad $f"
    fi
done
if [ -n "$bad" ]; then
    echo "check_format: not formatted (run: $tool -i$bad)" >&2
    for f in $bad; do "$tool" --style=file "$f" | diff -u "$f" - | head -20 >&2 || true; done
    exit 1
fi
echo "check_format: every C++ file is formatted"
