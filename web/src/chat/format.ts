// Number, size and time formats of the transcript and the composer.

/** Tokens: the plain number below 1,000, then whole thousands "k", millions "M", billions "B" (rounded down). */
export function formatTokens(value: number): string {
  const n = Math.max(0, Math.floor(Number.isFinite(value) ? value : 0));
  if (n < 1_000) return String(n);
  if (n < 1_000_000) return `${Math.floor(n / 1_000)}k`;
  if (n < 1_000_000_000) return `${Math.floor(n / 1_000_000)}M`;
  return `${Math.floor(n / 1_000_000_000)}B`;
}

/**
 * Money in dollars: 2 decimals, 4 below one cent, 6 below a hundredth of a cent. Zero reads "$0.00": the
 * finer precisions exist to show small costs, and a cost of nothing is not a small cost.
 */
export function formatMoney(value: number): string {
  const amount = Number.isFinite(value) ? value : 0;
  const magnitude = Math.abs(amount);
  const digits = magnitude === 0 || magnitude >= 0.01 ? 2 : magnitude >= 0.0001 ? 4 : 6;
  return `$${amount.toLocaleString("en-US", { minimumFractionDigits: digits, maximumFractionDigits: digits })}`;
}

/** A tool's duration: "1.5s" from one second on, else "999ms". */
export function formatDurationMs(ms: number): string {
  if (ms >= 1000) return `${(ms / 1000).toFixed(1)}s`;
  return `${Math.max(0, Math.round(ms))}ms`;
}

/** Elapsed working time: "1h 2m", "3m 4s" or "5s". */
export function formatElapsed(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  if (hours > 0) return `${hours}h ${minutes}m`;
  if (minutes > 0) return `${minutes}m ${seconds % 60}s`;
  return `${seconds}s`;
}

/** A timed wait: at least one second; "45s", "2m" or "2m 5s". */
export function formatDelay(secondsValue: number): string {
  const seconds = Math.max(1, Math.round(secondsValue));
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  const rest = seconds % 60;
  return rest === 0 ? `${minutes}m` : `${minutes}m ${rest}s`;
}

/** A file size: bytes, then kilobytes and megabytes of 1,024 with one decimal. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// Every transcript item shows a clock time on every render, and building a formatter costs far more than
// using one, so the page keeps one.
let clockFormat: Intl.DateTimeFormat | null = null;

/** Hour and minutes in the user's locale; empty for a missing or unreadable time. */
export function formatClock(iso: string | undefined): string {
  if (!iso) return "";
  const time = Date.parse(iso);
  if (Number.isNaN(time)) return "";
  clockFormat ??= new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" });
  return clockFormat.format(time);
}
