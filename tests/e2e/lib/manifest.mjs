// A client manifest server of our own, signed with the development key that
// the program trusts in its test builds.
import { createServer } from 'node:http';
import { sign, createPrivateKey } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const DEV_KEY = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures', 'client', 'dev-manifest-key.pem');

/** Serves /manifest.json and its signature; serve(manifest) replaces what it answers. */
export async function startManifestServer() {
  const key = createPrivateKey(readFileSync(DEV_KEY));
  let bytes = '{}';
  const server = createServer((req, res) => {
    if (req.url === '/manifest.json') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(bytes);
    } else if (req.url === '/manifest.json.sig') {
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end(sign(null, Buffer.from(bytes), key).toString('base64') + '\n');
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}/manifest.json`,
    serve(manifest) {
      bytes = JSON.stringify(manifest, null, 2);
    },
    stop: () => new Promise((r) => server.close(r)),
  };
}
