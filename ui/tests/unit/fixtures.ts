import type { Snapshot } from '../../src/core/types';
import { DemoHost } from '../../src/core/demo/host';

/** A full snapshot as the host sends it (taken from the demo host, which has the same shape).  */
export function fullSnapshot(): Snapshot {
  const host = new DemoHost(() => 0);
  return host.answer({ cmd: 'snapshot' }).data as Snapshot;
}

export function hotOf(s: Snapshot): Record<string, unknown> {
  const { library, config, setlist, arrangement, loops, groups, ...hot } = s;
  void [library, config, setlist, arrangement, loops, groups];
  return hot;
}
