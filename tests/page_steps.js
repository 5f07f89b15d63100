// Steps shared by the scripts that the desktop smoke test and the desktop benchmark run inside
// the page (given first to veltrano-desktop-testhost, or evaluated first through Chromium's
// DevTools port): waiting for what the page draws, typing as a user would, and the first
// minutes of a chat on the sample connection.
window.veltranoPageSteps = (() => {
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
  const buttonWithText = (text, within = document) =>
    [...within.querySelectorAll("button")].find((button) => button.textContent.trim() === text);
  const chat = '[data-testid="chat-panel"]';

  // Stores a key for the openai client, opens the sample connection and asks `question` in its
  // first chat, once the chat has chosen its model.
  const openSampleAndAsk = async (question) => {
    const app = await waitFor(() => window.veltranoBindings?.app?.App, "the bindings");
    await app.StoreApiKey("openai", "sk-page-steps");
    const sample = "Sample Store (SQLite)";
    (await waitFor(() => document.querySelector(`[data-testid="connection-card"][aria-label="${sample}"]`), "the sample connection")).click();
    (await waitFor(() => buttonWithText(`Connect to ${sample}`), "the connect button")).click();
    await waitFor(() => document.querySelector('[data-testid="workspace"]:not([data-session-id=""])'), "the session");
    await waitFor(() => document.querySelector(`${chat} button[aria-haspopup="menu"][data-provider="openai"]`), "the model");
    type(await waitFor(() => document.querySelector(`${chat} textarea[aria-label="Message"]`), "the message field"), question);
    (await waitFor(() => document.querySelector(`${chat} button[aria-label="Send"]:not([disabled])`), "the send button")).click();
  };

  return { sleep, waitFor, type, buttonWithText, chat, openSampleAndAsk };
})();
