// A route fake of the phone remote's POST /api/call: checks the code header, answers 401 for a
// wrong code (429 once `lockOut` is set), 403 for the kinds the phone may not run, the host's
// 400 text for a scripted refusal, and the snapshot from `fake.snapshot`.
import { baseSnapshot } from './snapshot.mjs';

const PHONE_KINDS = new Set([
  'snapshot', 'play', 'pause', 'stop', 'next', 'prev', 'seek', 'select', 'jump_to_section', 'set_loop', 'set_language',
  'set_track', 'set_vs_master', 'set_transpose', 'set_tempo', 'set_click_sub', 'set_count_in', 'set_auto_advance',
  'setlist_load', 'clear_messages',
]);

export function phoneFake(over = {}) {
  return {
    key: '123456',
    lockOut: false,
    off: false,
    snapshot: baseSnapshot(),
    refuse: {},
    calls: [],
    keys: [],
    ...over,
  };
}

/** Routes /api/call of `page` to the fake.  */
export async function routePhone(page, fake) {
  await page.route('**/api/call', async (route) => {
    const req = route.request();
    const key = req.headers()['x-tavril-key'] ?? '';
    const cmd = JSON.parse(req.postData() ?? '{}');
    fake.keys.push(key);
    const text = (status, body) => route.fulfill({ status, contentType: 'text/plain; charset=utf-8', body });
    if (fake.off) return text(403, 'o controle pelo celular esta desligado no Setup do Tavrilen');
    if (fake.lockOut) return text(429, 'muitas tentativas: espere um minuto');
    if (key !== fake.key) return text(401, 'codigo errado');
    if (!PHONE_KINDS.has(cmd.cmd)) return text(403, 'este comando so pode ser feito no computador');
    if (cmd.cmd !== 'snapshot') fake.calls.push(cmd);
    if (fake.refuse[cmd.cmd]) return text(400, fake.refuse[cmd.cmd]);
    if (cmd.cmd === 'snapshot') {
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ type: 'snapshot', data: fake.snapshot }) });
    }
    return route.fulfill({ status: 200, contentType: 'application/json', body: '{"type":"ok"}' });
  });
}

/** Opens the phone page at `path` (with the code in storage when `stored` is given).  */
export async function openPhone(context, base, fake, { path = 'remoto', stored = null, size = { width: 390, height: 844 } } = {}) {
  const page = await context.newPage();
  await page.setViewportSize(size);
  if (stored !== null) await page.addInitScript((k) => localStorage.setItem('tavrilen-remote-key', k), stored);
  await routePhone(page, fake);
  await page.goto(base + path);
  return page;
}
