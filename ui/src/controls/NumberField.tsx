// The one number field of the page. While it has the focus it shows exactly what was typed; an
// entry is applied only when it reads as a number in the field's range: at each keystroke for a
// field whose changes play at once (`live`), else on Enter or on leaving the field. An empty or
// half-typed entry applies nothing (the field says what it takes), and leaving the field shows
// the stored value again.
import { useState, type CSSProperties } from 'react';
import { entryValue, ruleText, steppedText, type EntryRule } from '../lib/numberEntry';

export interface NumberFieldProps {
  /** The stored value; null shows an empty field.  */
  value: number | null;
  rule: EntryRule;
  onApply: (v: number) => void;
  /** What an emptied field applies on Enter or on leaving it; without it an empty field
      applies nothing.  */
  onEmpty?: () => void;
  live?: boolean;
  /** How the stored value reads (plain digits by default).  */
  format?: (v: number) => string;
  /** What ArrowUp and ArrowDown add or take.  */
  step?: number;
  disabled?: boolean;
  placeholder?: string;
  title?: string;
  style?: CSSProperties;
  'aria-label'?: string;
}

export function NumberField({
  value, rule, onApply, onEmpty, live = false, format = String, step = 1, disabled, placeholder, title, style, 'aria-label': ariaLabel,
}: NumberFieldProps) {
  // The typed text while the field has the focus, null otherwise.
  const [draft, setDraft] = useState<string | null>(null);
  const stored = value === null ? '' : format(value);
  const text = draft ?? stored;
  const wanted = entryValue(text, rule);
  const refused = draft !== null && draft.trim() !== '' && wanted === null;

  const apply = (t: string) => {
    const v = entryValue(t, rule);
    if (v !== null && v !== value) onApply(v);
  };
  const commit = () => {
    if (draft === null) return;
    if (draft.trim() === '') {
      if (onEmpty && value !== null) onEmpty();
    } else if (!live) {
      apply(draft);
    }
  };
  const type = (t: string) => {
    setDraft(t);
    if (live) apply(t);
  };

  return (
    // The hint is drawn by the style sheet from data-hint, so the label's text stays the field's
    // name; the title carries it for a screen reader.
    <span className="num-field" data-hint={refused ? ruleText(rule) : undefined}>
      <input
        type="text"
        className="num-input"
        inputMode={rule.whole ? 'numeric' : 'decimal'}
        autoComplete="off"
        spellCheck={false}
        value={text}
        disabled={disabled}
        placeholder={placeholder}
        style={style}
        aria-label={ariaLabel}
        aria-invalid={refused || undefined}
        title={refused ? ruleText(rule) : title}
        onFocus={() => setDraft(stored)}
        onChange={(e) => type(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit();
          else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
            e.preventDefault();
            const from = wanted ?? value ?? rule.min ?? 0;
            type(steppedText(from, e.key === 'ArrowUp' ? step : -step, rule));
          }
        }}
        onBlur={() => {
          commit();
          setDraft(null);
        }}
      />
    </span>
  );
}
