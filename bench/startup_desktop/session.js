// Run inside the page by bench/startup_desktop.sh (the desktop program through
// veltrano-desktop-testhost; Chromium through its DevTools port), with the model provider
// pointed at the stand-in: a user's first minutes. It stores a key, opens the sample
// connection, asks a question that lists the tables, runs an approved query and draws a
// Markdown answer, then opens a table and waits for its rows. "[bench-session] done" is logged
// two frames after the rows are on screen; "[bench-session] failed: ..." when a step never
// happens.
(() => {
  const log = (message) => console.log(`[bench-session] ${message}`);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const waitFor = async (find, what) => {
    for (let tries = 0; tries < 600; tries++) {
      const found = find();
      if (found) return found;
      await sleep(100);
    }
    throw new Error(`${what} never showed`);
  };
  // React keeps its own copy of a field's value; set it the way typing would.
  const type = (field, text) => {
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
    setter.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const buttonWithText = (text) => [...document.querySelectorAll("button")].find((button) => button.textContent.trim() === text);
  const chat = '[data-testid="chat-panel"]';

  const run = async () => {
    const app = await waitFor(() => window.veltranoBindings?.app?.App, "the bindings");
    await app.StoreApiKey("openai", "sk-bench");
    const sample = "Sample Store (SQLite)";
    (await waitFor(() => document.querySelector(`[data-testid="connection-card"][aria-label="${sample}"]`), "the sample connection")).click();
    (await waitFor(() => buttonWithText(`Connect to ${sample}`), "the connect button")).click();
    await waitFor(() => document.querySelector('[data-testid="workspace"]:not([data-session-id=""])'), "the session");
    await waitFor(() => document.querySelector(`${chat} button[aria-haspopup="menu"][data-provider="openai"]`), "the model");

    type(await waitFor(() => document.querySelector(`${chat} textarea[aria-label="Message"]`), "the message field"), "List all tables");
    (await waitFor(() => document.querySelector(`${chat} button[aria-label="Send"]:not([disabled])`), "the send button")).click();
    const card = await waitFor(() => document.querySelector(`${chat} [data-testid="query-approval"]`), "the approval card");
    (await waitFor(() => [...card.querySelectorAll("button")].find((b) => b.textContent.trim() === "Approve"), "the Approve button")).click();
    await waitFor(() => document.querySelector(`${chat} [data-testid="assistant-message"] .chat-markdown table`), "the answer");
    await waitFor(() => document.querySelector(`${chat} textarea[aria-label="Message"]:not([readonly])`), "the turn's end");

    (await waitFor(() => document.querySelector('[data-testid="table-list"] [role="button"][data-table="products"]'), "the products table")).click();
    await waitFor(() => document.querySelector('[data-testid="table-viewer"][data-table="products"] [data-testid="row-counts"]'), "the table's rows");
    requestAnimationFrame(() => requestAnimationFrame(() => log("done")));
  };
  run().catch((error) => log(`failed: ${error.message}`));
})();
