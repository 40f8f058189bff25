#!/usr/bin/env bash
# Runs service-double as scripts do: read the base URL, ask it something, close
# its stdin and expect it to end by itself.
set -euo pipefail
program=$1
coproc DOUBLE { "$program" --https --code 111222 2>/dev/null; }
read -r -t 60 base_url <&"${DOUBLE[0]}" || { echo "service-double gave no address within 60 s"; exit 1; }
read -r -t 60 ca_file <&"${DOUBLE[0]}" || { echo "service-double gave no authority within 60 s"; exit 1; }
[[ $base_url =~ ^https://127\.0\.0\.1:[0-9]+$ ]] || { echo "bad first line: $base_url"; exit 1; }
answer=$(curl -sS --cacert "$ca_file" -H 'Content-Type: application/json' \
  -d '{"email":"new@quenli.test","purpose":"register"}' "$base_url/api/auth/send-code")
[[ $answer == *'"debugCode":"111222"'* ]] || { echo "unexpected answer: $answer"; exit 1; }
pid=$DOUBLE_PID
eval "exec ${DOUBLE[1]}>&-"
# Generous: a sanitizer build on a busy machine.
for _ in $(seq 300); do
  kill -0 "$pid" 2>/dev/null || exit 0
  sleep 0.1
done
echo "service-double did not end within 30 s after stdin closed"
kill "$pid"
exit 1
