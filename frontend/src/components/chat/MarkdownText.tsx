import { Fragment, memo, type ComponentPropsWithoutRef } from "react";
import ReactMarkdown, { type Components, type ExtraProps } from "react-markdown";
import remarkGfm from "remark-gfm";
import { remarkLiteralHtml, safeLinkUrl, splitMarkdownBlocks } from "@/lib/chat/markdown";

// Module scope on purpose: new plugin or component objects on every render would make each
// block parse again.
const REMARK_PLUGINS = [remarkGfm, remarkLiteralHtml];

function urlTransform(url: string, key: string): string {
  // Image addresses pass unchanged to the image component, which shows them and loads nothing.
  return key === "src" ? url : safeLinkUrl(url);
}

function Link({ href, children, node: _node, ...rest }: ComponentPropsWithoutRef<"a"> & ExtraProps) {
  if (!href) {
    return <span>{children}</span>;
  }
  return (
    <a {...rest} href={href} target="_blank" rel="noopener noreferrer">
      {children}
    </a>
  );
}

/** An image is never fetched: an answer could send data out in its address. */
function ImageStandIn({ src, alt }: ComponentPropsWithoutRef<"img"> & ExtraProps) {
  const address = typeof src === "string" ? src : "";
  const openable = safeLinkUrl(address);
  return (
    <span className="md-image">
      <span className="md-image-alt">{alt || "image"}</span>{" "}
      {openable ? (
        <a href={openable} target="_blank" rel="noopener noreferrer">
          {address}
        </a>
      ) : (
        <span>{address}</span>
      )}
    </span>
  );
}

function Table({ node: _node, ...rest }: ComponentPropsWithoutRef<"table"> & ExtraProps) {
  return (
    <div className="md-table">
      <table {...rest} />
    </div>
  );
}

const COMPONENTS: Components = { a: Link, img: ImageStandIn, table: Table };

/** One block, parsed again only when its text changes. */
const MarkdownBlock = memo(function MarkdownBlock({ text }: { text: string }) {
  return (
    <ReactMarkdown remarkPlugins={REMARK_PLUGINS} components={COMPONENTS} urlTransform={urlTransform}>
      {text}
    </ReactMarkdown>
  );
});

/**
 * Renders Markdown the way one pass over the whole text would, block by block: while an
 * answer streams in, only its last, still open block is parsed again on each piece.
 */
export function MarkdownText({ text }: { text: string }) {
  const blocks = splitMarkdownBlocks(text);
  return (
    <div className="chat-markdown">
      {blocks.map((block, index) => (
        <Fragment key={index}>
          {index > 0 && "\n"}
          <MarkdownBlock text={block} />
        </Fragment>
      ))}
    </div>
  );
}

/** The whole text in one pass; the reference the block-wise rendering must match. */
export function MarkdownWhole({ text }: { text: string }) {
  return (
    <div className="chat-markdown">
      <MarkdownBlock text={text} />
    </div>
  );
}
