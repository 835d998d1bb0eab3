// Reference answers for the URL differential test: reads a JSON array of
// cases (an input text, or [input, base]) and prints one JSON array with,
// for each case, the parsed components or {"failure": true}, as the
// JavaScript engine's own URL class gives them.
import { readFileSync } from 'node:fs';

const cases = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const answers = cases.map((entry) => {
  const [input, base] = Array.isArray(entry) ? entry : [entry, undefined];
  try {
    const url = base === undefined ? new URL(input) : new URL(input, base);
    return {
      href: url.href,
      protocol: url.protocol,
      username: url.username,
      password: url.password,
      hostname: url.hostname,
      port: url.port,
      pathname: url.pathname,
      search: url.search,
      hash: url.hash,
    };
  } catch {
    return { failure: true };
  }
});
process.stdout.write(JSON.stringify(answers));
