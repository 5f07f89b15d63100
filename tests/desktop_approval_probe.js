// Run inside the desktop page by the smoke test (through veltrano-desktop-testhost, after
// tests/page_steps.js, with the model provider pointed at the stand-in): stores a key, opens
// the sample connection, asks a question whose scripted answer is a statement full of
// direction controls, and logs the approval card's text once the card is on screen. The smoke
// test takes the screenshot.
(() => {
  const log = (message) => console.log(`[approval-probe] ${message}`);
  const run = async () => {
    const { sleep, waitFor, chat, openSampleAndAsk } = window.veltranoPageSteps;
    await openSampleAndAsk("Tidy up the orders");
    const drawn = await waitFor(() => document.querySelector(`${chat} [data-testid="query-approval"] [data-testid="sql-text"]`), "the approval card");
    drawn.closest('[data-testid="query-approval"]').scrollIntoView({ block: "center" });
    await sleep(300);
    log(`card shown: ${drawn.textContent}`);
  };
  run().catch((error) => log(`failed: ${error.message}`));
})();
