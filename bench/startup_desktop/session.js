// Run inside the page by bench/startup_desktop.sh, after tests/page_steps.js (the desktop
// program through veltrano-desktop-testhost; Chromium through its DevTools port), with the
// model provider pointed at the stand-in: a user's first minutes. It opens the sample
// connection, asks a question that lists the tables, runs an approved query and draws a
// Markdown answer, then opens a table and waits for its rows. "[bench-session] done" is logged
// two frames after the rows are on screen; "[bench-session] failed: ..." when a step never
// happens.
(() => {
  const log = (message) => console.log(`[bench-session] ${message}`);
  const run = async () => {
    const { waitFor, buttonWithText, chat, openSampleAndAsk } = window.veltranoPageSteps;
    await openSampleAndAsk("List all tables");
    const card = await waitFor(() => document.querySelector(`${chat} [data-testid="query-approval"]`), "the approval card");
    (await waitFor(() => buttonWithText("Approve", card), "the Approve button")).click();
    await waitFor(() => document.querySelector(`${chat} [data-testid="assistant-message"] .chat-markdown table`), "the answer");
    await waitFor(() => document.querySelector(`${chat} textarea[aria-label="Message"]:not([readonly])`), "the turn's end");

    (await waitFor(() => document.querySelector('[data-testid="table-list"] [role="button"][data-table="products"]'), "the products table")).click();
    await waitFor(() => document.querySelector('[data-testid="table-viewer"][data-table="products"] [data-testid="row-counts"]'), "the table's rows");
    requestAnimationFrame(() => requestAnimationFrame(() => log("done")));
  };
  run().catch((error) => log(`failed: ${error.message}`));
})();
