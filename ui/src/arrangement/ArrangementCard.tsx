// The arrangement card: the arrangement the current setlist row plays, its items, the song's
// arrangements as starting points and the item panel. Every change is sent at once.
import { useEffect, useRef, useState } from 'react';
import { Chip } from '../controls/controls';
import { NumberField } from '../controls/NumberField';
import type { Arrangement } from '../core/types';
import { scStyle, sectionColour } from '../lib/colours';
import type { EntryRule } from '../lib/numberEntry';
import type { ArrCtx } from './cardContext';
import { SectionLyricsField } from './ChartCard';
import {
  appendSection, clone, duplicateItem, removeItem, setItem, swapItems, toggleHold, type ItemsChange,
} from './mapRules';

const WHOLE_FROM_1: EntryRule = { whole: true, min: 1 };

const shownName = (name: string) => (name === 'Original' ? 'Original (como a música é)' : name);

export function ArrangementCard({ ctx, onEdit }: { ctx: ArrCtx; onEdit: (change: ItemsChange) => Promise<void> }) {
  const { snap, send, map, locked, stopped, sectionName } = ctx;
  const view = snap.arrangement!;
  const row = view.setlist ?? null;
  const [sel, setSel] = useState<number | null>(null);
  const [naming, setNaming] = useState<string | null>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (naming !== null) nameRef.current?.focus();
  }, [naming !== null]); // eslint-disable-line react-hooks/exhaustive-deps

  const played: Arrangement | null = map.arrangements?.[map.active] ?? map.arrangements?.[0] ?? null;
  const songArrs = row ? (map.arrangements ?? []).slice(0, row.models) : map.arrangements ?? [];
  const own = !!row?.own;
  const items = played?.items ?? [];
  const selItem = sel !== null ? items[sel] : undefined;
  const sections = [...map.sections].sort((a, b) => a.start_bar - b.start_bar);
  const hasSection = (id: number) => map.sections.some((s) => s.id === id);

  const chooseTab = (a: Arrangement) => {
    if (own && !window.confirm(`Trocar o arranjo deste setlist por "${shownName(a.name)}"? O que você mexeu nele se perde.`)) return;
    setSel(null);
    void send({ cmd: 'set_row_arrangement', arrangement: clone(a) });
  };
  const trimmed = (naming ?? '').trim();
  const replaces = songArrs.some((a) => a.name === trimmed);

  return (
    <div className="card arr-card">
      <div className="card-title">
        <h3>{row ? 'Arranjo neste setlist' : 'Arranjo que vai tocar'}</h3>
        {row && <Chip tone="info">{row.name || 'setlist sem nome'}</Chip>}
        <span className="spacer" />
        {stopped ? <Chip tone="info">mudanças valem na hora</Chip> : <Chip tone="ok">mudanças entram no próximo compasso</Chip>}
      </div>
      {map.sections.length === 0 ? (
        <p className="muted">Marque as seções acima para montar arranjos.</p>
      ) : (
        <>
          {row?.invalid && (
            <div className="banner warn">
              <span>
                O arranjo deste setlist usava seções que esta música não tem mais (as seções foram refeitas). Ela está tocando o arranjo da música: monte
                de novo abaixo.
              </span>
            </div>
          )}
          <div className={own ? 'setlist-arr own' : 'setlist-arr'}>
            {own ? (
              <>
                <span>
                  ✎ <b>Arranjo próprio deste setlist.</b> A música e os outros setlists não mudam.
                </span>
                {naming === null ? (
                  <span className="inline-btns">
                    <button disabled={locked} title="Guarda este arranjo na música, para usar em outros setlists" onClick={() => setNaming('')}>
                      Guardar na música
                    </button>
                    <button
                      disabled={locked}
                      title="Este setlist volta a tocar o arranjo da música"
                      onClick={() => {
                        if (!window.confirm('Voltar ao arranjo da música? O que você mexeu neste setlist se perde.')) return;
                        setSel(null);
                        void send({ cmd: 'set_row_arrangement', arrangement: null });
                      }}
                    >
                      ↺ Voltar ao da música
                    </button>
                  </span>
                ) : (
                  <span className="inline-btns">
                    <input ref={nameRef} aria-label="Nome do arranjo" placeholder="Nome (ex.: Domingo à noite)" value={naming} onChange={(e) => setNaming(e.target.value)} />
                    <button
                      className="primary"
                      disabled={trimmed === '' || trimmed === 'Original'}
                      title={replaces ? 'Já existe um arranjo com esse nome na música: ele será substituído' : undefined}
                      onClick={async () => {
                        if (await send({ cmd: 'save_row_arrangement', name: trimmed })) setNaming(null);
                      }}
                    >
                      {replaces ? 'Substituir' : 'Guardar'}
                    </button>
                    <button onClick={() => setNaming(null)}>Cancelar</button>
                  </span>
                )}
              </>
            ) : (
              <span>
                Tocando o arranjo da música: <b>{played ? shownName(played.name) : 'Original'}</b>. Toque <b>+</b>, <b>⟳</b> ou mude a ordem: este setlist
                ganha um arranjo próprio e a música não muda.
              </span>
            )}
          </div>
          {own && row && !row.saved && (
            <p className="muted">
              ⚠ Este setlist ainda não foi salvo: salve na aba <b>Setlist</b> para guardar o arranjo dele.
            </p>
          )}
          <div className="arr-tabs" role="tablist" aria-label="Começar a partir de um arranjo da música">
            <span className="muted">{own ? 'Recomeçar de:' : 'Arranjos da música:'}</span>
            {songArrs.map((a, i) => {
              const on = !own && i === map.active;
              return (
                <span key={`${i}:${a.name}`} className="tab-wrap">
                  <button role="tab" aria-selected={on} className={on ? 'on' : ''} title="Usa este arranjo neste setlist" disabled={locked} onClick={() => chooseTab(a)}>
                    {shownName(a.name)}
                  </button>
                  {a.name !== 'Original' && (
                    <button
                      className="tab-x"
                      disabled={locked || !stopped}
                      title={stopped ? `Apagar "${a.name}" da música` : 'Pare a música para apagar'}
                      aria-label={`Apagar o arranjo ${a.name} da música`}
                      onClick={() => {
                        if (window.confirm(`Apagar o arranjo "${a.name}" da música? Outros setlists que começaram dele continuam com o deles.`))
                          void send({ cmd: 'delete_song_arrangement', name: a.name });
                      }}
                    >
                      ×
                    </button>
                  )}
                </span>
              );
            })}
          </div>
          <div className="seq">
            {items.map((it, i) => {
              const name = sectionName(it.section);
              const known = hasSection(it.section);
              const toggle = () => setSel((s) => (s === i ? null : i));
              return (
                <span key={i} className="seq-slot">
                  <div
                    className={['seq-card', sel === i ? 'sel' : '', it.hold ? 'hold' : ''].filter(Boolean).join(' ')}
                    style={scStyle(known ? name : null)}
                    role="button"
                    tabIndex={0}
                    title="Clique para mais opções (vezes, cortar, ordem, tirar)"
                    onClick={toggle}
                    onKeyDown={(e) => {
                      if (e.target !== e.currentTarget) return;
                      if (e.key === 'Enter' || e.key === ' ') {
                        e.preventDefault();
                        toggle();
                      }
                    }}
                  >
                    <button
                      className={it.hold ? 'seq-loop on' : 'seq-loop'}
                      aria-pressed={it.hold}
                      disabled={locked}
                      title={it.hold ? 'Loop ligado: repete até você sair do loop' : 'Ligar loop nesta parte'}
                      onClick={(e) => {
                        e.stopPropagation();
                        void onEdit(toggleHold(i));
                      }}
                    >
                      ⟳
                    </button>
                    <span className="seq-name">{name}</span>
                    <span className="seq-badges">
                      {it.repeat > 1 && <span>×{it.repeat}</span>}
                      {it.bars !== null && it.bars !== undefined && <span>{it.bars} comp.</span>}
                      {it.hold && <span>loop</span>}
                    </span>
                  </div>
                  <button className="seq-plus" disabled={locked} title={`Duplicar: coloca outra ${name} logo depois`} onClick={() => void onEdit(duplicateItem(i))}>
                    +
                  </button>
                </span>
              );
            })}
          </div>
          {selItem && sel !== null && (
            <div className="sec-editor" style={{ borderColor: hasSection(selItem.section) ? sectionColour(sectionName(selItem.section)) : '#6c7380' }}>
              <b>{sectionName(selItem.section)}</b>
              <div className="sec-fields">
                <label>
                  Vezes seguidas
                  <NumberField
                    live
                    rule={WHOLE_FROM_1}
                    disabled={locked || selItem.hold}
                    value={selItem.repeat}
                    onApply={(repeat) => void onEdit(setItem(sel, { repeat }))}
                  />
                </label>
                <label title="Toca só os primeiros compassos">
                  Cortar em (compassos)
                  <NumberField
                    live
                    rule={WHOLE_FROM_1}
                    placeholder="inteira"
                    disabled={locked}
                    value={selItem.bars ?? null}
                    onApply={(bars) => void onEdit(setItem(sel, { bars }))}
                    onEmpty={() => void onEdit(setItem(sel, { bars: null }))}
                  />
                </label>
                <label className="check" title="Repete até você apertar Sair do loop">
                  <input type="checkbox" checked={selItem.hold} disabled={locked} onChange={(e) => void onEdit(setItem(sel, { hold: e.target.checked }))} /> Loop
                  até eu mandar sair
                </label>
              </div>
              <SectionLyricsField ctx={ctx} section={selItem.section} key={selItem.section} />
              <div className="inline-btns">
                <button
                  disabled={locked || sel === 0}
                  onClick={() => {
                    void onEdit(swapItems(sel, sel - 1));
                    setSel(sel - 1);
                  }}
                >
                  ◀ Antes
                </button>
                <button
                  disabled={locked || sel >= items.length - 1}
                  onClick={() => {
                    void onEdit(swapItems(sel, sel + 1));
                    setSel(sel + 1);
                  }}
                >
                  Depois ▶
                </button>
                <button
                  className="danger"
                  disabled={locked}
                  onClick={() => {
                    void onEdit(removeItem(sel));
                    setSel(null);
                  }}
                >
                  Tirar do arranjo
                </button>
              </div>
            </div>
          )}
          <div className="palette">
            <span className="muted">Adicionar ao fim:</span>
            {sections.map((s) => (
              <button key={s.id} className="palette-btn" style={scStyle(s.name)} disabled={locked} onClick={() => void onEdit(appendSection(s.id))}>
                + {s.name}
              </button>
            ))}
          </div>
          <p className="muted">
            Tudo aqui vale na hora, sem salvar: com a música tocando, a mudança entra no próximo compasso (as duas interfaces juntas). Os botões de cada
            seção, para saltar, ficam no topo da tela.
          </p>
        </>
      )}
    </div>
  );
}
