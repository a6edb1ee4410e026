// Built script size of the front end against the reference script of 425,642 bytes; the target
// for these screens is at most 450 KB. Run after `npm run build` in ui/:
//   node bench/ui/size.mjs
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { readFileSync } from 'node:fs';
import { DIST } from '../../ui/tests/screens/harness.mjs';

const REFERENCE = 425_642;
const TARGET = 450 * 1024;
const assets = join(DIST, 'assets');
const scripts = readdirSync(assets).filter((f) => f.endsWith('.js'));
const total = scripts.reduce((n, f) => n + statSync(join(assets, f)).size, 0);
const gz = scripts.reduce((n, f) => n + gzipSync(readFileSync(join(assets, f))).length, 0);
for (const f of readdirSync(assets)) console.log(`${f.padEnd(48)} ${statSync(join(assets, f)).size} bytes`);
console.log(`script total: ${total} bytes (gzip ${gz}); reference ${REFERENCE}; ratio ${(total / REFERENCE).toFixed(3)}; target <= ${TARGET}: ${total <= TARGET ? 'met' : 'MISSED'}`);
