import { createContext, useContext, useEffect, useState, type ReactNode } from "react";

export type Theme = "light" | "dark";

/** The local-storage key that remembers the theme. */
export const THEME_STORAGE_KEY = "theme";

interface ThemeContextValue {
  theme: Theme;
  toggleTheme: () => void;
  /** False until the provider has read the stored theme; until then the theme is a guess. */
  mounted: boolean;
}

const ThemeContext = createContext<ThemeContextValue>({
  theme: "light",
  toggleTheme: () => {},
  mounted: false,
});

function readStoredTheme(): string | null {
  try {
    return window.localStorage.getItem(THEME_STORAGE_KEY);
  } catch {
    return null;
  }
}

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches;
}

/**
 * Light and dark look, switched by the `dark` class on the root element. The first start
 * follows the system; every change is stored, and from then on the stored value wins.
 */
export function ThemeProvider({ children }: { children: ReactNode }) {
  // Holds the stored text as found: anything other than "dark" shows the light look, and
  // toggling turns anything other than "light" into "light".
  const [theme, setTheme] = useState<string>("light");
  const [mounted, setMounted] = useState(false);

  useEffect(() => {
    setMounted(true);
    const stored = readStoredTheme();
    if (stored) {
      setTheme(stored);
    } else if (systemPrefersDark()) {
      setTheme("dark");
    }
  }, []);

  useEffect(() => {
    if (!mounted) return;
    document.documentElement.classList.toggle("dark", theme === "dark");
    try {
      window.localStorage.setItem(THEME_STORAGE_KEY, theme);
    } catch {
      // Storage refused (private mode, quota): the theme still applies for this visit.
    }
  }, [theme, mounted]);

  const value: ThemeContextValue = {
    theme: theme === "dark" ? "dark" : "light",
    toggleTheme: () => setTheme((current) => (current === "light" ? "dark" : "light")),
    mounted,
  };
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  return useContext(ThemeContext);
}
