import { useState } from "react";
import { copyText } from "@/lib/files";

// How long a Copy button reads "Copied" after the copy went through.
const COPIED_MS = 1500;

/**
 * A Copy button's state and action: copy(text) puts the text on the clipboard and turns
 * `copied` on for a moment. A failure is logged (naming `what`) and changes nothing.
 */
export function useCopyFeedback(what: string): [copied: boolean, copy: (text: string) => Promise<void>] {
  const [copied, setCopied] = useState(false);
  const copy = async (text: string) => {
    try {
      await copyText(text);
    } catch (failure) {
      console.error(`Failed to copy ${what}:`, failure);
      return;
    }
    setCopied(true);
    setTimeout(() => setCopied(false), COPIED_MS);
  };
  return [copied, copy];
}
