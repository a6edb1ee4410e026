// The page's command contract (src/core/commands.ts) against the core's own tables, read from
// the C++ source: the kinds of library::Cmd (library/host/cmd.h), each kind's fields as the host
// decodes them (app/codec/decode_*.cpp) and the shell's command names and cloud arguments
// (app/shell/router.cpp, cloud_inline_commands.cpp). A kind, field, sort or reader changed on one
// side only fails here.
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const repo = fileURLToPath(new URL('../../../', import.meta.url));
const read = (path: string) => readFileSync(repo + path, 'utf8');

interface Field {
  name: string;
  optional: boolean; // may be left out
  nullable: boolean; // takes null as "no value"
  type: string;
}

// What each of the host's field readers takes, as the page's type.
const READER_TYPES: Record<string, string> = {
  'json::read_string': 'string',
  'json::read_bool': 'boolean',
  'json::read_u8': 'number',
  'json::read_i8': 'number',
  'json::read_u32': 'number',
  'json::read_u64': 'number',
  'json::read_usize': 'number',
  'json::read_f32': 'number',
  'json::read_f64': 'number',
  'json::list_of(json::read_usize)': 'number[]',
  decode_engine_settings: 'EngineSettings',
  decode_role_rules: 'RoleRules',
  decode_language: 'Lang',
  decode_group_list: 'GroupCfg[]',
  decode_track_role: 'TrackRole',
  decode_song_map: 'SongMap',
  decode_auto_outcome: 'AutoOutcome',
  decode_meter: 'Meter',
  decode_arrangement: 'Arrangement',
  decode_input_device: 'InputDevice',
};

/** Splits the text of a call's arguments at its top-level commas.  */
function splitArgs(text: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (c === '(' || c === '<' || c === '{') ++depth;
    else if (c === ')' || c === '>' || c === '}') --depth;
    else if (c === ',' && depth === 0) {
      out.push(text.slice(start, i).trim());
      start = i + 1;
    }
  }
  out.push(text.slice(start).trim());
  return out;
}

