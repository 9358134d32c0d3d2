import { listen } from "../host/event";
import { getCurrentWindow } from "../host/window";

type SplashProgress = { percent: number; message: string };

const fill = document.getElementById("splash-fill");
const message = document.getElementById("splash-message");

void listen<SplashProgress>("splash-progress", ({ payload }) => {
  if (fill) fill.style.width = `${Math.min(100, Math.max(0, payload.percent))}%`;
  if (message) message.textContent = payload.message;
});

void getCurrentWindow().show();
