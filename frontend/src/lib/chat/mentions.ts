// Table mentions in the chat input: "@name" names a loaded table whose columns go with the
// question, with an autocomplete while the name is typed.

/** Every "@word" in the text that names a loaded table exactly (case counts); duplicates stay. */
export function mentionedTables(text: string, tables: readonly string[]): string[] {
  if (tables.length === 0) {
    return [];
  }
  const known = new Set(tables);
  const found: string[] = [];
  for (const match of text.matchAll(/@(\w+)/g)) {
    if (known.has(match[1])) {
      found.push(match[1]);
    }
  }
  return found;
}

export const MAX_SUGGESTIONS = 8;

/** The characters typed after an "@" that ends the text before the cursor, or null. */
export function mentionQuery(textBeforeCursor: string): string | null {
  const match = /@(\w*)$/.exec(textBeforeCursor);
  return match ? match[1] : null;
}

/** Tables whose name begins with the query, ignoring case, in loaded order, at most eight. */
export function suggestTables(query: string, tables: readonly string[]): string[] {
  const lower = query.toLowerCase();
  return tables.filter((table) => table.toLowerCase().startsWith(lower)).slice(0, MAX_SUGGESTIONS);
}

/**
 * The input after choosing `table` for the mention being typed before the cursor: that piece
 * becomes "@table " and the text after the cursor stays. Null when no mention is being typed.
 */
export function insertMention(text: string, cursor: number, table: string): { text: string; cursor: number } | null {
  const before = text.slice(0, cursor);
  const match = /@\w*$/.exec(before);
  if (!match) {
    return null;
  }
  const head = before.slice(0, match.index) + "@" + table + " ";
  return { text: head + text.slice(cursor), cursor: head.length };
}

/** The input's text cut into plain runs and mentions of loaded tables, for the highlight layer. */
export function highlightSegments(text: string, tables: readonly string[]): Array<{ text: string; mention: boolean }> {
  const known = new Set(tables);
  const segments: Array<{ text: string; mention: boolean }> = [];
  let last = 0;
  for (const match of text.matchAll(/@(\w+)/g)) {
    if (!known.has(match[1])) {
      continue;
    }
    const start = match.index ?? 0;
    if (start > last) {
      segments.push({ text: text.slice(last, start), mention: false });
    }
    segments.push({ text: match[0], mention: true });
    last = start + match[0].length;
  }
  if (last < text.length) {
    segments.push({ text: text.slice(last), mention: false });
  }
  return segments;
}

export type InputKeyAction =
  | { kind: "highlight"; index: number }
  | { kind: "insert"; index: number }
  | { kind: "close" }
  | { kind: "submit" }
  | { kind: "none" };

/**
 * What a key press in the input does. `suggestions` is the number of suggestions shown (0
 * when the dropdown is closed) and `highlighted` the highlighted one (-1 for none). "none"
 * leaves the key to the text field (Shift+Enter makes a new line).
 */
export function inputKeyAction(key: { key: string; shiftKey: boolean }, suggestions: number, highlighted: number): InputKeyAction {
  if (suggestions > 0) {
    switch (key.key) {
      case "ArrowDown":
        return { kind: "highlight", index: Math.min(highlighted + 1, suggestions - 1) };
      case "ArrowUp":
        return { kind: "highlight", index: Math.max(highlighted - 1, 0) };
      case "Tab":
        return { kind: "insert", index: highlighted >= 0 ? highlighted : 0 };
      case "Escape":
        return { kind: "close" };
      case "Enter":
        if (!key.shiftKey && highlighted >= 0) {
          return { kind: "insert", index: highlighted };
        }
        break;
    }
  }
  if (key.key === "Enter" && !key.shiftKey) {
    return { kind: "submit" };
  }
  return { kind: "none" };
}
