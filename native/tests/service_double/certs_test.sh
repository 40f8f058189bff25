#!/usr/bin/env bash
# The test certificates' maker: it refuses signatures whose r or s Wine cannot verify, replaces a
# folder's certificates made before that rule, keeps those that pass, and makes only such.
# certs/ holds certificates drawn until their signatures came out short (test material only;
# the authority's key was thrown away):
#   stale/                       an authority that passes, and a server certificate of it whose
#                                s is 31 bytes (DER length 31), with the server's key
#   server-short-r-high-bit.pem  r is 31 bytes with the high bit set (DER length 32, a leading 0)
#   ca-short-r.pem               a self-signed authority whose r is 31 bytes
set -euo pipefail
maker=$1
certs=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL $*"
  status=1
}

while read -r file expected; do
  code=0
  bash "$maker" --check "$certs/$file" || code=$?
  [ "$code" = "$expected" ] || fail "--check $file: exit code $code, expected $expected"
done <<'TABLE'
stale/ca.pem 0
stale/server.pem 1
server-short-r-high-bit.pem 1
ca-short-r.pem 1
TABLE

# A folder holding certificates from before the rule gets new ones, all three.
cp -r "$certs/stale" "$work/stale"
bash "$maker" "$work/stale" >/dev/null
for file in ca.pem server.pem server-key.pem; do
  ! cmp -s "$certs/stale/$file" "$work/stale/$file" || fail "stale/$file was kept"
done

# An unlucky draw is drawn again: here openssl's first server certificate is replaced by one
# whose s is 31 bytes, as about one in 128 comes out.
mkdir -p "$work/bin"
cat >"$work/bin/openssl" <<WRAPPER
#!/usr/bin/env bash
$(command -v openssl) "\$@" || exit
[ "\$1 \$2" = "x509 -req" ] || exit 0
echo drawn >>"$work/server-draws"
[ "\$(wc -l <"$work/server-draws")" = 1 ] || exit 0
while [ "\$1" != -out ]; do shift; done
cp "$certs/stale/server.pem" "\$2"
WRAPPER
chmod +x "$work/bin/openssl"
PATH=$work/bin:$PATH bash "$maker" "$work/unlucky" >/dev/null
[ "$(wc -l <"$work/server-draws")" = 2 ] || fail "the short signature was not drawn again"
bash "$maker" --check "$work/unlucky/server.pem" || fail "the second draw was not kept"

# Every set made passes, with a chain that OpenSSL accepts; a set that passes is kept as it is.
for round in 1 2 3 4; do
  dir=$work/made-$round
  bash "$maker" "$dir" >/dev/null
  for file in ca.pem server.pem; do
    bash "$maker" --check "$dir/$file" || fail "round $round: $file does not pass"
  done
  openssl verify -CAfile "$dir/ca.pem" "$dir/server.pem" >/dev/null || fail "round $round: no chain"
  [ "$(stat -c %a "$dir/server-key.pem")" = 600 ] || fail "round $round: the key is readable by others"
done
cp -r "$work/made-1" "$work/before"
bash "$maker" "$work/made-1" >/dev/null
diff -r "$work/before" "$work/made-1" >/dev/null || fail "a passing set was made again"
[ -z "$(find "$work" -name '.making.*')" ] || fail "the maker left its scratch folder behind"
exit $status
