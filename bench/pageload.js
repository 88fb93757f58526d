// Load time of one page of 50 files in headless Chromium: through the agent,
// straight from the backend, and through nginx as a reverse proxy. Every load
// gets a fresh browser context (no cache, no kept connections); the ways
// alternate within a round; the figure is the load event's time from the
// navigation's start, median over the loads of a round, then median of the
// rounds' medians.
//   node pageload.js AGENT_URL DIRECT_URL NGINX_PROXY_URL [rounds]
const { chromium } = require('playwright-core');

const [agentUrl, directUrl, proxyUrl] = process.argv.slice(2, 5);
const rounds = Number(process.argv[5] || 3);
const loadsPerRound = 10;

const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

async function loadOnce(browser, url) {
  const context = await browser.newContext();
  const page = await context.newPage();
  let failed = 0;
  page.on('requestfailed', () => { failed += 1; });
  page.on('response', (r) => { if (r.status() >= 400) failed += 1; });
  await page.goto(url, { waitUntil: 'load' });
  const ms = await page.evaluate(() => {
    const n = performance.getEntriesByType('navigation')[0];
    return n.loadEventStart - n.startTime;
  });
  const files = await page.evaluate(() => performance.getEntriesByType('resource').length);
  await context.close();
  if (failed || files < 50) throw new Error(`${url}: ${failed} failed, ${files} files`);
  return ms;
}

(async () => {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const ways = { agent: agentUrl, direct: directUrl, 'nginx proxy': proxyUrl };
  for (const url of Object.values(ways)) await loadOnce(browser, url); // warm-up
  const perRound = { agent: [], direct: [], 'nginx proxy': [] };
  for (let r = 0; r < rounds; r += 1) {
    const times = { agent: [], direct: [], 'nginx proxy': [] };
    for (let i = 0; i < loadsPerRound; i += 1) {
      for (const [name, url] of Object.entries(ways)) times[name].push(await loadOnce(browser, url));
    }
    for (const name of Object.keys(ways)) perRound[name].push(median(times[name]));
    console.log(`  round ${r + 1}: agent ${median(times.agent).toFixed(1)} ms, direct ${median(times.direct).toFixed(1)} ms,`
      + ` nginx proxy ${median(times['nginx proxy']).toFixed(1)} ms`);
  }
  await browser.close();
  const a = median(perRound.agent); const d = median(perRound.direct); const p = median(perRound['nginx proxy']);
  console.log(`  medians: agent ${a.toFixed(1)} ms, direct ${d.toFixed(1)} ms, nginx proxy ${p.toFixed(1)} ms`);
  console.log(`  ratio agent/direct ${(a / d).toFixed(2)} (goal <= 1.10); nginx proxy/direct ${(p / d).toFixed(2)}`);
})().catch((e) => { console.error(e); process.exit(1); });
