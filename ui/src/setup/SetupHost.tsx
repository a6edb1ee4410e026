// The Setup tab's content until the full screen lands: the first-run button stays in the frame;
// the remote cards and the checklist sit at the foot. Not shown on touch devices.
import { env } from '../core/env';
import { RemoteCards } from './RemoteCards';
import { WindowsChecklist } from './WindowsChecklist';

export function SetupFoot() {
  if (env.touch) return null;
  return (
    <div className="setup-foot">
      <RemoteCards />
      <WindowsChecklist />
    </div>
  );
}
