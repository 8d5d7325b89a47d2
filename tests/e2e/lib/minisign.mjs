// Signs update packages with the development key of tests/fixtures/update,
// in minisign's format, as a release is signed: the manifest's "signature"
// is the base64 of the signature file.
import { createHash, createPrivateKey, sign } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '../../fixtures/update');

/** The manifest's "signature" of `bytes` (a Buffer). */
export function signForManifest(bytes) {
  const key = createPrivateKey(readFileSync(join(fixtures, 'dev-update-key.pem')));
  // 16 hex digits in the signature's byte order.
  const id = Buffer.from(readFileSync(join(fixtures, 'dev-update-key.id'), 'utf8').trim().slice(0, 16), 'hex');
  const sig = sign(null, createHash('blake2b512').update(bytes).digest(), key);
  const trusted = 'timestamp:1735689600\tfile:corvane-servers';
  const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), key);
  const file =
    'untrusted comment: signature from minisign secret key\n' +
    `${Buffer.concat([Buffer.from('ED'), id, sig]).toString('base64')}\n` +
    `trusted comment: ${trusted}\n${global.toString('base64')}\n`;
  return Buffer.from(file).toString('base64');
}
