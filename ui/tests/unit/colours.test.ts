import { describe, expect, it } from 'vitest';
import { VS_CYCLE, sectionColour, trackColour } from '../../src/lib/colours';

describe('sectionColour', () => {
  it.each([
    ['Pré-refrão', '#ffd24d'],
    ['Refrão', '#ff9f5a'],
    ['Chorus 2', '#ff9f5a'],
    ['Coro', '#ff9f5a'],
    ['Verso 1', '#5ab0ff'],
    ['Verse', '#5ab0ff'],
    ['Ponte', '#c58bff'],
    ['Bridge', '#c58bff'],
    ['Intro', '#7ddc6b'],
    ['Início', '#7ddc6b'],
    ['Final', '#ff6b6b'],
    ['Outro', '#ff6b6b'],
    ['Fim', '#ff6b6b'],
    ['Interlúdio', '#6fe0cf'],
    ['Solo de guitarra', '#6fe0cf'],
    ['Instrumental', '#6fe0cf'],
    ['Tag', '#ff7fc2'],
    ['Vamp', '#b5bac4'],
    // Only the first rule is anchored: "pre" elsewhere in a name does not make it yellow.
    ['Sempre refrão', '#ff9f5a'],
  ])('%s is %s', (name, colour) => expect(sectionColour(name)).toBe(colour));
});

describe('track colours', () => {
  it('fixed kinds', () => {
    expect(trackColour('Click', 0)).toBe('#f5a524');
    expect(trackColour({ Guide: 'Pt' }, 0)).toBe('#38b6ff');
    expect(trackColour({ Guide: 'En' }, 3)).toBe('#46d6c0');
  });
  it('backing tracks take the cycle and restart after ten', () => {
    expect(Array.from({ length: 11 }, (_, i) => trackColour('Vs', i))).toEqual([...VS_CYCLE, '#ff6b6b']);
  });
});
