#!/usr/bin/env bash
# Runs COMMAND (the Windows build's TLS tests, under Wine) with https servers on loopback: the
# portal stand-in of the Linux build, tools/portal, serving https on the Linux side, since Wine's
# SChannel cannot serve TLS, only be a client.
#
#   src/testing/with-tls-portals.sh COMMAND [ARGUMENTS...]
#
# The Windows build's CTest entries "WindowsTlsTrust" and "WindowsTlsProxy" run it. The stand-in
# comes from VELARIX_BUILD (default build/; a relative folder is taken from the source folder),
# configured and built there first when it is not yet, as scripts/try-windows.sh does. The
# certificates come from the openssl command: a test CA with a fresh name, and four servers, each
# on its own port, at TLS 1.2 at most as SChannel's client speaks: "accepting" and "refusing"
# (both issued by the test CA for DNS:localhost and DNS:portal.test, the name a proxy of the tests
# finds them by), "self-signed", and "unknown-ca" (issued by a CA nobody trusts), for the same
# names. Only "accepting" accepts an upload ({"msg":"100"}), once it has arrived; the others
# refuse any that reaches them ({"msg":"200"}). COMMAND gets
# VELARIX_TLS_PORTALS="ca=<CA file>;logs=<folder>;accepting=<port>;refusing=<port>;..." with
# Windows paths (Wine's Z: drive); each server's output, a line for every request it received,
# goes to <folder>/<name>.log.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGUMENTS...]" >&2; exit 2; }

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VELARIX_BUILD:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
"$root/cmake/agent-build.sh" "$build" portal >/dev/null
portal="$build/tools/portal"

work="$(mktemp -d)"
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

caller="$PWD"
cd "$work"
make_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
make_ca() { # make_ca NAME: NAME.key, NAME.pem
  make_key "$1.key"
  openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 2 -subj "/CN=Velarix test CA $1 $$-$RANDOM" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
printf 'subjectAltName=DNS:localhost,DNS:portal.test\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >server.ext
issue() { # issue NAME CA: NAME.key, NAME.pem issued by CA for localhost and portal.test
  make_key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=localhost" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -out "$1.pem" \
    -days 2 -extfile server.ext 2>/dev/null
}
make_ca ca
make_ca other-ca
issue accepting ca
issue refusing ca
issue unknown-ca other-ca
make_key self-signed.key
openssl req -x509 -new -key self-signed.key -out self-signed.pem -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,DNS:portal.test" -addext "extendedKeyUsage=serverAuth" 2>/dev/null

mkdir logs received
windows() { echo "Z:${1//\//\\}"; }
setting="ca=$(windows "$work/ca.pem");logs=$(windows "$work/logs")"
for name in accepting refusing self-signed unknown-ca; do
  refuse=()
  [ "$name" = accepting ] || refuse=(--refuse)
  # Made before the server starts: the background command opens it only once it runs, which a
  # loaded machine may put after the first look below (and sed failing on a missing file would
  # end this script under set -e).
  : >"logs/$name.log"
  "$portal" --port 0 --tls "$name.pem" "$name.key" --tls12 --out "received/$name" "${refuse[@]}" \
    >>"logs/$name.log" 2>&1 &
  servers+=($!)
  port=""
  for _ in $(seq 100); do
    port="$(sed -n 's|^portal: listening on https://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "logs/$name.log")"
    [ -n "$port" ] && break
    kill -0 "${servers[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "with-tls-portals: $name did not start"; cat "logs/$name.log"; exit 1; }
  setting="$setting;$name=$port"
done

# Not exec: the servers are ended once the command is done.
cd "$caller"
VELARIX_TLS_PORTALS="$setting" "$@"
