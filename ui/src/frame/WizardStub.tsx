// The first-run wizard's place: its steps come with the set-up screens. Closing it, whatever
// way, remembers it as done.
export const WIZARD_DONE_KEY = 'tavrilen.wizard.done';

export function Wizard({ onClose }: { onClose: () => void }) {
  const close = () => {
    try {
      localStorage.setItem(WIZARD_DONE_KEY, '1');
    } catch {
      /* storage unavailable: it may open again next time */
    }
    onClose();
  };
  return (
    <div className="wizard-backdrop">
      <div className="wizard" role="dialog" aria-modal="true" aria-label="Assistente de primeiros passos">
        <h2>Assistente de primeiros passos</h2>
        <div className="wizard-foot">
          <button onClick={close}>Pular o assistente</button>
        </div>
      </div>
    </div>
  );
}
