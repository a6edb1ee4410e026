// Pure rules of the output settings: the page's default settings, grouping of listed outputs,
// backend choice, matching, the pending-change test, routes and channel labels.
import type { Backend, DevicesData, EngineMode, EngineSettings, InterfaceProfile, Route, RouteSource } from '../core/types';

export type { EngineMode, Route, RouteSource };
export type Settings = EngineSettings;
export type Profile = InterfaceProfile;

export const newProfile = (backend: Backend): Profile => ({ name: '', backend, buffer_ms: 30, offset_ms: 0 });

export function defaultSettings(): Settings {
  return {
    version: 1,
    mode: 'TwoInterfaces',
    master: newProfile('Asio'),
    slave: newProfile('WasapiExclusive'),
    routing: { routes: [] },
    vs_fold: 'Sum',
    sample_rate: 44100,
    preroll_ms: 300,
    fade_ms: 20,
    force_full_volume: true,
  };
}

/** Stored settings read defensively: missing parts take the page's defaults.  */
export function readSettings(stored: unknown): Settings | null {
  if (!stored || typeof stored !== 'object') return null;
  const d = defaultSettings();
  const s = JSON.parse(JSON.stringify(stored)) as Partial<Settings>;
  return {
    ...d,
    ...s,
    master: { ...d.master, ...(s.master ?? {}) },
    slave: s.slave ? { ...newProfile('WasapiExclusive'), ...s.slave } : null,
    routing: { ...(s.routing ?? {}), routes: Array.isArray(s.routing?.routes) ? s.routing!.routes : [] },
  } as Settings;
}

export const BACKENDS: Backend[] = ['Asio', 'WasapiExclusive', 'WasapiShared'];

export interface Output {
  name: string;
  backends: Backend[];
}

/** Groups listed entries by name, in order of first appearance; backends in `order` when
    given, else as they appear.  */
export function groupOutputs(devices: DevicesData['devices'], order: Backend[] | null = BACKENDS): Output[] {
  const out: Output[] = [];
  for (const d of devices ?? []) {
    let o = out.find((x) => x.name === d.name);
    if (!o) out.push((o = { name: d.name, backends: [] }));
    if (!o.backends.includes(d.backend)) o.backends.push(d.backend);
  }
  if (order) for (const o of out) o.backends.sort((a, b) => order.indexOf(a) - order.indexOf(b));
  return out;
}

/** The backend a device gets as the main (first) or second profile.  */
export function pickBackend(backends: Backend[], second: boolean): Backend {
  const order: Backend[] = second ? ['WasapiExclusive', 'Asio', 'WasapiShared'] : ['Asio', 'WasapiShared', 'WasapiExclusive'];
  return order.find((b) => backends.includes(b)) ?? backends[0] ?? (second ? 'WasapiExclusive' : 'Asio');
}

export function matches(o: Output, p: Profile | null): boolean {
  const n = p?.name?.trim() ?? '';
  return !!p && n !== '' && o.name.toLowerCase().includes(n.toLowerCase()) && o.backends.includes(p.backend);
}

export const DEFAULT_ROUTES: Route[] = [
  { source: 'Click', device: 0, channel: 0, gain_db: 0 },
  { source: 'Guide', device: 0, channel: 1, gain_db: 0 },
  { source: 'VsL', device: 0, channel: 2, gain_db: 0 },
  { source: 'VsR', device: 0, channel: 3, gain_db: 0 },
];

/** The edit after a press on a mode card.  */
export function chooseMode(edit: Settings, stored: Settings | null, mode: EngineMode): Settings {
  if (edit.mode === mode) return edit;
  const next: Settings = { ...edit, mode };
  if (mode === 'Multichannel') {
    const routes = stored?.mode === 'Multichannel' ? stored.routing.routes : DEFAULT_ROUTES;
    next.routing = { ...edit.routing, routes: routes.map((r) => ({ ...r })) };
  }
  next.slave = mode === 'TwoInterfaces' ? edit.slave ?? newProfile('WasapiExclusive') : null;
  return next;
}

const routeSet = (s: Settings) =>
  (s.routing?.routes ?? [])
    .map((r) => `${r.source}@${r.channel}`)
    .sort()
    .join(',');

