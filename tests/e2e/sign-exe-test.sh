#!/usr/bin/env bash
# Tests tools/sign-exe.sh: signs a copy of the built executable with a
# throwaway CA and code-signing certificate made here, verifies the signature
# against that CA (and not against another), checks that the password stays
# off command lines and out of the output, and runs the signed copy under wine
# (tests/e2e/wine-smoke-test.sh: loopback targets, fake ping first). No time stamp
# server is contacted; the -ts option is checked with a stand-in osslsigncode.
#   tests/e2e/sign-exe-test.sh [BUILD]   (default build/windows)
set -euo pipefail
build=$(realpath "${1:-build/windows}")
here=$(cd "$(dirname "$0")" && pwd)
tools=$(cd "$here/../../tools" && pwd)
exe=$build/velkarodiag.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "sign-exe test: $*" >&2; exit 1; }

# Throwaway PKI: a CA, a code-signing certificate it issued, and an unrelated CA.
ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 \
    -subj "/CN=velkarodiag test $1" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
ca ca
ca other-ca
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
  -subj "/CN=velkarodiag test signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile signer.ext -out signer.pem 2>/dev/null
password="pw-$(openssl rand -hex 12)"
p12_password=$password openssl pkcs12 -export -inkey signer.key -in signer.pem \
  -certfile ca.pem -out signer.p12 -passout env:p12_password

export VELKARO_SIGN_PKCS12=$work/signer.p12
sha_before=$(sha256sum <"$exe")

# 1. Sign a copy, verify it against the CA that issued the certificate.
VELKARO_SIGN_PASSWORD=$password "$tools/sign-exe.sh" "$exe" signed.exe >sign.log 2>&1 ||
  { cat sign.log >&2; fail "signing failed"; }
cat sign.log
grep -qF -- "$password" sign.log && fail "the password was printed"
[ "$(sha256sum <"$exe")" = "$sha_before" ] || fail "the input file was changed"
osslsigncode verify -CAfile ca.pem -in signed.exe >verify.log 2>&1 ||
  { cat verify.log >&2; fail "signature does not verify against its CA"; }
grep -E "^(Signer's certificate|Signature verification)" verify.log | head -4 || true
grep -q "velkarodiag test signer" verify.log || fail "verify does not name the signer"

# Removing the signature gives back the built file: signing adds only the
# signature, so a signed file can be traced to its commit's build.
osslsigncode remove-signature -in signed.exe -out unsigned.exe >/dev/null
cmp -s unsigned.exe "$exe" || fail "the signed file differs from the build beyond its signature"

# 2. Checks that must fail: another CA, the unsigned file, a changed byte.
osslsigncode verify -CAfile other-ca.pem -in signed.exe >/dev/null 2>&1 &&
  fail "signature verifies against an unrelated CA"
osslsigncode verify -CAfile ca.pem -in "$exe" >/dev/null 2>&1 &&
  fail "the unsigned file verifies"
cp signed.exe tampered.exe
printf 'X' | dd of=tampered.exe bs=1 seek=4096 conv=notrunc status=none
osslsigncode verify -CAfile ca.pem -in tampered.exe >/dev/null 2>&1 &&
  fail "a changed file still verifies"

# 3. A wrong password fails, is not printed, and leaves no output file.
wrong="wrong-$(openssl rand -hex 12)"
VELKARO_SIGN_PASSWORD=$wrong "$tools/sign-exe.sh" "$exe" wrong.exe >wrong.log 2>&1 &&
  fail "signing with a wrong password succeeded"
grep -qF -- "$wrong" wrong.log && fail "the wrong password was printed"
[ ! -e wrong.exe ] || fail "a failed signing left an output file"
ls -A | grep -q '^\.sign-exe\.' && fail "a failed signing left its temporary folder"

# 4. What osslsigncode receives (a stand-in records it): the password through
#    -readpass only, never as an argument or in its environment; the time
#    stamp server with -ts.
mkdir fakebin
cat >fakebin/osslsigncode <<'FAKE'
#!/usr/bin/env bash
printf '%s\n' "$@" >"$FAKE_DIR/args"
env >"$FAKE_DIR/env"
while [ $# -gt 0 ]; do
  case "$1" in
    -readpass) cat "$2" >"$FAKE_DIR/pass"; shift ;;
    -in) in=$2; shift ;;
    -out) out=$2; shift ;;
  esac
  shift
done
cp "$in" "$out"
FAKE
chmod +x fakebin/osslsigncode
FAKE_DIR=$work PATH="$work/fakebin:$PATH" VELKARO_SIGN_PASSWORD=$password \
  VELKARO_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/tsa \
  "$tools/sign-exe.sh" "$exe" fake-signed.exe >/dev/null
[ "$(cat pass)" = "$password" ] || fail "osslsigncode did not get the password through -readpass"
grep -qF -- "$password" args && fail "the password was on osslsigncode's command line"
grep -qF -- "$password" env && fail "osslsigncode inherited the password"
grep -qx -- "-ts" args && grep -qx -- "http://127.0.0.1:9/tsa" args ||
  fail "the time stamp server was not passed with -ts"

# 5. The signed copy keeps its resources and runs.
"$tools/check-windows-exe.sh" signed.exe
"$here/wine-smoke-test.sh" "$build" "$work/signed.exe"
echo "signed copy verifies against its CA and runs under wine"
