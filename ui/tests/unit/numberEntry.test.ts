import { describe, expect, it } from 'vitest';
import { entryValue, readNumber, ruleText, steppedText, type EntryRule } from '../../src/lib/numberEntry';

const WHOLE: EntryRule = { whole: true, min: 1, max: 16 };
const SECONDS: EntryRule = { whole: false, min: 0 };
const TEMPO: EntryRule = { whole: false, above: 0 };

describe('typed numbers', () => {
  it.each([
    ['0.25', false, 0.25], ['0,25', false, 0.25], [' 3,5 ', false, 3.5], ['.5', false, 0.5], [',5', false, 0.5], ['12', false, 12], ['-3', false, -3],
    ['2,', false, null], ['2.', false, null], ['-', false, null], ['', false, null], ['  ', false, null], ['1e3', false, null], ['0x1F', false, null],
    ['1.2.3', false, null], ['1,2,3', false, null], ['Infinity', false, null], ['3 5', false, null],
    ['13', true, 13], ['007', true, 7], ['2.5', true, null], ['2,0', true, null], ['1e1', true, null],
  ])('readNumber(%j, whole %s) = %s', (text, whole, want) => expect(readNumber(text, whole)).toBe(want));
});

describe('the range of a field', () => {
  it.each([
    [WHOLE, '1', 1], [WHOLE, '16', 16], [WHOLE, '0', null], [WHOLE, '17', null], [WHOLE, '', null],
    [SECONDS, '0', 0], [SECONDS, '0,001', 0.001], [SECONDS, '-0.5', null],
    [TEMPO, '96,5', 96.5], [TEMPO, '0', null], [TEMPO, '-20', null], [TEMPO, '0,0', null],
  ] as [EntryRule, string, number | null][])('%j takes %j as %s', (rule, text, want) => expect(entryValue(text, rule)).toBe(want));

  it('says what it takes, with decimal commas', () => {
    expect(ruleText(WHOLE)).toBe('Digite um número inteiro de 1 a 16');
    expect(ruleText(SECONDS)).toBe('Digite um número a partir de 0');
    expect(ruleText({ whole: false, above: 1.25 })).toBe('Digite um número maior que 1,25');
    expect(ruleText({ whole: false, above: 2 / 3 })).toBe('Digite um número maior que 0,667');
  });

  it('steps by the field step and stays in range', () => {
    expect(steppedText(0.1, 0.1, SECONDS)).toBe('0.2');
    expect(steppedText(0.25, 0.001, SECONDS)).toBe('0.251');
    expect(steppedText(0, -0.01, SECONDS)).toBe('0');
    expect(steppedText(16, 1, WHOLE)).toBe('16');
    expect(steppedText(120, -5, { whole: true, min: 5, max: 500 })).toBe('115');
  });
});
