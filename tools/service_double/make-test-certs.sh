#!/usr/bin/env bash
# Throw-away TEST certificates for the service double: an authority and a server
# certificate for 127.0.0.1 and localhost, signed by it. Test material only: made
# in the build folder, never committed, never trusted elsewhere.
#   make-test-certs.sh DIR          keeps the certificates in DIR when they pass the
#                                   checks below, else makes new ones (run at every build)
#   make-test-certs.sh --check PEM  exit code 0 when the certificate's signature passes
#
# Wine's certificate-chain check (crypt32 through bcrypt) refuses a P-256 signature whose r or
# s is shorter than 32 bytes ("CNG_VerifySignature Failed to verify signature"), as if the
# integer were not padded back to the curve's size, and so also one of 31 bytes that DER writes
# in 32 for its high bit; Windows and OpenSSL accept both. About one
# signature in 128 draws such an integer, so each signature here is drawn again until both of
# its integers are 32 bytes long, and certificates made before that rule are made again.
set -euo pipefail

# The signature's r and s are each 32 bytes long, not counting DER's leading zero byte.
signature_fits() {
  local pem=$1 offset line count=0
  offset=$(openssl asn1parse -in "$pem" 2>/dev/null | tail -n 1 | grep 'BIT STRING' | cut -d: -f1) || return 1
  while read -r line; do
    case $line in
      *"prim: INTEGER"*:*)
        local value=${line##*:}
        [ ${#value} = 64 ] || return 1
        count=$((count + 1))
        ;;
    esac
  done < <(openssl asn1parse -in "$pem" -strparse "$offset" 2>/dev/null)
  [ "$count" = 2 ]
}

# Certificates worth keeping: all three files, a chain that OpenSSL accepts now and for the
# next 30 days, and signatures that Wine accepts too.
certificates_fit() {
  local dir=$1
  [ -s "$dir/ca.pem" ] && [ -s "$dir/server.pem" ] && [ -s "$dir/server-key.pem" ] || return 1
  openssl verify -CAfile "$dir/ca.pem" "$dir/server.pem" >/dev/null 2>&1 || return 1
  openssl x509 -in "$dir/server.pem" -noout -checkend 2592000 >/dev/null 2>&1 || return 1
  signature_fits "$dir/ca.pem" && signature_fits "$dir/server.pem"
}

if [ "${1:-}" = --check ]; then
  signature_fits "${2:?certificate}"
  exit
fi

out=${1:?folder}
certificates_fit "$out" && exit 0
echo "Making the service double's test certificates in $out"
mkdir -p "$out"
# Made beside the folder's files, so that each one is replaced in a single rename.
tmp=$(mktemp -d "$out/.making.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# A signature too short for Wine is drawn again; 50 short ones in a row do not happen
# (2^-350), so a longer run means openssl itself has gone wrong.
draw() {
  local pem=$1
  shift
  for _ in $(seq 50); do
    "$@"
    signature_fits "$pem" && return 0
  done
  echo "make-test-certs.sh: openssl gave 50 signatures in a row that Wine refuses" >&2
  return 1
}

draw "$tmp/ca.pem" openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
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
draw "$tmp/server.pem" openssl x509 -req -in "$tmp/server.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca-key.pem" \
  -CAcreateserial -days 3650 -extfile "$tmp/server.ext" -out "$tmp/server.pem" 2>/dev/null

# The authority's key is dropped: nothing else can ever be signed with it.
chmod 600 "$tmp/server-key.pem"
mv "$tmp/server-key.pem" "$tmp/server.pem" "$tmp/ca.pem" "$out/"
