// What every page test checks of what a page shows: axe-core's accessibility rules and that
// nothing is wider than its card.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import assert from 'node:assert/strict';

const require = createRequire(import.meta.url);
const axePath = require.resolve('axe-core/axe.min.js');

// axe-core's WCAG 2 A and AA rules on what the page shows now. The checker goes in through the
// browser's debugging channel: the page's own policy refuses inline scripts, as it should.
const axeSource = fs.readFileSync(axePath, 'utf8');
export async function accessibility(page, what) {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(axeSource);
  const result = await page.evaluate(() => window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21aa'] } }));
  const problems = result.violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`);
  assert.deepEqual(problems, [], what + ': accessibility problems');
}

// Every element of each card stays inside it, and the page does not scroll sideways.
export async function fitsItsCards(page, what) {
  const overflow = await page.evaluate(() => {
    const out = [];
    if (document.documentElement.scrollWidth > window.innerWidth) out.push('page ' + document.documentElement.scrollWidth);
    for (const card of document.querySelectorAll('.card, #sent li, .photos li')) {
      const box = card.getBoundingClientRect();
      for (const el of card.querySelectorAll('*')) {
        const r = el.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;
        if (r.left < box.left - 0.5 || r.right > box.right + 0.5) out.push((el.id || el.className || el.tagName) + ' ' + r.left + '-' + r.right + ' in ' + box.left + '-' + box.right);
      }
    }
    return out;
  });
  assert.deepEqual(overflow, [], what + ': wider than its card at 390 px');
}
