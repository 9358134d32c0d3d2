// The graph column's drawing: the rows' tints, the lanes and edges, and the commit nodes of the
// visible slice of rows, painted on a column of canvas tiles the width of the column's visible part.
import { memo, useContext, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { afterNextFrame } from "../../host/frames";
import { LayoutBehind } from "../../shell/layout/layoutParts";
import type { Commit } from "../../shell/commands";
import {
  EDGE_OVERSCAN,
  NODE_RADIUS,
  ROW_HEIGHT,
  TOP_PADDING,
  laneStrokes,
  laneX,
  renderedSlice,
  rowY,
  strokeBatches,
  type EdgeIndex,
  type GraphStyle,
  type LaneView,
} from "./geometry";
import type { GraphRow } from "./layout";
import { authorColor, authorInitials } from "./refs";

export type GraphCanvasProps = {
  rows: readonly GraphRow[];
  commits: readonly Commit[];
  edgeIndex: EdgeIndex;
  width: number;
  /** The part of the drawing that the graph column shows: its left edge and width (all of it when absent). */
  viewLeft?: number;
  viewWidth?: number;
  /** First and last commit row of the table's window. */
  firstRow: number;
  lastRow: number;
  wip: boolean;
  graphStyle: GraphStyle;
  /** Whether a commit's row shows ref badges, which a line joins to its node. */
  showsBadges: (commit: Commit) => boolean;
  focus: ReadonlySet<string> | null;
};

/** A row's tint, from its node's lane to the drawing's right edge, and its line to the ref badges. */
export type TintMark = { row: number; x: number; width: number; color: string; dim: boolean; badge: boolean };

/** A commit's node: a circle with the author's initials, or a dashed square for a stash. */
export type NodeMark = {
  sha: string;
  x: number;
  y: number;
  color: string;
  /** The author's colour, which fills the circle and its initials. */
  author: string;
  initials: string;
  stash: boolean;
  dim: boolean;
};

const STASH_SIDE = 24;
const STASH_CORNER = 1.5;
const STASH_ICON = 14;
/** The nodes' initials: bold Inter at 9 pixels. */
const INITIALS_FONT = "700 9px Inter, sans-serif";
/** The side of a node's prepared image: the circle and half its outline. */
const SPRITE_SIZE = 2 * NODE_RADIUS + 4;
/** Prepared node images kept per theme; a history has far fewer author and colour pairs. */
const SPRITE_LIMIT = 4096;

const isStash = (commit: Commit) => commit.refs.some((ref) => ref.type === "stash");

/** The tints and nodes of the rows `first` to `last`, top to bottom. */
export function rowMarks(
  rows: readonly GraphRow[],
  commits: readonly Commit[],
  first: number,
  last: number,
  width: number,
  focus: ReadonlySet<string> | null,
  showsBadges: (commit: Commit) => boolean,
): { tints: TintMark[]; nodes: NodeMark[] } {
  const tints: TintMark[] = [];
  const nodes: NodeMark[] = [];
  for (let r = Math.max(0, first); r <= Math.min(last, rows.length - 1); r++) {
    const row = rows[r];
    const commit = commits[r];
    const x = laneX(row.lane);
    const dim = focus !== null && !focus.has(row.sha);
    tints.push({ row: r, x, width: Math.max(0, width - x), color: row.color, dim, badge: showsBadges(commit) });
    nodes.push({
      sha: row.sha,
      x,
      y: rowY(r),
      color: row.color,
      author: authorColor(commit.author),
      initials: authorInitials(commit.author.name),
      stash: isStash(commit),
      dim,
    });
  }
  return { tints, nodes };
}

/**
 * The commit row whose node lies under the point (x, y) of the drawing, its rows counted from the
 * first commit; null when the point is off every node of the rows `first` to `last`.
 */
export function nodeAt(rows: readonly GraphRow[], commits: readonly Commit[], x: number, y: number, first: number, last: number): number | null {
  const r = Math.floor(y / ROW_HEIGHT);
  if (r < Math.max(0, first) || r > Math.min(last, rows.length - 1)) return null;
  const dx = x - laneX(rows[r].lane);
  const dy = y - rowY(r);
  if (isStash(commits[r])) return Math.abs(dx) <= STASH_SIDE / 2 && Math.abs(dy) <= STASH_SIDE / 2 ? r : null;
  return dx * dx + dy * dy <= NODE_RADIUS * NODE_RADIUS ? r : null;
}

/** The face of the nodes' initials (see INITIALS_FONT). */
export function isInitialsFace(face: Pick<FontFace, "family" | "weight">): boolean {
  return face.family.replace(/["']/g, "").trim() === "Inter" && (face.weight === "700" || face.weight === "bold");
}

/**
 * A number that changes whenever the page's theme, zoom or fonts do: the colours are read from the
 * theme, the bitmap's pixels follow the zoom and the initials the fonts, so each calls for painting again.
 */
function usePaintVersion(): number {
  const [version, setVersion] = useState(0);
  useEffect(() => {
    const bump = () => setVersion((v) => v + 1);
    window.addEventListener("resize", bump);
    const observer = typeof MutationObserver === "undefined" ? null : new MutationObserver(bump);
    observer?.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme", "class", "style"] });
    // The initials are painted in the interface's font, which may arrive after the first nodes. The
    // parts of other faces read ahead once the page is idle change nothing drawn here: painting again
    // for each of them kept a restored history busy for seconds after its open.
    const fonts = typeof document.fonts === "undefined" ? null : document.fonts;
    const onFonts = (e: Event) => {
      const faces = (e as Event & { fontfaces?: readonly FontFace[] }).fontfaces;
      if (!faces?.length || faces.some(isInitialsFace)) bump();
    };
    fonts?.addEventListener("loadingdone", onFonts);
    return () => {
      window.removeEventListener("resize", bump);
      fonts?.removeEventListener("loadingdone", onFonts);
      observer?.disconnect();
    };
  }, []);
  return version;
}

/** Red, green and blue from 0 to 255, and opacity from 0 to 1. */
export type Rgba = [number, number, number, number];

/** What `color-mix(in srgb, a share, b)` gives: the channels weighted by share and by opacity. */
export function mixRgba(a: Rgba, share: number, b: Rgba): Rgba {
  const alpha = a[3] * share + b[3] * (1 - share);
  const channel = (i: number) => (alpha === 0 ? 0 : Math.round((a[i] * a[3] * share + b[i] * b[3] * (1 - share)) / alpha));
  return [channel(0), channel(1), channel(2), alpha];
}

/** The channels of a colour as a canvas writes it back ("#rrggbb" or "rgba(r, g, b, a)"); black otherwise. */
export function canvasColourRgba(text: string): Rgba {
  const hex = /^#([\da-f]{2})([\da-f]{2})([\da-f]{2})$/i.exec(text);
  if (hex) return [parseInt(hex[1], 16), parseInt(hex[2], 16), parseInt(hex[3], 16), 1];
  const numbers = /^rgba?\(([^)]*)\)$/.exec(text)?.[1].split(",").map(Number);
  return numbers && numbers.length >= 3 ? [numbers[0], numbers[1], numbers[2], numbers[3] ?? 1] : [0, 0, 0, 1];
}

const rgbaText = ([r, g, b, a]: Rgba) => `rgba(${r}, ${g}, ${b}, ${a})`;

/**
 * The theme's colours as the canvas takes them, each style variable read once per theme: reading the
 * computed style inside a scroll step would make the page work out its styles then and there.
 */
class Colours {
  private readonly resolved = new Map<string, string>();
  private readonly channels = new Map<string, Rgba>();
  private readonly mixes = new Map<string, string>();
  private readonly sprites = new Map<string, HTMLCanvasElement | null>();
  private readonly tints = new Map<string, CanvasGradient>();
  private style: CSSStyleDeclaration | null = null;

  /** A canvas of its own to read colours with, apart from those being painted. */
  private readonly context = document.createElement("canvas").getContext("2d");

  constructor(
    private readonly element: Element,
    readonly scale: number,
  ) {}

  /**
   * An image of `size` pixels drawn once by `draw` and kept under `key`: painting text costs far
   * more than copying pixels, and the same node (initials and colours) recurs row after row.
   */
  sprite(key: string, size: number, draw: (context: CanvasRenderingContext2D) => void): HTMLCanvasElement | null {
    let image = this.sprites.get(key);
    if (image === undefined) {
      if (this.sprites.size >= SPRITE_LIMIT) this.sprites.clear();
      image = document.createElement("canvas");
      image.width = image.height = Math.ceil(size * this.scale);
      const context = image.getContext("2d");
      if (context) {
        context.scale(this.scale, this.scale);
        draw(context);
      } else image = null;
      this.sprites.set(key, image);
    }
    return image;
  }

  /**
   * A row's tint from its lane at `x` across `width`, made once per colour and place: each gradient
   * holds the engine's shader until a full collection finds it, and painting one per row held tens of
   * megabytes over a long scroll. A history has far fewer colours and lanes.
   */
  tint(context: CanvasRenderingContext2D, colour: string, x: number, width: number): CanvasGradient {
    const key = `${colour}|${x}|${width}`;
    let gradient = this.tints.get(key);
    if (gradient === undefined) {
      if (this.tints.size >= SPRITE_LIMIT) this.tints.clear();
      gradient = context.createLinearGradient(x, 0, x + width, 0);
      gradient.addColorStop(0, this.faded(colour, 0.08));
      gradient.addColorStop(1, this.faded(colour, 0.22));
      this.tints.set(key, gradient);
    }
    return gradient;
  }

  /** A colour of the drawing ("var(--name)" or any colour the canvas knows) as the canvas takes it. */
  get(colour: string): string {
    let value = this.resolved.get(colour);
    if (value === undefined) {
      const variable = /^var\((--[\w-]+)\)$/.exec(colour);
      if (variable) this.style ??= getComputedStyle(this.element);
      value = (variable && this.style!.getPropertyValue(variable[1]).trim()) || colour;
      this.resolved.set(colour, value);
    }
    return value;
  }

  private rgba(colour: string): Rgba {
    let c = this.channels.get(colour);
    if (c === undefined) {
      // The canvas writes back any colour it was given as "#rrggbb" or "rgba(r, g, b, a)".
      const context = this.context;
      if (context) {
        context.fillStyle = "#000";
        context.fillStyle = this.get(colour);
      }
      c = canvasColourRgba(String(context?.fillStyle ?? ""));
      this.channels.set(colour, c);
    }
    return c;
  }

  /** The colour at the given opacity. */
  faded(colour: string, opacity: number): string {
    const [r, g, b, a] = this.rgba(colour);
    return rgbaText([r, g, b, a * opacity]);
  }

  /** `color-mix(in srgb, a share, b)`. */
  mix(a: string, share: number, b: string): string {
    const key = `${a}|${share}|${b}`;
    let value = this.mixes.get(key);
    if (value === undefined) {
      value = rgbaText(mixRgba(this.rgba(a), share, this.rgba(b)));
      this.mixes.set(key, value);
    }
    return value;
  }
}

function roundedRect(context: CanvasRenderingContext2D, left: number, top: number, width: number, height: number, radius: number) {
  const right = left + width;
  const bottom = top + height;
  context.beginPath();
  context.moveTo(left + radius, top);
  context.arcTo(right, top, right, bottom, radius);
  context.arcTo(right, bottom, left, bottom, radius);
  context.arcTo(left, bottom, left, top, radius);
  context.arcTo(left, top, right, top, radius);
  context.closePath();
}

function paintTint(context: CanvasRenderingContext2D, colours: Colours, t: TintMark) {
  const dim = t.dim;
  if (t.width > 0) {
    context.globalAlpha = dim ? 0.35 : 1;
    context.fillStyle = colours.tint(context, t.color, t.x, t.width);
    context.fillRect(t.x, ROW_HEIGHT * t.row + 1, t.width, ROW_HEIGHT - 3);
  }
  if (t.badge) {
    context.globalAlpha = dim ? 0.2 : 0.5;
    context.strokeStyle = colours.get(t.color);
    context.lineWidth = 2;
    context.setLineDash([]);
    context.beginPath();
    context.moveTo(0, rowY(t.row));
    context.lineTo(t.x, rowY(t.row));
    context.stroke();
  }
}

function paintNode(context: CanvasRenderingContext2D, colours: Colours, n: NodeMark) {
  context.setLineDash([]);
  if (n.dim) {
    context.globalAlpha = 1;
    context.fillStyle = colours.get("var(--bg-primary)");
    context.beginPath();
    context.arc(n.x, n.y, NODE_RADIUS, 0, 2 * Math.PI);
    context.fill();
  }
  context.globalAlpha = n.dim ? 0.45 : 1;
  const colour = colours.get(n.color);
  if (n.stash) {
    const half = STASH_SIDE / 2;
    roundedRect(context, n.x - half, n.y - half, STASH_SIDE, STASH_SIDE, STASH_CORNER);
    context.fillStyle = colours.mix(n.color, 0.18, "var(--bg-primary)");
    context.fill();
    // The dashes are measured along the square's outline as if it were 100 long.
    const unit = (4 * (STASH_SIDE - 2 * STASH_CORNER) + 2 * Math.PI * STASH_CORNER) / 100;
    context.setLineDash([3 * unit, 1.5 * unit]);
    context.strokeStyle = colour;
    context.lineWidth = 1.25;
    context.stroke();
    // The stash icon: a box with a lid.
    const left = n.x - STASH_ICON / 2;
    const top = n.y - STASH_ICON / 2;
    context.setLineDash([]);
    context.lineWidth = 1.5;
    roundedRect(context, left + 1, top + 5, STASH_ICON - 2, STASH_ICON - 6, 1.5);
    context.stroke();
    context.strokeRect(left, top + 2, STASH_ICON, 3);
    context.beginPath();
    context.moveTo(n.x - 2, top + 8);
    context.lineTo(n.x + 2, top + 8);
    context.stroke();
    return;
  }
  const sprite = colours.sprite(`${n.initials}|${n.author}|${n.color}`, SPRITE_SIZE, (sc) => {
    const c = SPRITE_SIZE / 2;
    sc.beginPath();
    sc.arc(c, c, NODE_RADIUS, 0, 2 * Math.PI);
    sc.fillStyle = colours.mix(n.author, 0.3, "var(--bg-primary)");
    sc.fill();
    sc.strokeStyle = colour;
    sc.lineWidth = 1.5;
    sc.stroke();
    sc.font = INITIALS_FONT;
    sc.textAlign = "center";
    sc.textBaseline = "middle";
    sc.fillStyle = colours.mix(n.author, 0.55, "var(--text-primary)");
    sc.fillText(n.initials, c, c);
  });
  if (sprite) context.drawImage(sprite, n.x - SPRITE_SIZE / 2, n.y - SPRITE_SIZE / 2, SPRITE_SIZE, SPRITE_SIZE);
}

/** Rows per tile of the drawing. */
export const TILE_ROWS = 32;

type TileProps = Pick<GraphCanvasProps, "rows" | "commits" | "edgeIndex" | "wip" | "graphStyle" | "focus" | "showsBadges"> & {
  /** The tile's first and last row. */
  first: number;
  last: number;
  /** The part of the drawing in view: its left edge and width; and the whole drawing's width. */
  left: number;
  width: number;
  drawingWidth: number;
  /** The theme's colours, shared by the tiles and made again when `paintVersion` changes. */
  colours: RefObject<Colours | null>;
  paintVersion: number;
  /** Unseen (the layout is built behind the home view): painted once it shows. */
  unseen: boolean;
  /** No tile of the window is in this place now: the canvas is hidden and keeps its pixels. */
  parked?: boolean;
};

/** What a tile's bitmap was painted from: all of it but the left edge, which a sideways step may move. */
type PaintedTile = { inputs: readonly unknown[]; left: number };

/** A bitmap to hold a tile's pixels while they move over, shared: tiles paint one at a time. */
let scratch: HTMLCanvasElement | null = null;

/**
 * Moves the tile's pixels `shift` bitmap pixels to the left (right when negative) and clears what
 * they leave; false when the bitmap could not be copied.
 */
function shiftPixels(canvas: HTMLCanvasElement, context: CanvasRenderingContext2D, shift: number): boolean {
  scratch ??= document.createElement("canvas");
  if (scratch.width < canvas.width || scratch.height < canvas.height) {
    scratch.width = Math.max(scratch.width, canvas.width);
    scratch.height = Math.max(scratch.height, canvas.height);
  }
  const copy = scratch.getContext("2d");
  if (!copy) return false;
  copy.clearRect(0, 0, canvas.width, canvas.height);
  copy.drawImage(canvas, 0, 0);
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.globalAlpha = 1;
  context.clearRect(0, 0, canvas.width, canvas.height);
  context.drawImage(scratch, 0, 0, canvas.width, canvas.height, -shift, 0, canvas.width, canvas.height);
  return true;
}

/** One tile of rows: its tints, beneath the lanes and edges that cross it, beneath its nodes. */
const GraphTile = memo(function GraphTile(props: TileProps) {
  const { rows, commits, edgeIndex, wip, graphStyle, focus, showsBadges, first, last, left, width, drawingWidth } = props;
  const ref = useRef<HTMLCanvasElement>(null);
  const painted = useRef<PaintedTile | null>(null);
  const slice = renderedSlice(first, last, rows.length, wip);
  useLayoutEffect(() => {
    if (props.unseen || props.parked) return;
    const canvas = ref.current;
    // Pages without a 2D canvas (the unit tests' document) draw nothing.
    const context = typeof Path2D === "undefined" ? null : canvas?.getContext("2d");
    if (!canvas || !context) return;
    const scale = window.devicePixelRatio || 1;
    const w = Math.max(0, Math.ceil(width * scale));
    const h = Math.max(0, Math.ceil(slice.height * scale));
    if (props.colours.current?.scale !== scale) props.colours.current = new Colours(canvas, scale);
    const palette = props.colours.current;
    const inputs = [rows, commits, edgeIndex, wip, graphStyle, focus, showsBadges, first, last, width, drawingWidth, slice.top, palette];
    const before = painted.current;
    painted.current = { inputs, left };
    // The lanes following the rows sideways move the view over the same drawing: the pixels still in
    // view move with it and only the strip that comes into view is painted.
    let view: LaneView = { left, right: left + width };
    const shift = before === null ? 0 : (left - before.left) * scale;
    const moved =
      before !== null &&
      canvas.width === w &&
      canvas.height === h &&
      Math.abs(left - before.left) < width &&
      // Whole bitmap pixels only, so that the moved pixels and the painted strip meet exactly.
      [left, before.left, width].every((v) => Number.isInteger(v * scale)) &&
      inputs.every((input, i) => input === before.inputs[i]) &&
      shiftPixels(canvas, context, shift);
    if (moved) {
      view = left > before.left ? { left: before.left + width, right: left + width } : { left, right: before.left };
    } else if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    } else {
      context.setTransform(1, 0, 0, 1, 0, 0);
      context.clearRect(0, 0, w, h);
    }
    // The drawing's own coordinates: y 0 at the top padding, above the work-in-progress row.
    context.setTransform(scale, 0, 0, scale, -left * scale, (TOP_PADDING - slice.top) * scale);
    context.save();
    if (moved) {
      context.beginPath();
      context.rect(view.left, slice.top - TOP_PADDING, view.right - view.left, slice.height);
      context.clip();
    }
    paintTile(context, palette, props, view);
    context.restore();
  }, [rows, commits, edgeIndex, wip, graphStyle, focus, showsBadges, first, last, left, width, drawingWidth, slice.top, slice.height, props.colours, props.paintVersion, props.unseen, props.parked]);
  return (
    <canvas
      ref={ref}
      className="commit-graph-drawing"
      aria-hidden="true"
      hidden={props.parked}
      style={{ position: "absolute", left, top: slice.top, width, height: slice.height }}
    />
  );
});

/** Paints the tile's rows where they meet `view`, in the drawing's own coordinates. */
function paintTile(context: CanvasRenderingContext2D, palette: Colours, props: TileProps, view: LaneView) {
  const { rows, commits, edgeIndex, wip, graphStyle, focus, showsBadges, first, last, drawingWidth } = props;
  if (wip && first === 0) {
    context.globalAlpha = 1;
    context.strokeStyle = palette.get("var(--info)");
    context.lineWidth = 2;
    context.setLineDash([4, 3]);
    context.beginPath();
    context.moveTo(laneX(0), 26);
    context.lineTo(laneX(0), 32);
    context.stroke();
  }
  if (wip) context.translate(0, ROW_HEIGHT);

  const marks = rowMarks(rows, commits, first, last, drawingWidth, focus, showsBadges);
  // Nodes wholly outside the part being painted are left out.
  const inView = (x: number) => x + STASH_SIDE / 2 >= view.left && x - STASH_SIDE / 2 <= view.right;
  for (const t of marks.tints) paintTint(context, palette, t);
  for (const stroke of strokeBatches(laneStrokes(rows, edgeIndex, first, last, graphStyle, focus, view))) {
    context.globalAlpha = stroke.opacity;
    context.strokeStyle = palette.get(stroke.color);
    context.lineWidth = stroke.width;
    context.setLineDash(stroke.dash ?? []);
    context.stroke(new Path2D(stroke.d));
  }
  for (const n of marks.nodes) if (inView(n.x)) paintNode(context, palette, n);
}

/**
 * The drawing of the window's rows and the edge overscan above and below, as a column of tiles of
 * `TILE_ROWS` rows at fixed places, each a canvas the width of the graph column's visible part:
 * beneath, the rows' tints and their lines to the ref badges; then the lanes passing through and the
 * edges; on top, the nodes. A scroll step paints only the tiles that rows enter, on bitmaps of fixed
 * size with only what is in view, instead of adding and removing elements, so a history of sixty
 * lanes scrolls as fast as one of three.
 */
export const GraphCanvas = memo(function GraphCanvas(props: GraphCanvasProps) {
  const { rows, firstRow, lastRow } = props;
  const colours = useRef<Colours | null>(null);
  const paintVersion = usePaintVersion();
  const behind = useContext(LayoutBehind);
  // The drawing's first paint waits for the frame after the one that shows its rows: the first
  // screen of a history lays out and paints every row in that frame, and painting the lanes too
  // (their code run for the first time, the theme's colours read) ran it well past the budget.
  const [firstFrame, setFirstFrame] = useState(true);
  useEffect(() => {
    if (!firstFrame || behind) return;
    // Pieces of a long answer are not held back for it: that cost the open a frame for a paint of
    // twenty milliseconds.
    return afterNextFrame(() => setFirstFrame(false));
  }, [firstFrame, behind]);
  const unseen = behind || firstFrame;
  // The theme's colours are read again after the theme, zoom or fonts changed.
  const paintedVersion = useRef(paintVersion);
  if (paintedVersion.current !== paintVersion) {
    paintedVersion.current = paintVersion;
    colours.current = null;
  }
  const drawFirst = Math.max(0, firstRow - EDGE_OVERSCAN);
  const drawLast = Math.min(lastRow + EDGE_OVERSCAN, rows.length - 1);
  const left = props.viewLeft ?? 0;
  const width = Math.max(0, Math.min(props.viewWidth ?? props.width, props.width - left));
  // Each canvas holds one place of the column: a tile that scrolls out gives its canvas, and the
  // bitmap behind it, to the one that scrolls in, instead of the page making a new bitmap each time.
  // As many places as the most tiles that rows of this window can touch, so no two tiles share one.
  // The window touches one tile fewer every few steps: the place left empty keeps its canvas, hidden,
  // for the next tile; given up, each came back as a new bitmap, and the page kept every old one
  // until its next full collection, tens of megabytes over a long scroll.
  const slots = Math.floor((lastRow - firstRow + 2 * EDGE_OVERSCAN) / TILE_ROWS) + 2;
  // What every place of the column draws with; a place differs only in its rows.
  const shared = {
    rows,
    commits: props.commits,
    edgeIndex: props.edgeIndex,
    wip: props.wip,
    graphStyle: props.graphStyle,
    focus: props.focus,
    showsBadges: props.showsBadges,
    left,
    width,
    drawingWidth: props.width,
    colours,
    paintVersion,
    unseen,
  };
  const tiles: ReactNode[] = Array.from({ length: slots }, (_, place) => (
    <GraphTile key={place} {...shared} first={0} last={-1} parked />
  ));
  for (let tile = Math.floor(drawFirst / TILE_ROWS); tile * TILE_ROWS <= drawLast; tile++) {
    const first = tile * TILE_ROWS;
    tiles[tile % slots] = (
      <GraphTile
        key={tile % slots}
        {...shared}
        first={first}
        last={Math.min(first + TILE_ROWS - 1, rows.length - 1)}
      />
    );
  }
  return <>{tiles}</>;
});
