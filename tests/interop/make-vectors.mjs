// Writes the known-answer files tests/vectors/{mlkem768,xwing,hpke-xwing}.json
// from the pinned independent implementations, so a C++-only run checks the
// same bytes. Inputs come from SHAKE128 of a fixed label: re-running gives the
// same files.  Run: node make-vectors.mjs
import { Chacha20Poly1305 } from '@hpke/chacha20poly1305';
import { CipherSuite, HkdfSha256 } from '@hpke/core';
import { XWing } from '@hpke/hybridkem-x-wing';
import { sha3_256, shake128 } from '@noble/hashes/sha3.js';
import { ml_kem768_x25519 as xwing } from '@noble/post-quantum/hybrid.js';
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, '..', 'vectors');
const lock = JSON.parse(readFileSync(join(here, 'package-lock.json'), 'utf8')).packages;
const version = (p) => `${p} ${lock[`node_modules/${p}`].version}`;
const hex = (b) => Buffer.from(b).toString('hex');
const u8 = (b) => new Uint8Array(b);

let counter = 0;
const det = (n) =>
  shake128(new TextEncoder().encode(`kovra ridez vectors ${counter++}`), { dkLen: n });

function write(name, source, note, cases) {
  const file = join(out, name);
  writeFileSync(file, JSON.stringify({ source, note, cases }, null, 1) + '\n');
  console.log(`${file}: ${cases.length} cases`);
}

// ML-KEM-768; long values are given by their SHA3-256 digest.
{
  const cases = [];
  for (let i = 0; i < 8; i++) {
    const d = det(32), z = det(32), m = det(32);
    const { publicKey, secretKey } = ml_kem768.keygen(new Uint8Array([...d, ...z]));
    const { cipherText, sharedSecret } = ml_kem768.encapsulate(publicKey, m);
    const bad = cipherText.slice();
    bad[i * 97] ^= 0x80;
    cases.push({
      d: hex(d), z: hex(z), m: hex(m),
      ek_sha3: hex(sha3_256(publicKey)), dk_sha3: hex(sha3_256(secretKey)),
      ct_sha3: hex(sha3_256(cipherText)), ss: hex(sharedSecret),
      // decapsulating the ciphertext with byte flip_at xored with 0x80
      flip_at: i * 97, rejected_ss: hex(ml_kem768.decapsulate(bad, secretKey)),
    });
  }
  write('mlkem768.json', `generated with ${version('@noble/post-quantum')}`,
    'KeyGen_internal(d, z), Encaps_internal(ek, m), Decaps of a tampered ciphertext', cases);
}

// X-Wing.
{
  const cases = [];
  for (let i = 0; i < 8; i++) {
    const seed = det(32), eseed = det(64);
    const { publicKey } = xwing.keygen(seed);
    const { cipherText, sharedSecret } = xwing.encapsulate(publicKey, eseed);
    cases.push({
      seed: hex(seed), eseed: hex(eseed), pk_sha3: hex(sha3_256(publicKey)),
      ct_sha3: hex(sha3_256(cipherText)), ss: hex(sharedSecret),
    });
  }
  write('xwing.json', `generated with ${version('@noble/post-quantum')} (ml_kem768_x25519)`,
    'X-Wing GenerateKeyPairDerand(seed) and EncapsulateDerand(pk, eseed)', cases);
}

// HPKE, X-Wing + HKDF-SHA256 + ChaCha20-Poly1305, base and PSK mode.
{
  const suite = new CipherSuite({ kem: new XWing(), kdf: new HkdfSha256(), aead: new Chacha20Poly1305() });
  const cases = [];
  for (let i = 0; i < 6; i++) {
    const ikm = det(32), ekm = det(64), info = det(i * 7), aad = det(i * 5), pt = det(i * 23);
    const psk = i % 2 ? { key: det(32), id: det(i + 1) } : undefined;
    const kp = await suite.kem.deriveKeyPair(ikm);
    const pk = u8(await suite.kem.serializePublicKey(kp.publicKey));
    const { enc, ct } = await suite.seal({ recipientPublicKey: kp.publicKey, info, ekm, psk }, pt, aad);
    cases.push({
      ikm: hex(ikm), pk_sha3: hex(sha3_256(pk)), ikm_e: hex(ekm), info: hex(info), aad: hex(aad),
      pt: hex(pt), ...(psk ? { psk: hex(psk.key), psk_id: hex(psk.id) } : {}),
      enc_sha3: hex(sha3_256(u8(enc))), ct: hex(u8(ct)),
    });
  }
  write('hpke-xwing.json',
    `generated with ${version('@hpke/core')}, ${version('@hpke/hybridkem-x-wing')}, ${version('@hpke/chacha20poly1305')}`,
    'DeriveKeyPair(ikm), single-shot seal with the encapsulation randomness ikm_e; PSK mode when psk is given',
    cases);
}
