import { Moon, Sun } from "lucide-react";
import { cn } from "@/lib/utils";
import { useTheme } from "./ThemeProvider";

/**
 * Switches between the light and dark look. Until the theme provider has read the stored
 * theme it shows an empty square of the same size, so the icon never flips on start.
 */
export function ThemeToggle({ className }: { className?: string }) {
  const { theme, toggleTheme, mounted } = useTheme();
  const box = cn("relative flex size-7 shrink-0 items-center justify-center rounded-md", className);
  if (!mounted) {
    return <span className={box} aria-hidden="true" />;
  }
  const dark = theme === "dark";
  const icon = "absolute size-4 transition-all duration-300";
  return (
    <button
      type="button"
      onClick={toggleTheme}
      aria-label={`Switch to ${dark ? "light" : "dark"} mode`}
      title={`Switch to ${dark ? "light" : "dark"} mode`}
      className={cn(box, "text-ink-soft hover:bg-surface-hover hover:text-ink")}
    >
      <Sun className={cn(icon, dark ? "scale-0 -rotate-90" : "scale-100 rotate-0")} />
      <Moon className={cn(icon, dark ? "scale-100 rotate-0" : "scale-0 rotate-90")} />
    </button>
  );
}