/** Whether applying would change something the host compares.  */
export function isPending(edit: Settings, stored: Settings | null): boolean {
  if (!stored) return true;
  const p = (x: Profile | null) => (x ? [x.name, x.backend, x.buffer_ms] : null);
  const a = [edit.mode, edit.vs_fold, p(edit.master), p(edit.slave), edit.force_full_volume !== false];
  const b = [stored.mode, stored.vs_fold, p(stored.master), p(stored.slave), stored.force_full_volume !== false];
  if (JSON.stringify(a) !== JSON.stringify(b)) return true;
  return edit.mode === 'Multichannel' && routeSet(edit) !== routeSet(stored);
}

/** Why "Aplicar" is off, or null when it may run.  */
export function applyBlock(edit: Settings, stopped: boolean): string | null {
  if (!stopped) return 'Pare a música antes: as interfaces são fechadas e abertas de novo';
  if (!edit.master.name.trim() || (edit.mode === 'TwoInterfaces' && !edit.slave?.name.trim())) return 'Escolha a saída na lista';
  if (edit.mode === 'Multichannel' && edit.routing.routes.length === 0) return 'Marque pelo menos uma saída';
  return null;
}

/** A press on a matrix cell: removes the route, or adds it at 0 dB.  */
export function toggleRoute(routes: Route[], source: RouteSource, channel: number): Route[] {
  const hit = routes.some((r) => r.device === 0 && r.source === source && r.channel === channel);
  if (hit) return routes.filter((r) => !(r.device === 0 && r.source === source && r.channel === channel));
  return [...routes, { source, device: 0, channel, gain_db: 0 }];
}

export function matrixColumns(routes: Route[], available: number | null): number {
  const used = routes.reduce((m, r) => Math.max(m, r.channel + 1), 0);
  return Math.max(available ?? 8, used, 4);
}

const TONE_NAMES: Record<RouteSource, string> = { Click: 'clique', Guide: 'guia', VsL: 'VS L', VsR: 'VS R', VsMono: 'VS mono' };

/** The label of the test-tone button of device `d`, channel `c`, by the stored settings.  */
export function toneLabel(stored: Settings | null, d: number, c: number): string {
  const k = c + 1;
  const plain = `saída ${k}`;
  if (!stored) return plain;
  switch (stored.mode) {
    case 'SingleInterface':
      if (d !== 0) return plain;
      return c === 0 ? 'L · clique + guia' : c === 1 ? 'R · VS' : `saída ${k} (nada)`;
    case 'Multichannel': {
      if (d !== 0) return plain;
      const names = stored.routing.routes.filter((r) => r.device === 0 && r.channel === c).map((r) => TONE_NAMES[r.source] ?? String(r.source));
      return `saída ${k} · ${names.length ? names.join(' + ') : 'nada'}`;
    }
    case 'Monitor':
      if (d !== 0) return plain;
      return c === 0 ? 'L · tudo' : c === 1 ? 'R · tudo' : plain;
    case 'TwoInterfaces':
      if (d === 0) return c === 0 ? 'saída 1 · clique' : c === 1 ? 'saída 2 · guia' : `saída ${k} (nada)`;
      if (d === 1) return c === 0 ? 'saída 1 · VS L' : c === 1 ? 'saída 2 · VS R' : `saída ${k} (nada)`;
      return plain;
    default:
      return plain;
  }
}

/** Lines of a word-list text area: trimmed, blank lines dropped.  */
export function ruleLines(text: string): string[] {
  return text
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean);
}

// ---- Wizard ----------------------------------------------------------------------------------

/** The backend the wizard gives a device; `asioTaken` when the main device already got ASIO.  */
export function wizardBackend(outputs: Output[], name: string, asioTaken: boolean): Backend {
  const o = outputs.find((x) => x.name === name);
  if (!o) return 'WasapiExclusive';
  if (!asioTaken && o.backends.includes('Asio')) return 'Asio';
  if (o.backends.includes('WasapiExclusive')) return 'WasapiExclusive';
  const first = o.backends.find((b) => !(asioTaken && b === 'Asio'));
  return first ?? 'WasapiShared';
}

/** The wizard's device choices after a scan.  */
export function wizardChoices(outputs: Output[], prevMain: string, prevSecond: string): { main: string; second: string } {
  const has = (frag: string) => (frag.trim() ? outputs.find((o) => o.name.toLowerCase().includes(frag.trim().toLowerCase())) : undefined);
  const main = (has(prevMain) ?? outputs.find((o) => o.backends.includes('Asio')) ?? outputs[0])?.name ?? '';
  const second = (has(prevSecond) ?? outputs.find((o) => o.name !== main))?.name ?? '';
  return { main, second };
}
