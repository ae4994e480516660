#!/usr/bin/env bash
# Runs the public-interface tests that write files with ORVI_TEST_WRITE_DIR
# set, then the conformance checker over every file they wrote.
#   compliance_check.sh API_TEST_PROGRAM CHECKER SPEC TEST_FILTER
set -euo pipefail
program=$1 checker=$2 spec=$3 filter=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ORVI_TEST_WRITE_DIR=$dir "$program" "$filter" >/dev/null
shopt -s nullglob
files=("$dir"/*)
[ ${#files[@]} -gt 0 ] || { echo "no files written" >&2; exit 1; }
"$checker" "$spec" "${files[@]}"
