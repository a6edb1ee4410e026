// What a typed number means: whole numbers or decimals with a point or a comma, and the range a
// field takes. A text that is empty, half typed ("2,", "-") or out of range gives no value, so a
// field never writes a number the person did not finish typing.

/** The numbers a field takes: whole or decimal, from `min` and up to `max` (both included), or
    strictly above `above`.  */
export interface EntryRule {
  whole: boolean;
  min?: number;
  max?: number;
  above?: number;
}

const WHOLE = /^-?\d+$/;
const DECIMAL = /^-?(\d+([.,]\d+)?|[.,]\d+)$/;

/** The number a text spells, or null: "12", "0,25", ".5" and "-3" read; "2,", "1e3", "0x1F",
    "1.2.3" and blanks do not.  */
export function readNumber(text: string, whole: boolean): number | null {
  const t = text.trim();
  if (!(whole ? WHOLE : DECIMAL).test(t)) return null;
  const n = Number(t.replace(',', '.'));
  return Number.isFinite(n) ? n : null;
}

/** The value an entry gives under `rule`, or null when it gives none.  */
export function entryValue(text: string, rule: EntryRule): number | null {
  const n = readNumber(text, rule.whole);
  if (n === null) return null;
  if (rule.min !== undefined && n < rule.min) return null;
  if (rule.max !== undefined && n > rule.max) return null;
  if (rule.above !== undefined && !(n > rule.above)) return null;
  return n;
}

// A bound as the texts show it: at most three decimals, with a decimal comma.
const shown = (n: number) => String(Number(n.toFixed(3))).replace('.', ',');

/** What a field says it takes, for a refused entry ("Digite um número inteiro de 1 a 16").  */
export function ruleText(rule: EntryRule): string {
  const kind = rule.whole ? 'um número inteiro' : 'um número';
  if (rule.above !== undefined) return `Digite ${kind} maior que ${shown(rule.above)}`;
  if (rule.min !== undefined && rule.max !== undefined) return `Digite ${kind} de ${shown(rule.min)} a ${shown(rule.max)}`;
  if (rule.min !== undefined) return `Digite ${kind} a partir de ${shown(rule.min)}`;
  if (rule.max !== undefined) return `Digite ${kind} até ${shown(rule.max)}`;
  return `Digite ${kind}`;
}

/** The text of `value` moved by `step` (ArrowUp or ArrowDown), held within the rule's bounds;
    the text of `from` itself when the step would leave them.  */
export function steppedText(from: number, step: number, rule: EntryRule): string {
  const decimals = Math.max(0, -Math.floor(Math.log10(Math.abs(step) || 1)));
  let n = Number((from + step).toFixed(decimals));
  if (rule.min !== undefined) n = Math.max(rule.min, n);
  if (rule.max !== undefined) n = Math.min(rule.max, n);
  if (rule.above !== undefined && !(n > rule.above)) n = from;
  return String(n);
}
