// A failed turn in words a user can act on. The backend reports a provider's refusal as
// "stream error: POST <url>: HTTP <status>: <the provider's message>"; the chat shows what it
// means for the provider the question went to, with the provider's own words beneath.

/** How the chat shows a failed turn. */
export interface ChatErrorView {
  /** The sentence shown first. */
  text: string;
  /** The provider's or the program's own words, when they add to the sentence. */
  detail: string | null;
  /** Whether the fix is in Settings (a key, a server's address): the error offers to open them. */
  settings: boolean;
}

const PROVIDER_NAMES: Readonly<Record<string, string>> = {
  openai: "OpenAI",
  anthropic: "Anthropic",
  moonshot: "Moonshot",
  openrouter: "OpenRouter",
  custom: "the custom server",
};

/** The provider as a sentence names it; "the model provider" when the chat does not know it. */
export function providerName(provider: string | null | undefined): string {
  return (provider && PROVIDER_NAMES[provider]) || "the model provider";
}

function capitalized(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** What an HTTP status from the provider means, in one sentence. */
function statusText(status: number, name: string): { text: string; settings: boolean } {
  switch (status) {
    case 401:
      return { text: `The API key for ${name} was refused. Check it in Settings.`, settings: true };
    case 403:
      return { text: `${capitalized(name)} refused the request: the API key may not have access to this model. Check it in Settings.`, settings: true };
    case 402:
      return { text: `${capitalized(name)} refused the request: the account has run out of credit.`, settings: false };
    case 404:
      return { text: `${capitalized(name)} does not offer the chosen model. Choose another model.`, settings: false };
    case 408:
      return { text: `${capitalized(name)} took too long to answer. Try again.`, settings: false };
    case 413:
      return { text: `The conversation is too long for ${name}. Start a new chat.`, settings: false };
    case 429:
      return { text: `${capitalized(name)} is limiting requests (rate limit or quota). Wait a moment and try again.`, settings: false };
    case 529:
      return { text: `${capitalized(name)} is overloaded right now. Try again in a moment.`, settings: false };
  }
  if (status >= 500) {
    return { text: `${capitalized(name)} had a problem answering (HTTP ${status}). Try again in a moment.`, settings: false };
  }
  return { text: `${capitalized(name)} refused the request (HTTP ${status}).`, settings: false };
}

// "POST https://…/chat/completions: HTTP 401: Incorrect API key" and "…: HTTP 503".
const HTTP_FAILURE = /^POST \S+: HTTP (\d{3})(?:: ([\s\S]*))?$/;
// "POST https://…: <what went wrong on the way>".
const REQUEST_FAILURE = /^POST \S+: ([\s\S]*)$/;
const STREAM_ERROR = "stream error: ";

/**
 * The view of a chat:error message. `provider` is the provider the failed question went to
 * (its id), when known.
 */
export function describeChatError(message: string, provider?: string | null): ChatErrorView {
  const name = providerName(provider);
  const raw = message.trim();
  if (!raw) {
    return { text: "An error occurred", detail: null, settings: false };
  }
  if (raw.startsWith(STREAM_ERROR)) {
    const cause = raw.slice(STREAM_ERROR.length);
    const http = HTTP_FAILURE.exec(cause);
    if (http) {
      const { text, settings } = statusText(Number(http[1]), name);
      return { text, detail: http[2]?.trim() || null, settings };
    }
    const request = REQUEST_FAILURE.exec(cause);
    if (request) {
      const what = request[1];
      if (what.startsWith("stream stalled")) {
        return { text: `${capitalized(name)} stopped answering. Try again.`, detail: capitalized(what), settings: false };
      }
      return { text: `Could not reach ${name}. Check the network connection and try again.`, detail: capitalized(what), settings: false };
    }
    // An error the provider reported inside its answer.
    return { text: `${capitalized(name)} reported an error.`, detail: capitalized(cause), settings: false };
  }
  // The program's own errors say what to do; those that send the user to Settings get the button.
  return { text: capitalized(raw), detail: null, settings: /\bin Settings\b/.test(raw) };
}
