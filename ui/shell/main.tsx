import "@fontsource/inter/300.css";
import "@fontsource/inter/400.css";
import "@fontsource/inter/500.css";
import "@fontsource/inter/600.css";
import "@fontsource/inter/700.css";
import "@fontsource/jetbrains-mono/400.css";
import "@fontsource/jetbrains-mono/500.css";
import "@fontsource/jetbrains-mono/600.css";
import "./theme.css";
import "./app.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./AppRoot";
import {
  applyPlatformAttributes,
  disableTextAssist,
  finishSplash,
  getDistribution,
  interceptExternalLinks,
  startCloudSyncTrigger,
} from "./boot";
import { isInsideHost } from "./persist";
import { applyTheme, currentTheme } from "./theme";

const BOOT_FALLBACK_MS = 45_000;

applyPlatformAttributes();
applyTheme(currentTheme());
startCloudSyncTrigger();
interceptExternalLinks();
disableTextAssist();
// The main window must appear even when a boot step hangs.
if (isInsideHost()) setTimeout(() => void finishSplash(), BOOT_FALLBACK_MS);

const render = () =>
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
void getDistribution().then(render, render);
