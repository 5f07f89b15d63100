import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { ThemeProvider, useTheme } from "./ThemeProvider";
import { ThemeToggle } from "./ThemeToggle";

function Probe() {
  const { theme } = useTheme();
  return <span data-testid="theme">{theme}</span>;
}

function systemPrefers(dark: boolean) {
  vi.spyOn(window, "matchMedia").mockImplementation(
    (query: string) => ({ matches: dark && query === "(prefers-color-scheme: dark)" }) as MediaQueryList,
  );
}

function renderTheme() {
  return render(
    <ThemeProvider>
      <Probe />
      <ThemeToggle />
    </ThemeProvider>,
  );
}

const isDark = () => document.documentElement.classList.contains("dark");

describe("ThemeProvider", () => {
  beforeEach(() => {
    // jsdom has no matchMedia; the tests give it one.
    window.matchMedia ??= (() => ({ matches: false })) as unknown as typeof window.matchMedia;
    localStorage.clear();
    document.documentElement.classList.remove("dark");
  });
  afterEach(cleanup);

  it.each<[string, string | null, boolean, boolean, string]>([
    ["a stored dark wins over a light system", "dark", false, true, "dark"],
    ["a stored light wins over a dark system", "light", true, false, "light"],
    ["nothing stored follows a dark system, and stores it", null, true, true, "dark"],
    ["nothing stored on a light system is light", null, false, false, "light"],
    ["an unknown stored text shows the light look", "blue", true, false, "blue"],
  ])("%s", (_, stored, systemDark, dark, storedAfter) => {
    if (stored !== null) localStorage.setItem("theme", stored);
    systemPrefers(systemDark);
    renderTheme();
    expect(isDark()).toBe(dark);
    expect(localStorage.getItem("theme")).toBe(storedAfter);
  });

  it("toggles and remembers; an unknown stored text toggles to light", () => {
    localStorage.setItem("theme", "blue");
    systemPrefers(false);
    renderTheme();
    fireEvent.click(screen.getByRole("button", { name: "Switch to dark mode" }));
    expect(localStorage.getItem("theme")).toBe("light");
    fireEvent.click(screen.getByRole("button", { name: "Switch to dark mode" }));
    expect(isDark()).toBe(true);
    expect(localStorage.getItem("theme")).toBe("dark");
    expect(screen.getByTestId("theme").textContent).toBe("dark");
    act(() => screen.getByRole("button", { name: "Switch to light mode" }).click());
    expect(isDark()).toBe(false);
  });
});
