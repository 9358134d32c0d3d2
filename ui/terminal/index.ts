// Importing this module gives the frame its terminal dock.
import "@xterm/xterm/css/xterm.css";
import { registerSlot } from "../shell/layout/registry";
import { TerminalDock } from "./TerminalDock";
import "./terminal.css";

registerSlot("terminal", TerminalDock);
