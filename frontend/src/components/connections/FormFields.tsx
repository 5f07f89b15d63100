// The small pieces of the connection form: a labelled field with its error, a masked
// field with a reveal button, a row of choice buttons, the environment pills and the
// test's outcome.
import type { MouseEvent, ReactNode } from "react";
import { AlertCircle, CheckCircle2, Eye, EyeOff } from "lucide-react";
import type { TestResult } from "@/lib/bridge";
import { ENV_CONFIGS, ENV_LABEL_ORDER, type EnvLabel } from "@/lib/envLabels";
import { cn } from "@/lib/utils";
import { Alert, AlertDescription, AlertTitle } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";

export function Field({
  id,
  label,
  required = false,
  error,
  className,
  children,
}: {
  id: string;
  label: string;
  required?: boolean;
  error?: string;
  className?: string;
  children: ReactNode;
}) {
  return (
    <div className={cn("grid content-start gap-2", className)}>
      <Label htmlFor={id}>
        {label}
        {required && <span className="text-destructive">*</span>}
      </Label>
      {children}
      {error && (
        <p className="flex items-center gap-1 text-xs text-destructive" role="alert">
          <AlertCircle className="size-3" />
          {error}
        </p>
      )}
    </div>
  );
}

/** A masked field with an eye button that shows or hides its text. */
export function SecretInput({
  id,
  value,
  placeholder,
  revealed,
  onReveal,
  onChange,
  onBlur,
  invalid = false,
  className,
}: {
  id: string;
  value: string;
  placeholder: string;
  revealed: boolean;
  onReveal: () => void;
  onChange: (value: string) => void;
  onBlur?: () => void;
  invalid?: boolean;
  className?: string;
}) {
  return (
    <div className="relative">
      <Input
        id={id}
        type={revealed ? "text" : "password"}
        autoComplete="off"
        className={cn("pr-9", className)}
        placeholder={placeholder}
        value={value}
        aria-invalid={invalid}
        onChange={(event) => onChange(event.target.value)}
        onBlur={onBlur}
      />
      <button
        type="button"
        aria-label={revealed ? "Hide" : "Show"}
        onClick={onReveal}
        className="absolute top-1/2 right-2 -translate-y-1/2 rounded p-1 text-muted-foreground hover:text-foreground"
      >
        {revealed ? <EyeOff className="size-4" /> : <Eye className="size-4" />}
      </button>
    </div>
  );
}

/** The labelled four environment pills; clicking the chosen one clears the label. */
export function EnvironmentPicker({
  value,
  onChange,
}: {
  value: EnvLabel | undefined;
  onChange: (label: EnvLabel | undefined) => void;
}) {
  return (
    <div className="grid gap-2">
      <Label>Environment</Label>
      <div className="flex flex-wrap gap-2">
        {ENV_LABEL_ORDER.map((label) => {
          const config = ENV_CONFIGS[label];
          const chosen = value === label;
          return (
            <button
              key={label}
              type="button"
              aria-pressed={chosen}
              onMouseDown={keepFocus}
              onClick={() => onChange(chosen ? undefined : label)}
              className="inline-flex items-center gap-1.5 rounded-full border px-2.5 py-1 text-xs font-medium transition-colors"
              style={
                chosen
                  ? { backgroundColor: config.bg, color: config.color, borderColor: config.color }
                  : { backgroundColor: "transparent", color: "#6b7280", borderColor: "#e5e7eb" }
              }
            >
              <span className="size-1.5 rounded-full" style={{ backgroundColor: chosen ? config.color : "#d1d5db" }} />
              {config.label}
            </button>
          );
        })}
      </div>
    </div>
  );
}

// A press on a choice keeps the focus where it is. Taking it would mark the field being left as
// touched, and its error line, appearing between the press and the release, would push the
// choice away from under the pointer: the click would be lost.
const keepFocus = (event: MouseEvent) => event.preventDefault();

/** A labelled row of small buttons of which the chosen one is filled. */
export function ChoiceButtons<T extends string | boolean>({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: ReadonlyArray<{ value: T; label: string }>;
  value: T | string;
  onChange: (value: T) => void;
}) {
  return (
    <div className="grid gap-2">
      <Label>{label}</Label>
      <div className="flex gap-2">
        {options.map((option) => (
          <Button
            key={String(option.value)}
            size="sm"
            variant={value === option.value ? "default" : "outline"}
            aria-pressed={value === option.value}
            onMouseDown={keepFocus}
            onClick={() => onChange(option.value)}
          >
            {option.label}
          </Button>
        ))}
      </div>
    </div>
  );
}

export function TestOutcomeAlert({ outcome }: { outcome: TestResult }) {
  return outcome.success ? (
    <Alert data-testid="test-outcome">
      <CheckCircle2 className="text-[#16a34a]" />
      <AlertDescription>Connection test successful!</AlertDescription>
    </Alert>
  ) : (
    <Alert variant="destructive" data-testid="test-outcome">
      <AlertCircle />
      <AlertTitle>Connection test failed</AlertTitle>
      {outcome.error && (
        <AlertDescription className="[overflow-wrap:anywhere] whitespace-pre-wrap">{outcome.error}</AlertDescription>
      )}
    </Alert>
  );
}
