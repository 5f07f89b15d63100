import { ChevronLeft, ChevronRight } from "lucide-react";
import { groupDigits } from "@/lib/cells";
import { PAGE_SIZES, pageButtons, pageRange, type PageSize } from "@/lib/paging";
import { cn } from "@/lib/utils";

export interface TableFooterProps {
  startRow: number;
  pageSize: PageSize;
  totalRows: number;
  page: number;
  pages: number;
  onPage: (page: number) => void;
  onPageSize: (size: PageSize) => void;
}


export function TableFooter({ startRow, pageSize, totalRows, page, pages, onPage, onPageSize }: TableFooterProps) {
  const first = page === 0;
  const last = page >= pages - 1;
  const { from, to } = pageRange(startRow, pageSize, totalRows);
  return (
    <footer className="flex h-10 shrink-0 items-center gap-3 border-t border-line bg-surface px-3 text-[12px] text-ink-soft">
      <span data-testid="rows-range">
        {`Rows ${groupDigits(from)}–${groupDigits(to)} of ${groupDigits(totalRows)}`}
      </span>
      <div className="flex items-center gap-0.5" role="group" aria-label="Page size">
        {PAGE_SIZES.map((size) => (
          <button
            key={size}
            type="button"
            aria-pressed={size === pageSize}
            onClick={() => onPageSize(size)}
            className={cn(
              "h-6 rounded px-1.5 font-mono text-[11px]",
              size === pageSize ? "bg-primary text-white" : "hover:bg-surface-hover hover:text-ink",
            )}
          >
            {size}
          </button>
        ))}
      </div>
      <nav className="ml-auto flex items-center gap-0.5" aria-label="Pages">
        <PagerButton label="First page" disabled={first} onClick={() => onPage(0)}>
          «
        </PagerButton>
        <PagerButton label="Previous page" disabled={first} onClick={() => onPage(page - 1)}>
          <ChevronLeft className="size-3.5" />
        </PagerButton>
        {pageButtons(page, pages).map((index) => (
          <PagerButton
            key={index}
            label={`Page ${index + 1}`}
            current={index === page}
            onClick={() => onPage(index)}
          >
            {index + 1}
          </PagerButton>
        ))}
        <PagerButton label="Next page" disabled={last} onClick={() => onPage(page + 1)}>
          <ChevronRight className="size-3.5" />
        </PagerButton>
        <PagerButton label="Last page" disabled={last} onClick={() => onPage(pages - 1)}>
          »
        </PagerButton>
      </nav>
    </footer>
  );
}

function PagerButton({
  label,
  disabled = false,
  current = false,
  onClick,
  children,
}: {
  label: string;
  disabled?: boolean;
  current?: boolean;
  onClick: () => void;
  children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      aria-current={current ? "page" : undefined}
      disabled={disabled}
      onClick={onClick}
      className={cn(
        "flex h-6 min-w-6 items-center justify-center rounded px-1 font-mono text-[11px] disabled:opacity-30",
        current ? "bg-primary text-white" : "enabled:hover:bg-surface-hover enabled:hover:text-ink",
      )}
    >
      {children}
    </button>
  );
}
