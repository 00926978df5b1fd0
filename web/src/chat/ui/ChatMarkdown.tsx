import Box from "@mui/material/Box";
import Checkbox from "@mui/material/Checkbox";
import Link from "@mui/material/Link";
import Typography from "@mui/material/Typography";
import { getOverrides, MuiMarkdown } from "mui-markdown";
import { type ComponentProps, createContext, isValidElement, memo, type ReactNode, useContext } from "react";
import { desktopTokens, ResolvedImage } from "../../kit";

/** What a click on a "citation://" link does; the transcript provides it. */
export const CitationContext = createContext<((target: string) => void) | null>(null);

const PREVIEW_PATH = /^\/api\/llm\/v2\/chat\/files\/[^/?#]+\/preview$/;

/**
 * Where a message link may point: absolute http(s) URLs, in-page anchors and paths of our own origin (the
 * link interceptor sends those to the deployment). Any other scheme is shown as text.
 */
export function linkKindOf(href: string | undefined): "anchor" | "web" | "citation" | null {
  if (!href) return null;
  const target = href.trim();
  if (target.startsWith("#")) return "anchor";
  if (target.startsWith("citation://")) return "citation";
  if (target.startsWith("/") && !target.startsWith("//") && !target.includes("\\")) return "web";
  try {
    const url = new URL(target);
    return url.protocol === "http:" || url.protocol === "https:" ? "web" : null;
  } catch {
    return null;
  }
}

function ChatLink({ href, children, title }: { href?: string; children?: ReactNode; title?: string }) {
  const onCitation = useContext(CitationContext);
  const kind = linkKindOf(href);
  if (kind === null) return <span>{children}</span>;
  if (kind === "citation") {
    return (
      <Link
        component="button"
        type="button"
        onClick={() => onCitation?.(href!)}
        sx={{ color: desktopTokens.info, verticalAlign: "baseline", font: "inherit" }}
      >
        {children}
      </Link>
    );
  }
  if (kind === "anchor") return <Link href={href} title={title}>{children}</Link>;
  return (
    <Link href={href} title={title} target="_blank" rel="noopener noreferrer" sx={{ color: desktopTokens.info }}>
      {children}
    </Link>
  );
}

/** The language of a fenced block, from markdown-to-jsx's "lang-x" class (or "language-x"). */
export function codeLanguageOf(className: unknown): string | null {
  if (typeof className !== "string") return null;
  for (const name of className.split(/\s+/)) {
    const match = /^(?:language|lang)-(.+)$/.exec(name);
    if (match) return match[1];
  }
  return null;
}

function CodeBlock({ children }: { children?: ReactNode }) {
  const code = isValidElement<{ className?: string; children?: ReactNode }>(children) ? children : null;
  const language = codeLanguageOf(code?.props.className);
  return (
    <Box sx={{ my: 1, borderRadius: 1, border: `1px solid ${desktopTokens.border.default}`, overflow: "hidden" }}>
      {language && (
        <Typography
          data-testid="code-language"
          sx={{ fontSize: 11, color: desktopTokens.text.muted, px: 1.5, py: 0.5, borderBottom: `1px solid ${desktopTokens.border.subtle}` }}
        >
          {language}
        </Typography>
      )}
      <Box
        component="pre"
        sx={{ m: 0, p: 1.5, overflowX: "auto", fontSize: 12.5, fontFamily: "ui-monospace, monospace", background: "rgba(0,0,0,0.35)" }}
      >
        <code>{code ? code.props.children : children}</code>
      </Box>
    </Box>
  );
}

/**
 * Pictures in a message: only the chat's own file previews are loaded. Any other address would be fetched
 * the moment the message shows, telling that host the chat was read (and whatever the address carries), so
 * it is shown as a link to open in the browser instead.
 */
function ChatImage({ src, alt }: { src?: string; alt?: string }) {
  if (src && PREVIEW_PATH.test(src)) return <ResolvedImage src={src} alt={alt ?? "Image"} />;
  const label = alt || src || "Image";
  return linkKindOf(src) === "web" ? <ChatLink href={src}>{label}</ChatLink> : <span>{label}</span>;
}

function ReadOnlyCheckbox({ checked, type }: ComponentProps<"input">) {
  if (type !== "checkbox") return null;
  // A task box reflects the message; clicking it must not pretend to change anything.
  return (
    <Checkbox
      checked={!!checked}
      size="small"
      disableRipple
      inputProps={{ readOnly: true, "aria-readonly": true, onClick: (event) => event.preventDefault() }}
      sx={{ p: 0, mr: 1 }}
    />
  );
}

const OPTIONS = {
  // Raw HTML in a message is shown as text, never rendered.
  disableParsingRawHTML: true,
  overrides: {
    ...getOverrides(),
    a: { component: ChatLink },
    pre: { component: CodeBlock },
    img: { component: ChatImage },
    input: { component: ReadOnlyCheckbox },
  },
};

/** A chat message's Markdown. */
export const ChatMarkdown = memo(function ChatMarkdown({ text }: { text: string }) {
  return (
    <Box
      className="chat-markdown"
      sx={{
        fontSize: 14,
        lineHeight: 1.6,
        overflowWrap: "anywhere",
        "& p": { my: 0.75, fontSize: 14 },
        "& li": { fontSize: 14 },
        "& ul, & ol": { pl: 3, my: 0.5 },
        "& code": { fontFamily: "ui-monospace, monospace", fontSize: 12.5 },
        // Headings of a message stay in proportion to the chat's text, not to a page's.
        "& h1": { fontSize: 20, fontWeight: 600, my: 1 },
        "& h2": { fontSize: 18, fontWeight: 600, my: 1 },
        "& h3": { fontSize: 16, fontWeight: 600, my: 0.75 },
        "& h4, & h5, & h6": { fontSize: 14, fontWeight: 600, my: 0.5 },
      }}
    >
      <MuiMarkdown options={OPTIONS}>{text}</MuiMarkdown>
    </Box>
  );
});
