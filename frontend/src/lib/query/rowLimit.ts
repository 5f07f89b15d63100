// The most rows one statement of the editor reads, a setting kept in local storage like the
// theme. The backend stops reading there and says the result was cut.

export const ROW_LIMIT_STORAGE_KEY = "veltrano-query-row-limit";
export const DEFAULT_ROW_LIMIT = 10_000;
export const MAX_ROW_LIMIT = 1_000_000;

/** The limit as typed: a whole number from 1 to 1,000,000 (digit grouping allowed), or the reason it is not. */
export function parseRowLimit(text: string): { value: number } | { error: string } {
  const digits = text.trim().replace(/[,_\s]/g, "");
  const value = /^\d+$/.test(digits) ? Number(digits) : NaN;
  if (!Number.isInteger(value) || value < 1 || value > MAX_ROW_LIMIT) {
    return { error: "Enter a whole number from 1 to 1,000,000" };
  }
  return { value };
}

/** The stored limit; the default when none is stored or what is stored is not a valid one. */
export function readRowLimit(): number {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem(ROW_LIMIT_STORAGE_KEY);
  } catch {
    // Storage refused: the default holds.
  }
  if (stored === null) return DEFAULT_ROW_LIMIT;
  const parsed = parseRowLimit(stored);
  return "value" in parsed ? parsed.value : DEFAULT_ROW_LIMIT;
}

export function storeRowLimit(value: number): void {
  try {
    window.localStorage.setItem(ROW_LIMIT_STORAGE_KEY, String(value));
  } catch {
    // Storage refused (private mode, quota): the limit holds for nothing beyond this run.
  }
}
