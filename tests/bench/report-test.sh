#!/usr/bin/env bash
# Runs bench/report on small result files and checks the lines it writes.
# Usage: report-test.sh PATH/TO/bench/report
set -euo pipefail
report="$1"
work=$(mktemp -d /tmp/kobsrv-report-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
tab=$'\t'

header="workload${tab}connections${tab}round${tab}server${tab}requests${tab}duration_us${tab}bytes${tab}p50_us${tab}p99_us${tab}errors${tab}bad"
old_header="workload${tab}connections${tab}server${tab}requests${tab}duration_us${tab}bytes${tab}p50_us${tab}p99_us${tab}errors${tab}bad"

# expect NAME RESULTS LINE...: every LINE appears whole in the table.
expect() {
  local name="$1" results="$2"
  shift 2
  printf '%s\n' "$results" | tr '|' '\t' >"$work/$name.tsv"
  if ! "$report" "$work/$name.tsv" "$work/$name.md" - "the setup" 2>"$work/$name.err"; then
    echo "FAIL $name: bench/report failed: $(cat "$work/$name.err")"
    failures=$((failures + 1))
    return
  fi
  local line
  for line in "$@"; do
    grep -qxF -- "$line" "$work/$name.md" || {
      echo "FAIL $name: no line: $line"
      sed 's/^/  table: /' "$work/$name.md"
      failures=$((failures + 1))
    }
  done
}

# Three rounds: each figure is that server's median, the ratio that of the
# medians (host 110 of nginx's 150), not the median of per-round ratios
# (which would be 0.5, 1.2 or 0.73); errors and bad replies add up.
expect odd_rounds "$header
2|64|1|kobsrv-host|100|1000000|0|100|900|0|0
2|64|1|nginx|200|1000000|0|50|300|0|0
2|64|2|kobsrv-host|120|1000000|0|300|1000|0|1
2|64|2|nginx|100|1000000|0|60|400|2|0
2|64|3|kobsrv-host|110|1000000|0|200|800|0|0
2|64|3|nginx|150|1000000|0|40|350|0|0" \
  "Medians of 3 alternating rounds per server; the setup." \
  "| 64 | 3 | 110 | 0.200 | 0.900 | 150 | 0.050 | 0.350 | 0.73 | 2.57 | 1 / 2 |" \
  "- Workload 2 at 64 connections: 0.73x nginx's req/s, p99 2.57x (target 0.9x, p99 at most 2x): NOT met"

# Two rounds: the median is the mean of both; MB/s from bytes for the reads.
expect even_rounds "$header
5|64|1|kobsrv-host|10|1000000|80000000|100|1000|0|0
5|64|1|nginx|10|1000000|100000000|100|1000|0|0
5|64|2|kobsrv-host|10|1000000|90000000|300|3000|0|0
5|64|2|nginx|10|1000000|100000000|100|1000|0|0" \
  "| 64 | 2 | 85 | 0.200 | 2.000 | 100 | 0.100 | 1.000 | 0.85 | 2.00 | 0 / 0 |" \
  "- Workload 5 at 64 connections: 0.85x nginx's MB/s without sendfile (target 0.8x): met"

# Results from before the round column: one round each, columns by header.
# Open + close is held to half of nginx's rate.
expect old_format "$old_header
4|64|kobsrv-host|60|1000000|0|100|900|0|0
4|64|nginx|100|1000000|0|50|300|0|0" \
  "Medians of 1 alternating round per server; the setup." \
  "| 64 | 1 | 60 | 0.100 | 0.900 | 100 | 0.050 | 0.300 | 0.60 | 3.00 | 0 / 0 |" \
  "- Workload 4 at 64 connections: 0.60x nginx's req/s, p99 3.00x (target 0.5x): met"

# The default page is held to the echo's target at 256 connections too.
expect at_256 "$header
1|256|1|kobsrv-host|95|1000000|0|100|200|0|0
1|256|1|nginx|100|1000000|0|100|100|0|0" \
  "- Workload 1 at 256 connections: 0.95x nginx's req/s, p99 2.00x (target 0.9x, p99 at most 2x): met"

# A file without a column the table needs is refused with its name.
printf 'workload\tconnections\tserver\n1\t64\tnginx\n' >"$work/short.tsv"
if "$report" "$work/short.tsv" "$work/short.md" - 2>"$work/short.err"; then
  echo "FAIL short: a file without the rate columns was accepted"
  failures=$((failures + 1))
elif ! grep -q "no column requests" "$work/short.err"; then
  echo "FAIL short: the error does not name the column: $(cat "$work/short.err")"
  failures=$((failures + 1))
fi

[[ "$failures" == 0 ]] && echo "all bench/report cases passed"
exit $(( failures > 0 ))
