// What a browser makes of a URL: Node's URL parser answers, and beside it the standard's reference
// implementation, whatwg-url, whenever the two disagree. Each has bugs of its own (Node resolves "x#y"
// against "mailto:a" and keeps "C:r" from a ".." segment; whatwg-url 15.1 garbles a character after an
// astral one in user info), so a disagreement names the two candidate answers and the reader decides.
//
// whatwg-url 15.1 predates one change of the standard's domain parser (whatwg-url 17 has it, but wants a
// newer Node than Debian's): a domain that is ASCII already is only lower-cased, whatever ToASCII would
// make of it, so its "xn--" labels are copied through undecoded. The reference is given that rule here, in
// the one place the parser asks ToASCII (the strict calls, for validation only, stay as they were).
//
// As a program: one JSON request per line on stdin ({"input": text, "base": text or null}), one JSON answer
// per line on stdout, in order: {"node": <answer>} plus {"reference": <answer>} when the two differ.
import { createInterface } from 'node:readline';
import { createRequire } from 'node:module';
import { URL as ReferenceURL } from 'whatwg-url';

const requireFromReference = createRequire(createRequire(import.meta.url).resolve('whatwg-url'));
const tr46 = requireFromReference('tr46');
const processedToASCII = tr46.toASCII;
tr46.toASCII = (domain, options) =>
  !options.useSTD3ASCIIRules && /^[\x00-\x7f]*$/u.test(domain) ? domain.toLowerCase() : processedToASCII(domain, options);

function describeWith(URLClass, input, base) {
  let url;
  try {
    url = base === null || base === undefined ? new URLClass(input) : new URLClass(input, base);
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

export function judge(input, base) {
  const node = describeWith(URL, input, base);
  const reference = describeWith(ReferenceURL, input, base);
  if (JSON.stringify(node) === JSON.stringify(reference)) return { node };
  return { node, reference };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
  for await (const line of lines) {
    if (line === '') continue;
    const request = JSON.parse(line);
    process.stdout.write(JSON.stringify(judge(request.input, request.base ?? null)) + '\n');
  }
}
