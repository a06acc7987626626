// The package's files that scripts/web-build makes rather than copies, written into DIST:
//   node web/dist_files.mjs DIST VERSION
//   - package.json: web/package.json with the version of the top-level CMakeLists.txt's project(), which
//     is the one place the version is kept;
//   - worklet.js: web/worklet.js with xmplayer.mjs inside it in place of its import, so that the processor
//     is a single file: bundlers copy a `new URL('./worklet.js', import.meta.url)` as an asset without
//     following what it imports, so an import would point at a file the bundle does not have.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [dist, version] = process.argv.slice(2);
if (!dist || !/^\d+\.\d+\.\d+$/.test(version ?? '')) {
  console.error('usage: node web/dist_files.mjs DIST x.y.z');
  process.exit(2);
}
const web = fileURLToPath(new URL('.', import.meta.url));
const read = (name) => readFileSync(join(web, name), 'utf8');

const manifest = JSON.parse(read('package.json'));
manifest.version = version;
writeFileSync(join(dist, 'package.json'), `${JSON.stringify(manifest, null, 2)}\n`);

// The library's module goes inside a function, so that its names cannot meet the processor's; the
// function returns what the processor imported.
const IMPORT = /^import \{([^}]+)\} from '\.\/xmplayer\.mjs';\n/m;
const worklet = read('worklet.js');
const imported = worklet.match(IMPORT);
if (!imported) throw new Error('web/worklet.js: no import of ./xmplayer.mjs to put the module in place of');
const names = imported[1].split(',').map((name) => name.trim()).filter(Boolean);
const library = read('xmplayer.mjs').replace(/^export (?=(async )?function |class |const )/gm, '');
const leftOver = library.match(/^(import|export)\b.*$/m);
if (leftOver) throw new Error(`web/xmplayer.mjs: cannot be put inside the worklet as it has "${leftOver[0]}"`);
const inlined = [
  `// xmplayer.mjs ${version}, put here by scripts/web-build in place of its import.`,
  `const { ${names.join(', ')} } = (() => {`,
  library.trimEnd(),
  `return { ${names.join(', ')} };`,
  '})();',
  '',
].join('\n');
writeFileSync(join(dist, 'worklet.js'), worklet.replace(IMPORT, () => inlined));
