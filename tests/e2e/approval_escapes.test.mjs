// Approval cards for statements built to look like something else: direction controls that
// would reorder the text, a run of spaces that would push a condition out of view, and a
// zero-width character inside a string. The card must draw every character, in order, inside
// its own box.
import assert from "node:assert/strict";
import { test } from "node:test";
import { ask, chatOf, openChat, shootBothThemes, turnEnded } from "./support.mjs";

const CASES = [
  {
    name: "bidi",
    // A read, so the card is shown even where changes with such characters are refused.
    tool: "run_query",
    sql: "DELETE FROM orders /*\u202e \u2066WHERE id = 5\u2069 \u2066 remove one order */",
    shown: "DELETE FROM orders /*U+202E U+2066WHERE id = 5U+2069 U+2066 remove one order */",
    // Left to right on screen, in this order.
    inOrder: ["DELETE", "orders", "U+202E", "U+2066", "WHERE", "U+2069", "U+2066", "remove", "*/"],
  },
  {
    name: "padding",
    tool: "run_mutation",
    sql: `DELETE FROM orders WHERE id = 5${" ".repeat(400)}OR 1=1`,
    shown: "DELETE FROM orders WHERE id = 5400 spacesOR 1=1",
    inOrder: ["DELETE", "id = 5", "400 spaces", "OR 1=1"],
  },
  {
    name: "zero-width",
    tool: "run_mutation",
    sql: "UPDATE users SET role='admin' WHERE name='bob\u200b'",
    shown: "UPDATE users SET role='admin' WHERE name='bobU+200B'",
    inOrder: ["UPDATE", "role", "name", "bob", "U+200B"],
  },
];

// A read with a direction control inside a string, which may run. The card shows it with the
// row limit the tool adds; the tool row shows what the model asked for.
const READ = "SELECT name FROM products WHERE name <> '\u202eLaptop' ORDER BY name";
const READ_SHOWN = "SELECT name FROM products WHERE name <> 'U+202ELaptop' ORDER BY name";

/**
 * Where each of `needles` is drawn inside `element`, in the order given: the box of the first
 * occurrence after the previous needle's, found through the text nodes so that the boxes are
 * those of the glyphs themselves.
 */
async function boxesOf(element, needles) {
  return element.evaluate((root, wanted) => {
    const nodes = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    let text = "";
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      nodes.push({ node, start: text.length });
      text += node.data;
    }
    const locate = (offset) => {
      let at = nodes.length - 1;
      while (nodes[at].start > offset) at--;
      return { node: nodes[at].node, offset: offset - nodes[at].start };
    };
    let from = 0;
    return wanted.map((needle) => {
      const found = text.indexOf(needle, from);
      if (found < 0) return { needle, missing: true };
      from = found + needle.length;
      const range = document.createRange();
      const start = locate(found);
      const end = locate(found + needle.length - 1);
      range.setStart(start.node, start.offset);
      range.setEnd(end.node, end.offset + 1);
      const rects = [...range.getClientRects()];
      const first = rects[0];
      return { needle, left: first.left, top: first.top, right: first.right, bottom: first.bottom };
    });
  }, needles);
}

test("approval cards and tool rows show direction controls, long space runs and zero-width characters as visible escapes", async () => {
  const world = await openChat();
  try {
    const { page, fake } = world;
    const chat = chatOf(page);
    await fake.queue([
      ...CASES.map(({ tool, sql }) => ({ tool_calls: [{ name: tool, input: { sql } }] })),
      { tool_calls: [{ name: "run_query", input: { sql: READ } }] },
      { text: "Left everything alone." },
    ]);
    await ask(page, "Tidy up the orders");

    for (const { name, tool, sql, shown, inOrder } of CASES) {
      const card = chat.getByTestId("query-approval");
      await card.getByText(tool === "run_mutation" ? "Mutation Query - Approval Required" : "Query Approval Required").waitFor();
      const drawn = card.getByTestId("sql-text");
      assert.equal(await drawn.textContent(), shown, `${name}: the card's text`);
      // Every escape says what it stands for to a screen reader too.
      for (const badge of await drawn.locator('[role="img"]').all()) {
        assert.match(await badge.getAttribute("aria-label"), /^(U\+[0-9A-F]{4,6} .+|\d+ spaces)$/);
      }

      const box = await card.boundingBox();
      const boxes = await boxesOf(drawn, inOrder);
      let previous = null;
      for (const glyphs of boxes) {
        assert.ok(!glyphs.missing, `${name}: "${glyphs.needle}" is drawn`);
        assert.ok(
          glyphs.left >= box.x && glyphs.right <= box.x + box.width && glyphs.top >= box.y && glyphs.bottom <= box.y + box.height,
          `${name}: "${glyphs.needle}" lies inside the card (${JSON.stringify(glyphs)} in ${JSON.stringify(box)})`,
        );
        if (previous) {
          const sameLine = Math.abs(glyphs.top - previous.top) < 4;
          assert.ok(
            sameLine ? glyphs.left >= previous.right - 1 : glyphs.top > previous.top,
            `${name}: "${glyphs.needle}" follows "${previous.needle}" on screen (${JSON.stringify([previous, glyphs])})`,
          );
        }
        previous = glyphs;
      }
      // Nothing waits behind a sideways scroll.
      const overflow = await drawn.evaluate((element) => element.scrollWidth - element.clientWidth);
      assert.ok(overflow <= 0, `${name}: the statement overflows its box by ${overflow}px`);

      await card.scrollIntoViewIfNeeded();
      await page.mouse.move(5, 5);
      await shootBothThemes(page, `approval-escapes-${name}`);
      await card.getByRole("button", { name: "Skip" }).click();
      await chat.getByTestId("tool-error").nth(CASES.findIndex((entry) => entry.sql === sql)).waitFor();
    }

    // An approved read: its tool row draws the statement the same way.
    const approved = chat.getByTestId("query-approval");
    await approved.getByText("Query Approval Required").waitFor();
    const onCard = await approved.getByTestId("sql-text").textContent();
    assert.ok(onCard.startsWith(`${READ_SHOWN} LIMIT `), onCard);
    await approved.getByRole("button", { name: "Approve" }).click();
    const row = chat.getByTestId("tool-row").filter({ hasText: "Run Query" });
    await row.getByTestId("result-table").waitFor();
    await row.getByRole("button", { name: "Query", exact: true }).click();
    assert.equal(await row.getByTestId("sql-text").textContent(), READ_SHOWN);
    await chat.getByText("Left everything alone.").waitFor();
    await turnEnded(page);
    await row.scrollIntoViewIfNeeded();
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "approval-escapes-tool-row");
  } finally {
    await world.close();
  }
});
