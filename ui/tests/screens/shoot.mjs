// Ad-hoc screenshots of the demo page: node tests/screens/shoot.mjs [width] [out.png] [tab]
import { launch, serveStatic } from './harness.mjs';
const width = Number(process.argv[2] ?? 1280);
const out = process.argv[3] ?? '/tmp/ui-shot.png';
const tab = process.argv[4];
const server = await serveStatic();
const { context, close } = await launch();
const page = await context.newPage();
await page.setViewportSize({ width, height: 800 });
await page.goto(server.url);
await page.waitForSelector('.transport');
if (tab) await page.getByRole('tab', { name: tab }).click();
for (const step of process.argv.slice(5)) {
  if (step.startsWith('click:')) await page.getByRole('button', { name: step.slice(6) }).first().click();
  if (step.startsWith('title:')) await page.getByTitle(step.slice(6)).first().click();
  if (step.startsWith('wait:')) await page.waitForTimeout(Number(step.slice(5)));
}
await page.screenshot({ path: out, fullPage: false });
await close();
await server.close();
