#!/usr/bin/env bash
# Runs a pagrove-cli batch manifest through GNU parallel: the manifest is cut
# into PARTS pieces of whole lines (default: one per CPU here), each piece is
# one `pagrove-cli batch PIECE --resume` job writing its JSON result lines
# next to it, and the result lines of every piece are joined into RESULTS.
#
#   scripts/batch-parallel.sh MANIFEST WORK RESULTS [PARALLEL-OPTION ...]
#
# WORK keeps the pieces, their results and parallel's job log: a second run
# with the same WORK runs only the pieces that did not finish (parallel
# --resume). Options after RESULTS go to parallel: -j 8 job slots, and
# --sshlogin 8/host1,8/host2 --workdir . to spread the pieces over machines
# that see the same files at the same paths. PAGROVE_CLI names the program
# (default: pagrove-cli on PATH). Exit 0 when every job succeeded, 6 when
# some failed (the result lines say which), else parallel's own failure.
# A result's "line" counts the lines of its piece.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 MANIFEST WORK RESULTS [PARALLEL-OPTION ...]" >&2; exit 2; }
manifest=$1 work=$2 results=$3
shift 3
cli=${PAGROVE_CLI:-pagrove-cli}
mkdir -p "$work"
# The pieces are cut once, so that a resumed run finds the same ones.
if [ ! -e "$work/pieces" ]; then
  split -n "l/${PARTS:-$(nproc)}" -d -a 4 "$manifest" "$work/piece-"
  ls "$work"/piece-???? > "$work/pieces"
fi
status=0
parallel --joblog "$work/joblog" --resume "$@" "$cli" batch {} --resume '>' {}.json :::: "$work/pieces" || status=$?
while read -r p; do if [ -e "$p.json" ]; then cat "$p.json"; fi; done < "$work/pieces" > "$results"
# The joined results decide, so that a resumed run that ran nothing still
# says a job failed; parallel's exit counts the pieces that failed (1 to
# 100, more for its own errors).
grep -q '"status":"failed"' "$results" && exit 6
[ "$status" -le 100 ] || exit "$status"
[ "$status" -eq 0 ] || exit 6
