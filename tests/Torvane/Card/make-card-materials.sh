#!/bin/sh
# Keys and certificates for the SoftHSM2 cards of the tests: a CA, the authentication and the
# signing user (both issued by the CA), a stranger whose key is on no card, and a user with a
# 1024-bit key ("short").
# The card's certificates are version 3 (with extensions).
# Writes <name>.key.der (PKCS#8), <name>.der and <name>.pem into the folder given.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
key() {
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:"${2:-2048}" -out "$1.key.pem" 2>/dev/null
  openssl pkey -in "$1.key.pem" -outform DER -out "$1.key.der"
}
key ca
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n' > user.ext
openssl req -new -x509 -key ca.key.pem -subj "/CN=Norvo Test CA" -days 3650 -out ca.pem
for name in auth sign stranger short; do
  if [ "$name" = short ]; then key "$name" 1024; else key "$name"; fi
  openssl req -new -key "$name.key.pem" -subj "/CN=Card $name user" -out "$name.csr"
  openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key.pem -set_serial "0x$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')" \
    -days 3650 -extfile user.ext -out "$name.pem" 2>/dev/null
  rm "$name.csr"
done
for name in ca auth sign stranger short; do
  openssl x509 -in "$name.pem" -outform DER -out "$name.der"
done
rm user.ext
touch stamp
