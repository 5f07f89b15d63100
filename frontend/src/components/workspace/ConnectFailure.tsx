import { AlertCircle, Pencil, RotateCw } from "lucide-react";

/**
 * What the sidebar shows in place of the tables when the workspace could not connect: the
 * engine's own words, and the two ways on, trying again or fixing the connection.
 */
export function ConnectFailure({
  error,
  onRetry,
  onEditConnection,
}: {
  error: string;
  onRetry: () => void;
  onEditConnection?: () => void;
}) {
  return (
    <div data-testid="connect-failure" role="alert" className="grid gap-2 px-2 py-3 text-[12px]">
      <p className="flex items-center gap-1.5 font-medium text-[#dc2626]">
        <AlertCircle className="size-3.5 shrink-0" />
        Could not connect
      </p>
      <p className="font-mono text-[11px] leading-snug whitespace-pre-wrap text-[#111118] [overflow-wrap:anywhere]">
        {error}
      </p>
      <div className="flex flex-wrap gap-1.5">
        <button
          type="button"
          onClick={onRetry}
          className="inline-flex h-7 items-center gap-1 rounded-md bg-[#5b5bd6] px-2.5 text-[12px] font-medium text-white hover:bg-[#4f4fc0]"
        >
          <RotateCw className="size-3" />
          Retry
        </button>
        {onEditConnection && (
          <button
            type="button"
            onClick={onEditConnection}
            className="inline-flex h-7 items-center gap-1 rounded-md border border-[#e4e4ec] bg-white px-2.5 text-[12px] font-medium text-[#111118] hover:bg-[#ececf3]"
          >
            <Pencil className="size-3" />
            Edit connection
          </button>
        )}
      </div>
    </div>
  );
}
