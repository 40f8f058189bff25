#!/usr/bin/env bash
# Makes throw-away TEST certificates for the service double: an authority and a
# server certificate for 127.0.0.1 and localhost, signed by it. Test material
# only: made fresh in the build folder, never committed, never trusted elsewhere.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
  -subj "/O=QuenliVPN tests/CN=QuenliVPN service double TEST CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$tmp/ca-key.pem" -out "$tmp/ca.pem" 2>/dev/null

cat >"$tmp/server.ext" <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost
EXT
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -subj "/O=QuenliVPN tests/CN=127.0.0.1" -keyout "$tmp/server-key.pem" -out "$tmp/server.csr" 2>/dev/null
openssl x509 -req -in "$tmp/server.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca-key.pem" -CAcreateserial \
  -days 3650 -extfile "$tmp/server.ext" -out "$tmp/server.pem" 2>/dev/null

# The authority's key is dropped: nothing else can ever be signed with it.
chmod 600 "$tmp/server-key.pem"
mv "$tmp/server-key.pem" "$tmp/server.pem" "$tmp/ca.pem" .
