// Run inside the desktop page by the smoke test (through veltrano-desktop-testhost, with the
// model provider pointed at the stand-in): stores a key, opens the sample connection, asks a
// question whose scripted answer is a statement full of direction controls, and logs the
// approval card's text once the card is on screen. The smoke test takes the screenshot.
(() => {
  const log = (message) => console.log(`[approval-probe] ${message}`);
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

  const run = async () => {
    const app = await waitFor(() => window.veltranoBindings?.app?.App, "the bindings");
    await app.StoreApiKey("openai", "sk-desktop-smoke");
    const sample = 'Sample Store (SQLite)';
    (await waitFor(() => document.querySelector(`[data-testid="connection-card"][aria-label="${sample}"]`), "the sample connection")).click();
    (await waitFor(() => buttonWithText(`Connect to ${sample}`), "the connect button")).click();
    await waitFor(() => document.querySelector('[data-testid="workspace"]:not([data-session-id=""])'), "the session");
    await waitFor(() => document.querySelector('[data-testid="chat-panel"] button[aria-haspopup="menu"][data-provider="openai"]'), "the model");
    type(await waitFor(() => document.querySelector('[data-testid="chat-panel"] textarea[aria-label="Message"]'), "the message field"), "Tidy up the orders");
    (await waitFor(() => document.querySelector('[data-testid="chat-panel"] button[aria-label="Send"]:not([disabled])'), "the send button")).click();
    const drawn = await waitFor(() => document.querySelector('[data-testid="query-approval"] [data-testid="sql-text"]'), "the approval card");
    drawn.closest('[data-testid="query-approval"]').scrollIntoView({ block: "center" });
    await sleep(300);
    log(`card shown: ${drawn.textContent}`);
  };
  run().catch((error) => log(`failed: ${error.message}`));
})();
