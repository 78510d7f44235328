#!/usr/bin/env bash
# The agent's peak resident memory while it uploads one large document, over http and over https:
# the real program (headless) against the portal stand-in (tools/portal), the https one with a
# certificate made here and trusted through SSL_CERT_FILE. Prints, for each, the peak in MiB and
# its ratio to the document's size; the figures are for reading, not judged.
#
#   tools/bench/upload-memory.sh [--mib N]     # the document's size, default 200 MiB
#
# Builds velarix and portal in VELARIX_BUILD (default build/) when needed; writes everything in a
# temporary folder (TMPDIR), removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
mib=200
if [ "${1:-}" = "--mib" ] && [ -n "${2:-}" ]; then mib="$2"; shift 2; fi
[ $# -eq 0 ] || { echo "usage: $0 [--mib N]" >&2; exit 2; }

for tool in /usr/bin/time openssl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (Debian: apt-get install time openssl python3)" >&2; exit 1; }
done

build="${VELARIX_BUILD:-build}"
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target velarix portal >/dev/null
build="$(cd "$build" && pwd)"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/velarix-upload-memory-XXXXXX")"
portal_pid=""
trap '[ -z "$portal_pid" ] || kill "$portal_pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" -keyout "$scratch/key.pem" -out "$scratch/cert.pem" \
  2>/dev/null
# One NF-e-like lot of about N MiB: one root, many small elements.
python3 - "$scratch/lote.xml" "$mib" <<'PY'
import sys
path, mib = sys.argv[1], int(sys.argv[2])
item = ('<nota numero="%d"><emit><CNPJ>11222333000181</CNPJ><xNome>Comercio de Teste Ltda'
        '</xNome></emit><total><vNF>10.90</vNF></total></nota>\n')
with open(path, 'w') as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<lote xmlns="http://www.portalfiscal.inf.br/nfe">')
    size, n = 0, 0
    while size < mib * 1024 * 1024:
        line = item % n
        f.write(line)
        size += len(line)
        n += 1
    f.write('</lote>\n')
PY
bytes="$(stat -c %s "$scratch/lote.xml")"

measure() {  # measure http|https
  local sandbox="$scratch/$1" tls=() url=""
  mkdir -p "$sandbox/bin" "$sandbox/notas" "$sandbox/recebidos"
  cp "$build/velarix" "$sandbox/bin/"
  ln "$scratch/lote.xml" "$sandbox/notas/lote.xml"
  [ "$1" = https ] && tls=(--tls "$scratch/cert.pem" "$scratch/key.pem")
  "$build/tools/portal" --port 0 --out "$sandbox/recebidos" "${tls[@]}" >"$sandbox/portal.txt" 2>&1 &
  portal_pid=$!
  for _ in $(seq 100); do
    url="$(sed -n 's|^portal: listening on \(https\?://127\.0\.0\.1:[0-9]*/\).*|\1|p' "$sandbox/portal.txt")"
    [ -n "$url" ] && break
    sleep 0.1
  done
  [ -n "$url" ] || { cat "$sandbox/portal.txt" >&2; echo "the portal did not start" >&2; exit 1; }
  printf '[DATA]\nnfenfce_upload_xml_1=%s\n[WEBSERVICE]\nUrl=%s\n' "$sandbox/notas" "$url" \
    >"$sandbox/bin/velarix.ini"
  (cd "$sandbox/bin" && SSL_CERT_FILE="$scratch/cert.pem" QT_QPA_PLATFORM=offscreen \
     exec /usr/bin/time -f %M -o "$sandbox/peak.txt" ./velarix) >/dev/null 2>&1 &
  local agent=$!
  local line=""
  for _ in $(seq 1200); do
    line="$(grep -h "lote.xml" "$sandbox"/bin/LOG/*.txt 2>/dev/null || true)"
    [ -n "$line" ] && break
    sleep 0.1
  done
  # SIGTERM ends the agent as "Sair" does; time(1) passes it on.
  pkill -TERM -P "$agent" || true
  wait "$agent" || true
  kill "$portal_pid" 2>/dev/null || true
  wait "$portal_pid" 2>/dev/null || true
  portal_pid=""
  case "$line" in
    *ENVIADO.*) ;;
    *) echo "$1: the document was not delivered: ${line:-no line in the log}" >&2; exit 1 ;;
  esac
  local kib
  kib="$(tail -n 1 "$sandbox/peak.txt")"
  awk -v what="$1" -v kib="$kib" -v bytes="$bytes" 'BEGIN {
    printf "%-5s peak resident memory %.0f MiB, %.2f x the document (%.0f MiB)\n",
           what, kib / 1024, kib * 1024 / bytes, bytes / 1048576 }'
}

measure http
measure https
