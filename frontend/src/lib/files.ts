// Handing text to the user outside the page, and files from outside to the page: the
// clipboard, saved files and the desktop window's file chooser.
import { getRuntime } from "./runtime";

/**
 * Puts text on the clipboard. The asynchronous clipboard API needs a secure context; where
 * it is missing or refused, a hidden text area and the copy command do the same.
 */
export async function copyText(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // fall through to the copy command
    }
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  try {
    if (!document.execCommand("copy")) throw new Error("the copy command was refused");
  } finally {
    area.remove();
  }
}

/** Offers text as a file download under the given name. */
export function downloadText(fileName: string, text: string, mimeType: string): void {
  downloadBlob(fileName, new Blob([text], { type: mimeType }));
}

/**
 * Offers bytes as a file download under the given name. The desktop window asks where to
 * save it; a browser does as it does with downloads.
 */
export function downloadBlob(fileName: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  // Revoked on a later turn: the download has taken its copy by then.
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

/**
 * Whether the window can ask the system for a file's path. The desktop window can; a browser
 * never gives the page a path, so the web mode asks the user to type it.
 */
export function canChooseFiles(): boolean {
  return typeof getRuntime()?.chooseFile === "function";
}

/** A file's path from the system's chooser (a new file's when `create`); null when cancelled. */
export async function chooseFilePath(title: string, create = false): Promise<string | null> {
  const runtime = getRuntime();
  if (!runtime?.chooseFile) return null;
  try {
    return await runtime.chooseFile({ title, create });
  } catch (failure) {
    console.error("Failed to choose a file:", failure);
    return null;
  }
}

/** A SQLite file's path from the system's chooser (a new file's when `create`); null when cancelled. */
export function chooseDatabaseFile(create: boolean): Promise<string | null> {
  return chooseFilePath(create ? "New SQLite database" : "Open SQLite database", create);
}
