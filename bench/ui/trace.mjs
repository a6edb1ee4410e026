// Main-thread work of the page from a Chromium trace: every top-level task of the renderer's
// main thread (script, timers, animation frames, style, layout, paint) laid over the intervals
// between marks the page sets with performance.mark(name).
const CATEGORIES = ['toplevel', 'blink.user_timing'];
// what tells the kinds of work apart; it costs the page time of its own
const KIND_CATEGORIES = ['devtools.timeline'];

/** Starts tracing on a CDP session, with the kinds of work when `kinds`; answers a function
    that stops it and answers the events.  */
export async function startTrace(cdp, kinds = false) {
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
  const categories = (kinds ? [...CATEGORIES, ...KIND_CATEGORIES] : CATEGORIES).join(',');
  await cdp.send('Tracing.start', { categories, transferMode: 'ReportEvents' });
  return async () => {
    const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
    await cdp.send('Tracing.end');
    await done;
    return events;
  };
}

// Tasks of the browser's own upkeep that no page work causes: the allocator giving memory back
// once it takes a headless page for one in the background.
const HOUSEKEEPING = ['OnBackgrounded'];

// The kinds a task's time is told apart by; the rest of a task is "other".
const KINDS = {
  script: ['FunctionCall', 'EvaluateScript', 'v8.evaluateModule', 'TimerFire', 'FireAnimationFrame', 'EventDispatch', 'RunMicrotasks', 'V8.Execute'],
  style: ['UpdateLayoutTree', 'RecalculateStyles'],
  layout: ['Layout'],
  paint: ['PrePaint', 'Paint', 'Layerize', 'Commit', 'UpdateLayer', 'PaintImage'],
  gc: ['MinorGC', 'MajorGC', 'V8.GC_SCAVENGER', 'V8.GCScavenger', 'V8.GCCompactor', 'BlinkGC.AtomicPhase'],
};
const KIND_OF = new Map(Object.entries(KINDS).flatMap(([k, names]) => names.map((n) => [n, k])));

// A mark's trace event may be written well after the mark was set (when a long task held the
// thread), so its time is taken from the mark's own start time, moved onto the trace's clock by
// the offset most marks show.
function markTimes(events) {
  const marks = events.filter((e) => e.cat?.includes('blink.user_timing') && e.ph === 'I' && e.args?.data?.startTime !== undefined);
  const offsets = marks.map((e) => e.ts - e.args.data.startTime * 1000).sort((a, b) => a - b);
  const offset = offsets[Math.floor(offsets.length / 2)];
  return (name) => marks.filter((e) => e.name === name).map((e) => e.args.data.startTime * 1000 + offset).sort((a, b) => a - b);
}

/** Per interval between successive `mark` marks: the main thread's busy time (wall, and CPU
    where the trace has it), in ms, leaving out the spans between the marks `skip` names (a
    start mark and an end mark); and the busy time of the whole run split by kind.  */
export function workPerInterval(events, mark, skip = null) {
  const threads = new Map();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threads.set(`${e.pid}:${e.tid}`, e.args.name);
  const marksNamed = markTimes(events);
  const marks = marksNamed(mark);
  const skipped = [];
  if (skip) {
    const ends = marksNamed(skip[1]);
    for (const s of marksNamed(skip[0])) {
      const end = ends.find((t) => t >= s);
      if (end !== undefined) skipped.push([s, end]);
    }
  }
  // the part of [a, b) outside the skipped spans
  const outside = (a, b) => skipped.reduce((left, [s, e]) => left - Math.max(0, Math.min(b, e) - Math.max(a, s)), b - a);
  if (marks.length < 2) return { wall: [], cpu: [], kinds: {} };
  const pid = events.find((e) => e.name === mark).pid;
  const main = events.filter((e) => e.pid === pid && threads.get(`${e.pid}:${e.tid}`) === 'CrRendererMain' && e.ph === 'X');
  const tasks = main.filter((e) => e.name === 'ThreadControllerImpl::RunTask' && !HOUSEKEEPING.includes(e.args?.src_func)).sort((a, b) => a.ts - b.ts);
  const wall = new Array(marks.length - 1).fill(0);
  const cpu = new Array(marks.length - 1).fill(0);
  let i = 0;
  for (const t of tasks) {
    const end = t.ts + t.dur;
    while (i < marks.length - 1 && marks[i + 1] <= t.ts) i++;
    for (let j = i; j < marks.length - 1 && marks[j] < end; j++) {
      const lo = Math.max(t.ts, marks[j]);
      const part = Math.max(0, outside(lo, Math.max(lo, Math.min(end, marks[j + 1]))));
      wall[j] += part / 1000;
      if (t.dur > 0 && t.tdur !== undefined) cpu[j] += ((t.tdur * part) / t.dur) / 1000;
    }
  }
  // Kinds over the marked span: the outermost event of a kind counts, nested ones are inside it.
  const lo = marks[0];
  const hi = marks[marks.length - 1];
  const kinds = { script: 0, style: 0, layout: 0, paint: 0, gc: 0, other: 0 };
  const inside = main.filter((e) => e.ts >= lo && e.ts < hi).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  let openUntil = -1;
  for (const e of inside) {
    if (e.name === 'ThreadControllerImpl::RunTask') {
      if (!HOUSEKEEPING.includes(e.args?.src_func)) kinds.other += e.dur / 1000;
      continue;
    }
    const kind = KIND_OF.get(e.name) ?? (e.name.startsWith('V8.GC') ? 'gc' : null);
    if (!kind || e.ts < openUntil) continue;
    kinds[kind] += e.dur / 1000;
    kinds.other -= e.dur / 1000;
    openUntil = e.ts + e.dur;
  }
  for (const [s, e] of skipped) if (s >= lo && e < hi) kinds.script -= (e - s) / 1000;
  const n = marks.length - 1;
  for (const k of Object.keys(kinds)) kinds[k] /= n;
  return { wall, cpu, kinds };
}
