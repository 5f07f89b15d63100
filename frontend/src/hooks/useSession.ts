import { useCallback, useEffect, useRef, useState } from "react";
import { closeSession, createSession } from "@/lib/bridge";
import { failureText } from "@/lib/utils";

export type SessionStatus = "connecting" | "connected" | "error" | "disconnected";

export interface SessionState {
  sessionId: string | null;
  status: SessionStatus;
  error: string | null;
  reconnect: () => void;
  disconnect: () => void;
}

const CREATE_FAILED = "Failed to create session";

function closeQuietly(sessionId: string) {
  closeSession(sessionId).catch((failure: unknown) => console.error("Failed to close session:", failure));
}

/**
 * The browsing session of one saved connection: opened on mount (and again when the
 * connection changes), closed when the page is left. A session that arrives after the page
 * was left, or after a newer open began, is closed at once, so none is ever left behind.
 */
export function useSession(connectionId: number): SessionState {
  const [sessionId, setSessionId] = useState<string | null>(null);
  const [status, setStatus] = useState<SessionStatus>("connecting");
  const [error, setError] = useState<string | null>(null);
  // The session the page holds right now, and a number that each new open (or leaving)
  // bumps, so a late answer knows it is no longer wanted.
  const held = useRef<string | null>(null);
  const generation = useRef(0);

  const open = useCallback(async () => {
    const mine = ++generation.current;
    setStatus("connecting");
    setError(null);
    try {
      const id = await createSession(connectionId);
      if (mine !== generation.current) {
        closeQuietly(id);
        return;
      }
      held.current = id;
      setSessionId(id);
      setStatus("connected");
    } catch (failure) {
      if (mine !== generation.current) return;
      console.error("Failed to create session:", failure);
      setError(failureText(failure, CREATE_FAILED));
      setStatus("error");
    }
  }, [connectionId]);

  const release = useCallback(() => {
    const id = held.current;
    held.current = null;
    setSessionId(null);
    if (id) closeQuietly(id);
  }, []);

  useEffect(() => {
    void open();
    return () => {
      generation.current++;
      release();
    };
  }, [open, release]);

  const reconnect = useCallback(() => {
    release();
    void open();
  }, [open, release]);

  const disconnect = useCallback(() => {
    generation.current++;
    release();
    setError(null);
    setStatus("disconnected");
  }, [release]);

  return { sessionId, status, error, reconnect, disconnect };
}
