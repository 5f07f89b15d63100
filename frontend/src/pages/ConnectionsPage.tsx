import { useState } from "react";
import { Database, Plus, Search, Settings as SettingsIcon, Sparkles } from "lucide-react";
import type { Connection } from "@/lib/bridge";
import { filterConnections, savedCountText } from "@/lib/connections";
import { Button } from "@/components/ui/button";
import { ConnectionCard } from "@/components/connections/ConnectionCard";
import { ConnectionPreview } from "@/components/connections/ConnectionPreview";

export interface ConnectionsPageProps {
  connections: Connection[];
  loading: boolean;
  onConnect: (connection: Connection) => void;
  onAdd: () => void;
  onEdit: (connection: Connection) => void;
  onDelete: (connection: Connection) => void;
  onOpenSettings?: () => void;
}

/** The first screen: the saved connections, a search, and a preview to connect from. */
export function ConnectionsPage({
  connections,
  loading,
  onConnect,
  onAdd,
  onEdit,
  onDelete,
  onOpenSettings,
}: ConnectionsPageProps) {
  const [search, setSearch] = useState("");
  const [selectedId, setSelectedId] = useState<number | null>(null);

  const visible = filterConnections(connections, search);
  // Looked up in the full list: a search that hides the card keeps the preview.
  const selected = connections.find((connection) => connection.id === selectedId);

  return (
    <div className="flex h-screen overflow-hidden bg-background text-foreground">
      <aside className="flex w-[340px] shrink-0 flex-col border-r border-line bg-surface text-ink">
        <div className="app-region-drag h-8 shrink-0" />
        <div className="px-5 pb-4">
          <div className="flex items-center gap-2.5">
            <span className="flex size-7 items-center justify-center rounded-lg bg-primary text-white">
              <Sparkles className="size-4" />
            </span>
            <span className="text-base font-semibold tracking-tight">Veltrano</span>
          </div>
          <div className="pl-[38px] text-[11px] text-ink-faint">AI-first database assistant</div>
        </div>

        <div className="flex items-center gap-2 px-4 pb-3">
          <div className="relative flex-1">
            <Search className="pointer-events-none absolute top-1/2 left-2.5 size-3.5 -translate-y-1/2 text-ink-faint" />
            <input
              type="text"
              value={search}
              onChange={(event) => setSearch(event.target.value)}
              placeholder="Search connections…"
              aria-label="Search connections"
              className="h-8 w-full rounded-lg border border-line bg-surface-sunken pr-2 pl-8 text-[13px] text-ink outline-none placeholder:text-ink-faint focus:border-primary focus:bg-surface"
            />
          </div>
          <button
            type="button"
            title="Add connection"
            aria-label="Add connection"
            onClick={onAdd}
            className="flex size-8 shrink-0 items-center justify-center rounded-lg bg-primary text-white transition-colors hover:bg-[#4f4fc0]"
          >
            <Plus className="size-4" />
          </button>
        </div>

        <div className="min-h-0 flex-1 overflow-y-auto px-3 pb-3" data-testid="connection-list">
          {loading ? (
            <div className="px-2 py-8 text-center text-[13px] text-ink-faint">Loading…</div>
          ) : visible.length === 0 ? (
            <div className="flex flex-col items-center gap-2 px-2 py-10 text-center text-[13px] text-ink-faint">
              <Database className="size-6 text-ink-ghost" />
              <span>{search ? `No connections match "${search}"` : "No connections yet"}</span>
            </div>
          ) : (
            <div className="flex flex-col gap-1">
              {visible.map((connection, index) => (
                <ConnectionCard
                  key={connection.id}
                  connection={connection}
                  index={index}
                  selected={connection.id === selectedId}
                  onSelect={() => setSelectedId((current) => (current === connection.id ? null : connection.id))}
                  onEdit={() => onEdit(connection)}
                  onDelete={() => onDelete(connection)}
                />
              ))}
            </div>
          )}
        </div>

        <footer className="flex h-11 shrink-0 items-center justify-between border-t border-line px-5 text-[11px] text-ink-faint">
          <span data-testid="saved-count">{savedCountText(connections.length)}</span>
          {onOpenSettings && (
            <button
              type="button"
              title="Settings"
              aria-label="Settings"
              onClick={onOpenSettings}
              className="rounded-md p-1.5 text-ink-faint transition-colors hover:bg-surface-hover hover:text-ink"
            >
              <SettingsIcon className="size-4" />
            </button>
          )}
        </footer>
      </aside>

      <main className="relative flex min-w-0 flex-1 flex-col">
        <Backdrop />
        <div className="app-region-drag relative h-8 shrink-0" />
        <div className="relative flex min-h-0 flex-1 items-center justify-center overflow-y-auto p-8">
          {selected ? (
            <div className="flex w-full max-w-md flex-col items-center gap-3">
              <ConnectionPreview
                key={selected.id}
                connection={selected}
                onConnect={() => onConnect(selected)}
                onEdit={() => onEdit(selected)}
                onDelete={() => onDelete(selected)}
              />
            </div>
          ) : (
            <EmptyPreview onAdd={onAdd} />
          )}
        </div>
      </main>
    </div>
  );
}

function EmptyPreview({ onAdd }: { onAdd: () => void }) {
  return (
    <div className="animate-fade-up flex max-w-sm flex-col items-center text-center">
      <span className="flex size-16 items-center justify-center rounded-2xl bg-primary/10 text-primary">
        <Database className="size-7" />
      </span>
      <h2 className="mt-5 text-lg font-semibold">Select a connection</h2>
      <p className="mt-1 text-sm text-muted-foreground">Choose a saved connection or add a new one to get started</p>
      <Button className="mt-6 bg-primary text-white hover:bg-[#4f4fc0]" onClick={onAdd}>
        <Plus />
        New Connection
      </Button>
    </div>
  );
}

/** Two faint accent glows and a fine grid behind the preview. */
function Backdrop() {
  return (
    <div aria-hidden="true" className="pointer-events-none absolute inset-0 overflow-hidden">
      <div className="absolute -top-48 -right-48 size-[36rem] rounded-full bg-[radial-gradient(circle,rgba(91,91,214,0.06),transparent_70%)]" />
      <div className="absolute -bottom-48 -left-48 size-[36rem] rounded-full bg-[radial-gradient(circle,rgba(91,91,214,0.04),transparent_70%)]" />
      <div className="absolute inset-0 bg-[linear-gradient(rgba(91,91,214,0.025)_1px,transparent_1px),linear-gradient(90deg,rgba(91,91,214,0.025)_1px,transparent_1px)] bg-[size:48px_48px]" />
    </div>
  );
}
