// Importing this module hands the area's views to the frame (see ../../shell/layout/registry).
import "./inspect.css";
import { registerPanel, registerSlot } from "../../shell/layout/registry";
import { BisectPanel } from "./BisectPanel";
import { BlamePanel } from "./BlamePanel";
import { CommitDetails } from "./CommitDetails";
import { FileHistoryPanel } from "./FileHistoryPanel";
import { ReflogPanel } from "./ReflogPanel";
import { SearchView } from "./SearchPanel";

registerSlot("commitDetails", CommitDetails);
registerSlot("search", SearchView);
// The palette offers main panels by their registered view; the layout itself shows the search slot.
registerPanel("search", SearchView);
registerPanel("file-history", FileHistoryPanel);
registerPanel("blame", BlamePanel);
registerPanel("reflog", ReflogPanel);
registerPanel("bisect", BisectPanel);
