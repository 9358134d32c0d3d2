// Loopback stand-ins for outside services: an HTTPS-style git host that asks for a password, and a
// port on which nothing listens.
import { createServer } from "node:http";

/** A git HTTP server on 127.0.0.1 that answers every request with 401 and a Basic challenge. */
export async function startAuthRequiredServer() {
  const server = createServer((req, res) => {
    res.writeHead(401, { "WWW-Authenticate": 'Basic realm="git"', "Content-Type": "text/plain" });
    res.end("authentication required\n");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}

/** A loopback port that was free a moment ago and on which nothing listens now. */
export async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}
