import "./fonts";
import "./theme.css";
import "./app.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { registerTimeViews } from "../work/time/register";
import { registerDesktopServices } from "../workspace/desktop";
import { AppRoot } from "./AppRoot";
import { enterMainPage } from "./boot";

registerDesktopServices();
registerTimeViews();

enterMainPage(() =>
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  ),
);