/** The kinds of library::Cmd in variant order, each with its fields as the decoder reads them.  */
function coreTable(): Map<string, Field[]> {
  const header = read('library/host/cmd.h');
  const kindOf = new Map<string, string>();
  for (const m of header.matchAll(/struct (\w+) \{\s*static constexpr std::string_view kName = "(\w+)";/g)) kindOf.set(m[1], m[2]);
  const variant = /using Cmd = std::variant<([^>]*)>;/.exec(header)![1];
  const order = variant.split(',').map((s) => s.trim().replace(/^cmd::/, ''));
  expect(order.length).toBe(Number(/static_assert\(kCmdKindCount == (\d+)\)/.exec(header)![1]));

  const noFields = new Set([...read('app/codec/decode.cpp').matchAll(/decode_no_fields<(\w+)>/g)].map((m) => m[1]));
  const specs = new Map<string, Field[]>();
  for (const file of readdirSync(repo + 'app/codec').filter((f) => /^decode_.*\.cpp$/.test(f) && !f.endsWith('_test.cpp'))) {
    const text = read('app/codec/' + file);
    for (const m of text.matchAll(/RecordSpec<(\w+)> spec\{"struct variant Cmd::(\w+)", \{([\s\S]*?)\}\};/g)) {
      expect(m[2]).toBe(m[1]);
      const fields = [...m[3].matchAll(/\bfield\(([\s\S]*?)\),\n/g)].map((f) => {
        const [key, sort, , reader] = splitArgs(f[1]);
        const type = READER_TYPES[reader];
        expect(type, `the page's type for the reader ${reader}`).toBeDefined();
        return {
          name: JSON.parse(key) as string,
          optional: sort !== 'Sort::required',
          nullable: sort === 'Sort::optional' || sort === 'Sort::defaulted_optional',
          type,
        };
      });
      specs.set(m[1], fields);
    }
  }
  const table = new Map<string, Field[]>();
  for (const struct of order) {
    const kind = kindOf.get(struct);
    expect(kind, `kName of cmd::${struct}`).toBeDefined();
    expect(specs.has(struct) !== noFields.has(struct), `cmd::${struct} has fields or is read without`).toBe(true);
    table.set(kind!, specs.get(struct) ?? []);
  }
  return table;
}

const source = ts.createSourceFile('commands.ts', read('ui/src/core/commands.ts'), ts.ScriptTarget.ES2022, true);

/** A type node without its null and undefined members, and whether it had null.  */
function withoutNull(node: ts.TypeNode): { type: string; nullable: boolean } {
  if (!ts.isUnionTypeNode(node)) return { type: node.getText(), nullable: false };
  const isNull = (t: ts.TypeNode) => ts.isLiteralTypeNode(t) && t.literal.kind === ts.SyntaxKind.NullKeyword;
  const rest = node.types.filter((t) => !isNull(t) && t.kind !== ts.SyntaxKind.UndefinedKeyword);
  return { type: rest.map((t) => t.getText()).join(' | '), nullable: rest.length < node.types.length };
}

function fieldOf(p: ts.PropertySignature): Field {
  return { name: p.name.getText(), optional: p.questionToken !== undefined, ...withoutNull(p.type!) };
}

function members(node: ts.TypeNode): ts.PropertySignature[] {
  expect(ts.isTypeLiteralNode(node), node.getText()).toBe(true);
  return (node as ts.TypeLiteralNode).members.filter(ts.isPropertySignature);
}

function declared<T extends ts.TypeAliasDeclaration | ts.InterfaceDeclaration>(test: (n: ts.Node) => n is T, name: string): T {
  const found = source.statements.find((s): s is T => test(s) && s.name.text === name);
  expect(found, name).toBeDefined();
  return found!;
}

/** The kinds of the page's Cmd union in their written order, each with its fields.  */
function pageTable(): Map<string, Field[]> {
  const union = declared(ts.isTypeAliasDeclaration, 'Cmd').type;
  expect(ts.isUnionTypeNode(union)).toBe(true);
  const table = new Map<string, Field[]>();
  for (const member of (union as ts.UnionTypeNode).types) {
    const props = members(member);
    const tag = props.find((p) => p.name.getText() === 'cmd')!;
    const kind = ((tag.type as ts.LiteralTypeNode).literal as ts.StringLiteral).text;
    table.set(kind, props.filter((p) => p !== tag).map(fieldOf));
  }
  return table;
}

describe('the command contract', () => {
  it('has the host kinds in the host order, each with its fields, sorts and types', () => {
    const core = coreTable();
    expect(core.size).toBeGreaterThan(0);
    expect(Object.fromEntries(pageTable())).toEqual(Object.fromEntries(core));
    expect([...pageTable().keys()]).toEqual([...core.keys()]);
  });

  it('names only shell commands, and a cloud command takes the keys the shell reads', () => {
    const routed = new Set([...read('app/shell/router.cpp').matchAll(/\{\{"(\w+)", Runs::/g)].map((m) => m[1]));
    const cloudKeys = new Map<string, Field[]>();
    const kinds: Record<string, Omit<Field, 'name'>> = {
      text: { optional: false, nullable: false, type: 'string' },
      optional_text: { optional: true, nullable: true, type: 'string' },
      texts: { optional: false, nullable: false, type: 'string[]' },
    };
    for (const m of read('app/shell/cloud_inline_commands.cpp').matchAll(/\{"(cloud_\w+)", \{([^\n]*)\}/g)) {
      cloudKeys.set(m[1], [...m[2].matchAll(/\{"(\w+)", Kind::(\w+)\}/g)].map((k) => ({ name: k[1], ...kinds[k[2]] })));
    }
    expect(cloudKeys.size).toBeGreaterThan(0);

    const shell = declared(ts.isInterfaceDeclaration, 'ShellCommands');
    for (const command of shell.members.filter(ts.isPropertySignature)) {
      const name = command.name.getText();
      expect(routed.has(name), `${name} is routed by the shell`).toBe(true);
      if (!name.startsWith('cloud_')) continue;
      const args = members(command.type!).find((p) => p.name.getText() === 'args')!.type!;
      expect(ts.isTypeLiteralNode(args) ? members(args).map(fieldOf) : [], name).toEqual(cloudKeys.get(name) ?? []);
    }
  });
});
