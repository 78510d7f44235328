#!/usr/bin/env bash
# The Windows program answering on the command line under Wine, its output redirected to files:
# the answers reach them, in UTF-8 with CR LF, with the exit statuses the guide gives.
#
#   src/testing/win32/command-line.sh EMULATOR... PROGRAM
#
# EMULATOR is how ctest runs a Windows program (cmake/wine-run.sh --prefix DIR).
set -euo pipefail
program="${*: -1}"
emulator=("${@:1:$#-1}")
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "command-line: $*" >&2
  for f in "$scratch"/*.out "$scratch"/*.err; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}

# A portable copy: its settings beside it, watching one folder; run from that folder, where its
# history is kept.
mkdir -p "$scratch/bin" "$scratch/xml" "$scratch/fora"
cp "$program" "$scratch/bin/velarix.exe"
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# The portal's address a closed port of this computer, so that the check fails at once.
printf '[DATA]\r\nnfenfce_upload_xml_1=%s\r\n[WEBSERVICE]\r\nUrl=http://127.0.0.1:1/\r\nProxy=nenhum\r\n' \
  "$(winpath "$scratch/xml")" >"$scratch/bin/velarix.ini"
printf '<NFe><infNFe Id="NFe1"/></NFe>' >"$scratch/xml/nota.xml"
printf '<NFe><infNFe Id="NFe1"/></NFe>' >"$scratch/fora/nota.xml"

ask() {  # name, expected status, arguments...
  local name="$1" want="$2" status=0
  shift 2
  (cd "$scratch/bin" && "${emulator[@]}" "$scratch/bin/velarix.exe" "$@" \
    >"$scratch/$name.out" 2>"$scratch/$name.err") || status=$?
  [ "$status" -eq "$want" ] || fail "$name: status $status, expected $want"
}

ask situacao 0 --situacao
head -n 1 "$scratch/situacao.out" | grep -qxF $'Velarix \xe2\x80\x94 situa\xc3\xa7\xc3\xa3o dos documentos\r' ||
  fail "situacao: not the status in UTF-8 with CR LF"
grep -qF $'\xc3\x9altimo envio: nenhuma\r' "$scratch/situacao.out" || fail "situacao: no summary"

ask json 0 --situacao --json
grep -qF '{"resumo":{"ultimo_envio":null,' "$scratch/json.out" || fail "json: not the status"

ask waiting 1 --enviado "$(winpath "$scratch/xml/nota.xml")"
grep -qF $'N\xc3\xa3o enviado: ' "$scratch/waiting.out" || fail "waiting: not the answer"

ask outside 2 --enviado "$(winpath "$scratch/fora/nota.xml")"
grep -qF 'nenhuma pasta observada' "$scratch/outside.err" || fail "outside: not the error"

ask portal 1 --testar-portal
grep -qF $'FALHA  conex\xc3\xa3o com 127.0.0.1, porta 1: ' "$scratch/portal.out" ||
  fail "portal: not the check's failing step"

ask usage 2 --json
grep -qF 'Uso: velarix --situacao' "$scratch/usage.err" || fail "usage: not the usage"

# Nothing of the agent's: no log, no history, no journal, no lock.
[ ! -e "$scratch/bin/LOG" ] || fail "a log was written"
[ ! -e "$scratch/bin/historico_transmissao.db" ] || fail "a history was made"
[ ! -e "$scratch/bin/situacao_documentos.db" ] || fail "a journal was made"
echo "command-line: every answer reached its file"
