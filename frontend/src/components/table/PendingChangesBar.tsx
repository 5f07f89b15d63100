export interface PendingChangesBarProps {
  count: number;
  /** The last failed apply's error, shown until the changes are changed again. */
  error: string | null;
  onReview: () => void;
  onDiscard: () => void;
}

/** Stands above the footer while changes are pending; absent otherwise. */
export function PendingChangesBar({ count, error, onReview, onDiscard }: PendingChangesBarProps) {
  if (count === 0) return null;
  return (
    <div
      data-testid="pending-changes"
      className="flex h-9 shrink-0 items-center gap-3 border-t border-amber-400/50 bg-amber-50 px-3 text-[12px] text-ink dark:bg-amber-400/10"
    >
      <span className="font-medium">{count === 1 ? "1 pending change" : `${count} pending changes`}</span>
      {error && (
        <span role="alert" className="min-w-0 truncate text-[#dc2626] dark:text-red-300" title={error}>
          {error}
        </span>
      )}
      <span className="flex-1" />
      <button
        type="button"
        onClick={onDiscard}
        className="h-7 rounded-md border border-line bg-surface px-2.5 font-medium text-ink-soft hover:bg-surface-hover hover:text-ink"
      >
        Discard
      </button>
      <button type="button" onClick={onReview} className="h-7 rounded-md bg-primary px-2.5 font-medium text-white hover:bg-[#4f4fc0]">
        Review
      </button>
    </div>
  );
}
