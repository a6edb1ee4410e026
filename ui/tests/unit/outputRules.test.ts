import { describe, expect, it } from 'vitest';
import {
  DEFAULT_ROUTES, applyBlock, chooseMode, defaultSettings, groupOutputs, isPending, matches, matrixColumns, newProfile, pickBackend, readSettings,
  ruleLines, toggleRoute, toneLabel, wizardBackend, wizardChoices, type Settings,
} from '../../src/setup/outputRules';
import type { Backend } from '../../src/core/types';

const stored = (over: Partial<Settings> = {}): Settings => ({
  ...defaultSettings(),
  mode: 'SingleInterface',
  master: { ...newProfile('Asio'), name: 'Placa' },
  slave: null,
  ...over,
});

describe('listed outputs', () => {
  const devices = [
    { name: 'B', id: '1', backend: 'WasapiShared' as Backend },
    { name: 'A', id: '2', backend: 'WasapiShared' as Backend },
    { name: 'B', id: '3', backend: 'Asio' as Backend },
    { name: 'B', id: '4', backend: 'Asio' as Backend },
  ];
  it('groups by name in order of first appearance, backends in the setup order or as listed', () => {
    expect(groupOutputs(devices)).toEqual([{ name: 'B', backends: ['Asio', 'WasapiShared'] }, { name: 'A', backends: ['WasapiShared'] }]);
    expect(groupOutputs(devices, null)[0].backends).toEqual(['WasapiShared', 'Asio']);
  });
  it.each([
    [['Asio', 'WasapiExclusive'], false, 'Asio'],
    [['Asio', 'WasapiExclusive'], true, 'WasapiExclusive'],
    [['WasapiShared', 'WasapiExclusive'], false, 'WasapiShared'],
    [['Asio'], true, 'Asio'],
    [[], false, 'Asio'],
  ])('%j as second %s gives %s', (b, second, want) => expect(pickBackend(b as Backend[], second as boolean)).toBe(want));
  it('a profile matches an output by a fragment in any case and the same backend', () => {
    const o = { name: 'Focusrite USB ASIO', backends: ['Asio'] as Backend[] };
    expect(matches(o, { ...newProfile('Asio'), name: ' usb ' })).toBe(true);
    expect(matches(o, { ...newProfile('WasapiShared'), name: 'usb' })).toBe(false);
    expect(matches(o, { ...newProfile('Asio'), name: '  ' })).toBe(false);
  });
});

describe('mode choice and pending change', () => {
  it('Multichannel takes the stored routes only when stored as Multichannel', () => {
    const mine = [{ source: 'VsMono' as const, device: 0, channel: 5, gain_db: 0 }];
    const s = stored({ mode: 'Multichannel', routing: { routes: mine } });
    expect(chooseMode({ ...s, mode: 'Monitor' }, s, 'Multichannel').routing.routes).toEqual(mine);
    expect(chooseMode(stored(), stored(), 'Multichannel').routing.routes).toEqual(DEFAULT_ROUTES);
  });
  it('TwoInterfaces keeps or creates the second profile; other modes drop it', () => {
    const two = chooseMode(stored(), null, 'TwoInterfaces');
    expect(two.slave).toEqual(newProfile('WasapiExclusive'));
    expect(chooseMode(two, null, 'Monitor').slave).toBeNull();
  });
  it('compares what the host compares', () => {
    const s = stored();
    expect(isPending(s, null)).toBe(true);
    expect(isPending({ ...s, master: { ...s.master, offset_ms: 12 } }, s)).toBe(false);
    expect(isPending({ ...s, master: { ...s.master, buffer_ms: 40 } }, s)).toBe(true);
    expect(isPending({ ...s, force_full_volume: undefined }, s)).toBe(false);
    expect(isPending({ ...s, force_full_volume: false }, s)).toBe(true);
    expect(isPending({ ...s, routing: { routes: DEFAULT_ROUTES } }, s)).toBe(false);
    const m = stored({ mode: 'Multichannel', routing: { routes: DEFAULT_ROUTES } });
    expect(isPending({ ...m, routing: { routes: [...DEFAULT_ROUTES].reverse().map((r) => ({ ...r, gain_db: -3, device: 1 })) } }, m)).toBe(false);
    expect(isPending({ ...m, routing: { routes: DEFAULT_ROUTES.slice(1) } }, m)).toBe(true);
  });
  it.each([
    ['stopped and complete', stored(), true, null],
    ['playing', stored(), false, 'Pare a música antes: as interfaces são fechadas e abertas de novo'],
    ['no main name', defaultSettings(), true, 'Escolha a saída na lista'],
    ['two without second', { ...defaultSettings(), master: { ...newProfile('Asio'), name: 'X' } }, true, 'Escolha a saída na lista'],
    ['multichannel without routes', stored({ mode: 'Multichannel' }), true, 'Marque pelo menos uma saída'],
  ])('apply block: %s', (_n, edit, stopped, want) => expect(applyBlock(edit as Settings, stopped as boolean)).toBe(want));
});

