import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/** Joins class names (texts, lists, condition maps); of conflicting utilities the later wins. */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}

/**
 * The text to show for a failure: an exception's own message, else `fallback`. Failed bound
 * calls reject with the backend's text as a plain string, so they show `fallback`.
 */
export function messageOf(failure: unknown, fallback: string): string {
  return failure instanceof Error ? failure.message : fallback;
}

/**
 * The text to show for a failure whose own words matter (a connection's): the backend's
 * plain-string rejection or an exception's message, else `fallback`.
 */
export function failureText(failure: unknown, fallback: string): string {
  if (typeof failure === "string" && failure.trim() !== "") return failure;
  return messageOf(failure, fallback);
}
