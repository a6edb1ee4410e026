// No circle of imports among the page's modules: every module of src/ and gallery/, with its
// static imports, re-exports and `import()` calls, type-only ones included. A circle is named by
// its modules, so that the piece they share can move to a file of its own.
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';

const ui = fileURLToPath(new URL('../../', import.meta.url));

function modules(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return modules(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

/** The modules of the page that `file` imports.  */
function importsOf(file: string): string[] {
  const text = readFileSync(file, 'utf8');
  const specs = [
    ...[...text.matchAll(/^\s*(?:import|export)\b[^'"]*?\bfrom\s*'(\.[^']*)'/gm)].map((m) => m[1]),
    ...[...text.matchAll(/^\s*import\s*'(\.[^']*)'/gm)].map((m) => m[1]),
    ...[...text.matchAll(/\bimport\(\s*'(\.[^']*)'\s*\)/g)].map((m) => m[1]),
  ];
  return specs.flatMap((spec) => {
    const base = join(dirname(file), spec);
    const found = [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')].find(
      (p) => existsSync(p) && statSync(p).isFile(),
    );
    return found && /\.tsx?$/.test(found) ? [found] : [];
  });
}

/** The groups of modules that reach each other (Tarjan's strongly connected components) of more
    than one module, or of one that imports itself.  */
function circles(graph: Map<string, string[]>): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const out: string[][] = [];
  const visit = (v: string) => {
    index.set(v, index.size);
    low.set(v, index.get(v)!);
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v)!, index.get(w)!));
      }
    }
    if (low.get(v) !== index.get(v)) return;
    const group: string[] = [];
    let w: string;
    do {
      w = stack.pop()!;
      onStack.delete(w);
      group.push(w);
    } while (w !== v);
    if (group.length > 1 || (graph.get(v) ?? []).includes(v)) out.push(group.sort());
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return out;
}

it('the page has no circle of imports', () => {
  const files = [...modules(join(ui, 'src')), ...modules(join(ui, 'gallery'))];
  const graph = new Map(files.map((f) => [f, importsOf(f)]));
  expect(graph.get(join(ui, 'src/frame/AppFrame.tsx'))).toContain(join(ui, 'src/arrangement/ArrangementScreen.tsx'));
  expect(circles(graph).map((group) => group.map((f) => relative(ui, f)))).toEqual([]);
});