describe('routing matrix', () => {
  it('a cell adds or removes only its device-0 route', () => {
    const other = { source: 'Click' as const, device: 1, channel: 0, gain_db: 0 };
    const off = toggleRoute([...DEFAULT_ROUTES, other], 'Click', 0);
    expect(off).toEqual([...DEFAULT_ROUTES.slice(1), other]);
    expect(toggleRoute(off, 'Click', 0).at(-1)).toEqual({ source: 'Click', device: 0, channel: 0, gain_db: 0 });
  });
  it.each([
    [[], null, 8],
    [[], 2, 4],
    [[{ source: 'Click', device: 0, channel: 9, gain_db: 0 }], 6, 10],
    [[], 12, 12],
  ])('columns for %j with %s available: %s', (routes, avail, want) => expect(matrixColumns(routes as Settings['routing']['routes'], avail)).toBe(want));
});

describe('test tone labels', () => {
  const multi = stored({ mode: 'Multichannel', routing: { routes: [...DEFAULT_ROUTES, { source: 'VsMono', device: 0, channel: 0, gain_db: 0 }] } });
  it.each([
    [null, 0, 0, 'saída 1'],
    [stored(), 0, 1, 'R · VS'],
    [stored(), 0, 2, 'saída 3 (nada)'],
    [stored(), 1, 0, 'saída 1'],
    [multi, 0, 0, 'saída 1 · clique + VS mono'],
    [multi, 0, 5, 'saída 6 · nada'],
    [stored({ mode: 'Monitor' }), 0, 0, 'L · tudo'],
    [stored({ mode: 'TwoInterfaces' }), 1, 1, 'saída 2 · VS R'],
    [stored({ mode: 'TwoInterfaces' }), 1, 2, 'saída 3 (nada)'],
  ])('%#', (s, d, c, want) => expect(toneLabel(s as Settings | null, d, c)).toBe(want));
});

describe('stored settings and word lists', () => {
  it('settings with missing parts are read with defaults', () => {
    const s = readSettings({ mode: 'Monitor', master: { name: 'X' } })!;
    expect(s.master).toEqual({ name: 'X', backend: 'Asio', buffer_ms: 30, offset_ms: 0 });
    expect(s.routing.routes).toEqual([]);
    expect(readSettings(null)).toBeNull();
  });
  it('word lists are trimmed and blank lines dropped', () => expect(ruleLines('  click \n\n  \nmetro\n')).toEqual(['click', 'metro']));
});

describe('wizard', () => {
  const outs = [
    { name: 'Interna', backends: ['WasapiShared', 'WasapiExclusive'] as Backend[] },
    { name: 'Placa USB', backends: ['WasapiExclusive', 'Asio'] as Backend[] },
    { name: 'Outra ASIO', backends: ['Asio', 'WasapiShared'] as Backend[] },
  ];
  it('a main device with ASIO gets it; the second then takes a WASAPI backend', () => {
    expect(wizardBackend(outs, 'Placa USB', false)).toBe('Asio');
    expect(wizardBackend(outs, 'Outra ASIO', true)).toBe('WasapiShared');
    expect(wizardBackend(outs, 'Outra ASIO', false)).toBe('Asio');
    expect(wizardBackend(outs, 'Interna', false)).toBe('WasapiExclusive');
    expect(wizardBackend(outs, 'Sumiu', false)).toBe('WasapiExclusive');
  });
  it('choices follow stored fragments, else the first ASIO output and another one', () => {
    expect(wizardChoices(outs, 'usb', '')).toEqual({ main: 'Placa USB', second: 'Interna' });
    expect(wizardChoices(outs, '', '')).toEqual({ main: 'Placa USB', second: 'Interna' });
    expect(wizardChoices(outs, 'nada', 'outra')).toEqual({ main: 'Placa USB', second: 'Outra ASIO' });
    expect(wizardChoices([], 'x', 'y')).toEqual({ main: '', second: '' });
  });
  it('the output automatic set-up stored is pre-selected, JACK server listed or not', () => {
    const linux = [
      { name: 'JACK (palco)', backends: ['Asio'] as Backend[] },
      { name: 'Default ALSA Output (currently PipeWire Media Server)', backends: ['WasapiShared'] as Backend[] },
      { name: 'HDA Intel PCH, ALC892 Analog', backends: ['WasapiShared', 'WasapiExclusive'] as Backend[] },
    ];
    const alsa = 'Default ALSA Output (currently PipeWire Media Server)';
    expect(wizardChoices(linux, alsa, '').main).toBe(alsa);
    expect(wizardBackend(linux, alsa, false)).toBe('WasapiShared');
    expect(wizardChoices(linux, 'JACK (palco)', '').main).toBe('JACK (palco)');
    expect(wizardBackend(linux, 'JACK (palco)', false)).toBe('Asio');
  });
});
