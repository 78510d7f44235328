#!/usr/bin/env bash
# Tries Velarix end to end without going near the production portal: builds the agent and the
# portal stand-in, starts the stand-in on a free loopback port, makes a sandbox (a copy of the
# program that keeps its own settings file, log and history) whose settings file points at the
# stand-in before the agent first starts, puts a few generated NF-e-like documents in its watched
# folders (one of them malformed, one a copy of another), starts the agent there and shows what
# the portal receives. Ctrl+C stops everything.
#
#   scripts/try.sh          runs until Ctrl+C: the window on the display, offscreen without one
#   scripts/try.sh --once   one run, then checks that the portal received every generated
#                           document once and not the malformed one, and stops (CI)
#   scripts/try.sh --keep   leaves the sandbox in place at the end
#
# VELARIX_BUILD=<folder> uses a folder that is configured already instead of build/.
set -euo pipefail
cd "$(dirname "$0")/.."

once=0
keep=0
for argument in "$@"; do
  case "$argument" in
    --once) once=1 ;;
    --keep) keep=1 ;;
    *) echo "usage: $0 [--once] [--keep]" >&2; exit 2 ;;
  esac
done

build="${VELARIX_BUILD:-build}"
cmake/agent-build.sh "$build" velarix portal >/dev/null

sandbox="$(mktemp -d "${TMPDIR:-/tmp}/velarix-trial-XXXXXX")"
portal_pid=""
agent_pid=""
show_pid=""
stop() {
  trap - EXIT INT TERM
  # SIGTERM ends the agent as "Sair" does: the run stops after its current file.
  if [ -n "$agent_pid" ] && kill -TERM "$agent_pid" 2>/dev/null; then
    for _ in $(seq 100); do kill -0 "$agent_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  for pid in "$show_pid" "$portal_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  wait 2>/dev/null || true
  if [ "$keep" -eq 1 ]; then
    echo "Sandbox kept: $sandbox"
  else
    rm -rf "$sandbox"
  fi
}
trap stop EXIT
trap 'exit 130' INT TERM

mkdir -p "$sandbox/bin" "$sandbox/recebidos" "$sandbox/notas/nfe/copias" "$sandbox/notas/nfce" \
  "$sandbox/notas/cte" "$sandbox/notas/compras"
cp "$build/velarix" "$sandbox/bin/velarix"

: >"$sandbox/portal.txt"
"$build/tools/portal" --port 0 --out "$sandbox/recebidos" >"$sandbox/portal.txt" 2>&1 &
portal_pid=$!
url=""
for _ in $(seq 100); do
  url="$(sed -n 's|^portal: listening on \(http://127\.0\.0\.1:[0-9]*/\).*|\1|p' "$sandbox/portal.txt")"
  [ -n "$url" ] && break
  kill -0 "$portal_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$url" ] || { cat "$sandbox/portal.txt" >&2; echo "try: the portal did not start" >&2; exit 1; }

# Written before the agent's first start: the base URL is read only at start, and what the
# production portal accepts is recorded as delivered and never sent anywhere again.
cat >"$sandbox/bin/velarix.ini" <<INI
[DATA]
nfenfce_upload_xml_1=$sandbox/notas/nfe
nfenfce_upload_xml_2=$sandbox/notas/nfce
cte_upload_xml=$sandbox/notas/cte
nfe_upload_xml_1=$sandbox/notas/compras

[WEBSERVICE]
Url=$url
INI

stamp="$(date +%Y%m%d%H%M%S)"
document() {  # document <file> <root> <namespace> <id> <number> <model>
  cat >"$1" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<$2 xmlns="$3" versao="4.00"><inf Id="$4"><ide><cUF>35</cUF><mod>$6</mod><serie>1</serie><nNF>$5</nNF><dhEmi>2026-12-01T10:00:00-03:00</dhEmi></ide><emit><CNPJ>11222333000181</CNPJ><xNome>Comercio de Teste Ltda</xNome></emit><total><vNF>$5.90</vNF></total></inf></$2>
XML
}
nfe=http://www.portalfiscal.inf.br/nfe
cte=http://www.portalfiscal.inf.br/cte
document "$sandbox/notas/nfe/NFe-1.xml" nfeProc "$nfe" "NFe35${stamp}1" 1 55
document "$sandbox/notas/nfe/NFe-2.xml" nfeProc "$nfe" "NFe35${stamp}2" 2 55
document "$sandbox/notas/nfe/NFe-3.xml" nfeProc "$nfe" "NFe35${stamp}3" 3 55
cp "$sandbox/notas/nfe/NFe-1.xml" "$sandbox/notas/nfe/copias/NFe-1-copia.xml"
document "$sandbox/notas/nfce/NFCe-1.xml" nfeProc "$nfe" "NFe35${stamp}4" 4 65
document "$sandbox/notas/cte/CTe-1.xml" cteProc "$cte" "CTe35${stamp}5" 5 57
# The last folder a run walks holds only the malformed file, so its line ends the run.
printf '<?xml version="1.0"?>\n<nfeProc xmlns="%s"><NFe><infNFe>\n' "$nfe" \
  >"$sandbox/notas/compras/NFe-malformada.xml"
generated=(nfe/NFe-1.xml nfe/NFe-2.xml nfe/NFe-3.xml nfce/NFCe-1.xml cte/CTe-1.xml)

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then export QT_QPA_PLATFORM=offscreen; fi
echo "Sandbox:  $sandbox"
echo "Portal:   $url (files it receives go to $sandbox/recebidos)"
echo "Settings: $sandbox/bin/velarix.ini"
echo "Log:      $sandbox/bin/LOG/"
echo "History:  $sandbox/bin/historico_transmissao.db"
# A portable copy: settings and log beside the program, the history in the current directory.
(cd "$sandbox/bin" && exec ./velarix) &
agent_pid=$!

log() { cat "$sandbox"/bin/LOG/*.txt 2>/dev/null || true; }
if [ "$once" -eq 0 ]; then
  echo "What the portal receives (Ctrl+C stops everything):"
  tail -n +2 -f "$sandbox/portal.txt" &
  show_pid=$!
  wait "$agent_pid" || true
  agent_pid=""
  exit 0
fi

for _ in $(seq 600); do
  log | grep "NFe-malformada.xml XML INVÁLIDO" >/dev/null && break
  kill -0 "$agent_pid" 2>/dev/null || break
  sleep 0.1
done
echo "What the portal received:"
tail -n +2 "$sandbox/portal.txt"

failed=0
if ! log | grep "NFe-malformada.xml XML INVÁLIDO" >/dev/null; then
  echo "try: the run did not end within 60 s" >&2
  failed=1
fi
received="$(find "$sandbox/recebidos" -type f -exec sha1sum {} + | cut -d' ' -f1 | sort)"
expected="$(cd "$sandbox/notas" && sha1sum "${generated[@]}" | cut -d' ' -f1 | sort)"
if [ "$received" != "$expected" ]; then
  echo "try: the portal did not receive each generated document exactly once" >&2
  failed=1
fi
uploads="$(grep -c ' bytes -> ' "$sandbox/portal.txt" || true)"
if [ "$uploads" -ne "${#generated[@]}" ]; then
  echo "try: $uploads uploads instead of ${#generated[@]}" >&2
  failed=1
fi
if [ -n "$(find "$sandbox/recebidos" -name NFe-malformada.xml)" ]; then
  echo "try: the malformed document reached the portal" >&2
  failed=1
fi
if [ "$failed" -ne 0 ]; then
  log >&2
  exit 1
fi
echo "try: the portal received the ${#generated[@]} documents once each, and not the malformed one"
