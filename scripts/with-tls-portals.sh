#!/usr/bin/env bash
# Runs COMMAND (the Windows build's TLS tests, under Wine) with https servers on loopback, served
# by OpenSSL's s_server on the Linux side: Wine's SChannel cannot serve TLS, only be a client.
#
#   scripts/with-tls-portals.sh COMMAND [ARGUMENTS...]
#
# It makes a test CA with a fresh name, and serves four certificates for DNS:localhost, each on
# its own port: "accepting" and "refusing" (both issued by the test CA; only the first answers
# {"msg":"100"}, once the first request has arrived), "self-signed", and "unknown-ca" (issued by
# a CA nobody trusts). COMMAND gets
# VELARIX_TLS_PORTALS="ca=<CA file>;logs=<folder>;accepting=<port>;refusing=<port>;..." with
# Windows paths (Wine's Z: drive); each server writes what it receives to <folder>/<name>.log.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGUMENTS...]" >&2; exit 2; }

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
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >server.ext
issue() { # issue NAME CA: NAME.key, NAME.pem issued by CA for localhost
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
  -addext "subjectAltName=DNS:localhost" -addext "extendedKeyUsage=serverAuth" 2>/dev/null

answer='{"msg":"100"}'
printf 'HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n%s' "${#answer}" "$answer" >answer.http
mkdir logs
windows() { echo "Z:${1//\//\\}"; }
setting="ca=$(windows "$work/ca.pem");logs=$(windows "$work/logs")"
for name in accepting refusing self-signed unknown-ca; do
  # s_server sends what it reads from its input to the client of the moment, and stops at the
  # input's end: each reads a FIFO that this script holds open, and only "accepting" gets an
  # answer to send, to its first client, once that client's request is in the log (the client
  # takes an answer that comes before its request is complete for no answer). A request of the
  # tests is one TLS record, so once its first line is logged all of it is.
  mkfifo "$name.in"
  openssl s_server -accept 127.0.0.1:0 -cert "$name.pem" -key "$name.key" -tls1_2 -ign_eof \
    <"$name.in" >"logs/$name.log" 2>&1 &
  servers+=($!)
  exec {input}>"$name.in"
  if [ "$name" = accepting ]; then
    (
      until grep -q '^POST ' "logs/$name.log"; do sleep 0.05; done
      cat answer.http >&"$input"
    ) &
    servers+=($!)
  fi
  port=""
  for _ in $(seq 100); do
    port="$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9]*\)$/\1/p' "logs/$name.log")"
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "with-tls-portals: $name did not start"; cat "logs/$name.log"; exit 1; }
  setting="$setting;$name=$port"
done

# Not exec: the servers are ended once the command is done.
cd "$caller"
VELARIX_TLS_PORTALS="$setting" "$@"
