#!/usr/bin/env node
// The "browser" that end-to-end programs open web addresses with: it records the address and
// follows it the way a user who consents would, redirects included, so that sign-in flows against
// the loopback fakes complete. Addresses off this machine are only recorded, never fetched.
import { appendFileSync } from "node:fs";

const [visits, address] = process.argv.slice(2);
appendFileSync(visits, `${address}\n`);
try {
  const { hostname } = new URL(address);
  if (hostname === "127.0.0.1" || hostname === "localhost") await fetch(address, { redirect: "follow" });
} catch (error) {
  appendFileSync(visits, `# ${address}: ${error.message}\n`);
}
