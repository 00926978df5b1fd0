// Answers what Node's URL parser makes of each input: one JSON request per line on stdin
// ({"input": text, "base": text or null}), one JSON answer per line on stdout, in order.
import { createInterface } from 'node:readline';

export function describe(input, base) {
  let url;
  try {
    url = base === null || base === undefined ? new URL(input) : new URL(input, base);
  } catch {
    return { ok: false };
  }
  return {
    ok: true,
    href: url.href,
    protocol: url.protocol,
    username: url.username,
    password: url.password,
    host: url.host,
    hostname: url.hostname,
    port: url.port,
    pathname: url.pathname,
    search: url.search,
    hash: url.hash,
    origin: url.origin,
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
  for await (const line of lines) {
    if (line === '') continue;
    const request = JSON.parse(line);
    process.stdout.write(JSON.stringify(describe(request.input, request.base ?? null)) + '\n');
  }
}
