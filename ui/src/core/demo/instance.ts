import { DemoHost } from './host';

let host: DemoHost | null = null;

/** The page's one demo host, made on first use; a reload starts it afresh.  [page] */
export function demoHost(): DemoHost {
  host ??= new DemoHost();
  return host;
}
