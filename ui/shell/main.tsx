import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { invoke } from "../host/core";
import { App } from "./App";
import "./app.css";

async function boot(): Promise<void> {
  await invoke("splash_progress", { percent: 40, message: "Loading interface" }).catch(() => undefined);
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  await invoke("splash_progress", { percent: 90, message: "Starting" }).catch(() => undefined);
  await invoke("splash_finish").catch(() => undefined);
}

void boot();
