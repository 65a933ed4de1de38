#!/usr/bin/env bash
# Signs a Windows executable with Authenticode (SHA-256) through osslsigncode.
#
#   VELKARO_SIGN_PKCS12=signing.p12 VELKARO_SIGN_PASSWORD=... \
#   [VELKARO_SIGN_TIMESTAMP_URL=http://timestamp.example.net] \
#   tools/sign-exe.sh IN.exe [OUT.exe]
#
# The PKCS#12 file holds the code-signing certificate, its key and its chain.
# Its password comes only from the environment and reaches osslsigncode through
# a pipe (-readpass), never as an argument, and is never printed. With
# VELKARO_SIGN_TIMESTAMP_URL the signature gets an RFC 3161 time stamp from that
# server, so it stays valid after the certificate expires. Without OUT the file
# is signed in place; the signed file replaces OUT only once signing succeeded.
set -euo pipefail

usage() {
  echo "usage: VELKARO_SIGN_PKCS12=FILE VELKARO_SIGN_PASSWORD=... [VELKARO_SIGN_TIMESTAMP_URL=URL] $0 IN.exe [OUT.exe]" >&2
  exit 2
}
[ $# -ge 1 ] && [ $# -le 2 ] || usage
in=$1
out=${2:-$1}
if [ -z "${VELKARO_SIGN_PKCS12:-}" ]; then
  echo "VELKARO_SIGN_PKCS12 is not set" >&2
  usage
fi
if [ -z "${VELKARO_SIGN_PASSWORD+set}" ]; then
  echo "VELKARO_SIGN_PASSWORD is not set" >&2
  usage
fi
[ -f "$VELKARO_SIGN_PKCS12" ] || { echo "no such file: $VELKARO_SIGN_PKCS12" >&2; exit 1; }
[ -f "$in" ] || { echo "no such file: $in" >&2; exit 1; }

args=(sign -pkcs12 "$VELKARO_SIGN_PKCS12" -h sha256 -n "Quellbox diagnostics collector")
if [ -n "${VELKARO_SIGN_TIMESTAMP_URL:-}" ]; then
  args+=(-ts "$VELKARO_SIGN_TIMESTAMP_URL")
fi

# Sign into a private folder beside OUT, then rename over it.
tmp=$(mktemp -d "$(dirname "$out")/.sign-exe.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# printf is a shell builtin, so the password shows in no process listing; the
# signer itself does not inherit it.
env -u VELKARO_SIGN_PASSWORD osslsigncode "${args[@]}" \
  -readpass <(printf '%s' "$VELKARO_SIGN_PASSWORD") \
  -in "$in" -out "$tmp/signed.exe" >"$tmp/log" 2>&1 || {
  cat "$tmp/log" >&2
  echo "signing $in failed" >&2
  exit 1
}
chmod --reference="$in" "$tmp/signed.exe"
mv -f "$tmp/signed.exe" "$out"
echo "signed $out ($(sha256sum "$out" | cut -d' ' -f1))"
