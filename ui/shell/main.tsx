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
import { registerTimeViews } from "../work/time/register";
import { registerDesktopServices } from "../workspace/desktop";
import { AppRoot } from "./AppRoot";
import { enterMainPage } from "./boot";
import { installKeyArrival } from "./keyArrival";

installKeyArrival();
registerDesktopServices();
registerTimeViews();

enterMainPage(() =>
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  ),
);
