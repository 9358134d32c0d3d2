// The graph column's drawing: the lanes and edges of the visible slice of rows painted on a canvas,
// between vector images of the rows' tints beneath and of their nodes on top.
import { memo, useEffect, useLayoutEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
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
} from "./geometry";
import { PALETTE, paletteIndexOf, type GraphRow } from "./layout";
import { authorColor, authorInitials } from "./refs";

/** Rows per tile of the drawing. */
export const TILE_ROWS = 32;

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
  badgeRows: ReadonlySet<string>;
  focus: ReadonlySet<string> | null;
  onNodeEnter?: (commit: Commit, event: MouseEvent) => void;
  onNodeLeave?: () => void;
};

function StashIcon({ x, y, color }: { x: number; y: number; color: string }) {
  // A small box with a lid, 14 pixels, centred on the node.
  const s = 14;
  const left = x - s / 2;
  const top = y - s / 2;
  return (
    <g className="graph-stash-icon" stroke={color} strokeWidth={1.5} fill="none" pointerEvents="none">
      <rect x={left + 1} y={top + 5} width={s - 2} height={s - 6} rx={1.5} />
      <path d={`M ${left} ${top + 2} H ${left + s} V ${top + 5} H ${left} Z`} />
      <path d={`M ${x - 2} ${top + 8} H ${x + 2}`} />
    </g>
  );
}

/** A row's tint and, when the row shows ref badges, the line from the badges to its node. */
const RowTint = memo(function RowTint({ row, width, dim, badge }: { row: GraphRow; width: number; dim: boolean; badge: boolean }) {
  const x = laneX(row.lane);
  return (
    <g>
      <rect
        className="graph-row-tint"
        x={x}
        y={ROW_HEIGHT * row.row + 1}
        width={Math.max(0, width - x)}
        height={ROW_HEIGHT - 3}
        fill={`url(#graph-row-tint-${paletteIndexOf(row.color)})`}
        opacity={dim ? 0.35 : undefined}
      />
      {badge && (
        <line
          className="graph-badge-connector"
          x1={0}
          x2={x}
          y1={rowY(row.row)}
          y2={rowY(row.row)}
          stroke={row.color}
          strokeWidth={2}
          strokeOpacity={dim ? 0.2 : 0.5}
        />
      )}
    </g>
  );
});

type NodeProps = {
  row: GraphRow;
  commit: Commit;
  dim: boolean;
  onNodeEnter?: (commit: Commit, event: MouseEvent) => void;
  onNodeLeave?: () => void;
};

const CommitNode = memo(function CommitNode({ row: r, commit, dim, onNodeEnter, onNodeLeave }: NodeProps) {
  const x = laneX(r.lane);
  const y = rowY(r.row);
  const isStash = commit.refs.some((ref) => ref.type === "stash");
  const a = authorColor(commit.author);
  return (
    <g
      className={`graph-node${isStash ? " stash" : ""}`}
      data-sha={r.sha}
      onMouseEnter={(e) => onNodeEnter?.(commit, e)}
      onMouseLeave={() => onNodeLeave?.()}
    >
      {dim && <circle cx={x} cy={y} r={NODE_RADIUS} fill="var(--bg-primary)" />}
      <g opacity={dim ? 0.45 : undefined}>
        {isStash ? (
          <>
            <rect
              x={x - 12}
              y={y - 12}
              width={24}
              height={24}
              rx={1.5}
              fill={`color-mix(in srgb, ${r.color} 18%, var(--bg-primary))`}
              stroke={r.color}
              strokeWidth={1.25}
              strokeDasharray="3 1.5"
              pathLength={100}
            />
            <StashIcon x={x} y={y} color={r.color} />
          </>
        ) : (
          <>
            <circle
              cx={x}
              cy={y}
              r={NODE_RADIUS}
              stroke={r.color}
              strokeWidth={1.5}
              fill={`color-mix(in srgb, ${a} 30%, var(--bg-primary))`}
            />
            <text
              x={x}
              y={y}
              textAnchor="middle"
              dominantBaseline="central"
              fontFamily="Inter, sans-serif"
              fontSize={9}
              fontWeight={700}
              fill={`color-mix(in srgb, ${a} 55%, var(--text-primary))`}
              pointerEvents="none"
            >
              {authorInitials(commit.author.name)}
            </text>
          </>
        )}
      </g>
    </g>
  );
});

type TileProps = Omit<GraphCanvasProps, "edgeIndex" | "graphStyle" | "viewLeft" | "viewWidth"> & {
  /** What the tile holds: the rows' tints and badge connectors beneath the lanes, or their nodes above them. */
  layer: "under" | "over";
  /** The tile's first and last row. */
  tileFirst: number;
  tileLast: number;
};

// Each row's tint and node is its own memoised element: as the table scrolls, only the rows that
// come into a tile are built; those already drawn are left as they are. Nothing here depends on
// how many lanes the graph has.
const GraphTile = memo(function GraphTile(props: TileProps) {
  const { rows, commits, width, firstRow, lastRow, wip, badgeRows, focus } = props;
  const slice = renderedSlice(props.tileFirst, props.tileLast, rows.length, wip);
  const windowRows: GraphRow[] = [];
  for (let r = firstRow; r <= lastRow; r++) windowRows.push(rows[r]);
  const outOfFocus = (sha: string) => focus !== null && !focus.has(sha);

  const body =
    props.layer === "under"
      ? windowRows.map((r) => (
          <RowTint key={`tint:${r.sha}`} row={r} width={width} dim={outOfFocus(r.sha)} badge={badgeRows.has(r.sha)} />
        ))
      : windowRows.map((r) => (
          <CommitNode
            key={`node:${r.sha}`}
            row={r}
            commit={commits[r.row]}
            dim={outOfFocus(r.sha)}
            onNodeEnter={props.onNodeEnter}
            onNodeLeave={props.onNodeLeave}
          />
        ));

  return (
    <svg
      className={props.layer === "under" ? "commit-graph-tints" : "commit-graph-svg"}
      width={width}
      height={slice.height}
      aria-hidden="true"
      style={{ position: "absolute", left: 0, top: slice.top }}
    >
      <g transform={`translate(0 ${TOP_PADDING - slice.top})`}>
        {wip ? (
          <>
            {props.layer === "under" && props.tileFirst === 0 && (
              <line
                className="graph-wip-connector"
                x1={laneX(0)}
                x2={laneX(0)}
                y1={26}
                y2={32}
                stroke="var(--info)"
                strokeWidth={2}
                strokeDasharray="4 3"
              />
            )}
            <g transform={`translate(0 ${ROW_HEIGHT})`}>{body}</g>
          </>
        ) : (
          body
        )}
      </g>
    </svg>
  );
});

/**
 * A number that changes whenever the page's theme or zoom does: the colours are read from the theme
 * and the bitmap's pixels follow the zoom, so both call for painting again.
 */
function usePaintVersion(): number {
  const [version, setVersion] = useState(0);
  useEffect(() => {
    const bump = () => setVersion((v) => v + 1);
    window.addEventListener("resize", bump);
    const observer = typeof MutationObserver === "undefined" ? null : new MutationObserver(bump);
    observer?.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme", "class", "style"] });
    return () => {
      window.removeEventListener("resize", bump);
      observer?.disconnect();
    };
  }, []);
  return version;
}

type LaneCanvasProps = Pick<GraphCanvasProps, "rows" | "edgeIndex" | "wip" | "graphStyle" | "focus"> & {
  first: number;
  last: number;
  left: number;
  width: number;
};

/**
 * The lanes passing through and the edges of the rows `first` to `last`, painted on one canvas the
 * size of the graph column's visible part: a scroll step repaints a bitmap of fixed size with only
 * the lines in view, instead of adding and removing an element per line, so a history of sixty
 * lanes scrolls as fast as one of three.
 */
const LaneCanvas = memo(function LaneCanvas({ rows, edgeIndex, wip, graphStyle, focus, first, last, left, width }: LaneCanvasProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  const paintVersion = usePaintVersion();
  const slice = renderedSlice(first, last, rows.length, wip);
  useLayoutEffect(() => {
    const canvas = ref.current;
    // Pages without a 2D canvas (the unit tests' document) draw no lines.
    const context = typeof Path2D === "undefined" ? null : canvas?.getContext("2d");
    if (!canvas || !context) return;
    const scale = window.devicePixelRatio || 1;
    const w = Math.max(0, Math.ceil(width * scale));
    const h = Math.max(0, Math.ceil(slice.height * scale));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    } else {
      context.setTransform(1, 0, 0, 1, 0, 0);
      context.clearRect(0, 0, w, h);
    }
    const top = TOP_PADDING - slice.top + (wip ? ROW_HEIGHT : 0);
    context.setTransform(scale, 0, 0, scale, -left * scale, top * scale);
    const style = getComputedStyle(canvas);
    const colours = new Map<string, string>();
    const colour = (c: string) => {
      let value = colours.get(c);
      if (value === undefined) {
        const variable = /^var\((--[\w-]+)\)$/.exec(c);
        value = (variable && style.getPropertyValue(variable[1]).trim()) || c;
        colours.set(c, value);
      }
      return value;
    };
    for (const stroke of strokeBatches(laneStrokes(rows, edgeIndex, first, last, graphStyle, focus, { left, right: left + width }))) {
      context.globalAlpha = stroke.opacity;
      context.strokeStyle = colour(stroke.color);
      context.lineWidth = stroke.width;
      context.setLineDash(stroke.dash ?? []);
      context.stroke(new Path2D(stroke.d));
    }
  }, [rows, edgeIndex, wip, graphStyle, focus, first, last, left, width, slice.top, slice.height, paintVersion]);
  return (
    <canvas
      ref={ref}
      className="commit-graph-lines"
      aria-hidden="true"
      style={{ position: "absolute", left, top: slice.top, width, height: slice.height }}
    />
  );
});

/**
 * The drawing of the window's rows: their tints and nodes as a column of tiles of `TILE_ROWS` rows,
 * each an image at a fixed place (a scroll step rebuilds only the tiles that rows enter or leave),
 * and between them the lanes and edges of the window and the edge overscan above and below.
 */
export const GraphCanvas = memo(function GraphCanvas(props: GraphCanvasProps) {
  const { rows, firstRow, lastRow } = props;
  const last = Math.min(lastRow, rows.length - 1);
  const drawFirst = Math.max(0, firstRow - EDGE_OVERSCAN);
  const drawLast = Math.min(lastRow + EDGE_OVERSCAN, rows.length - 1);
  const tiles = (layer: TileProps["layer"]) => {
    const out: ReactNode[] = [];
    for (let tile = Math.floor(drawFirst / TILE_ROWS); tile * TILE_ROWS <= drawLast; tile++) {
      const tileFirst = tile * TILE_ROWS;
      const tileLast = Math.min(tileFirst + TILE_ROWS - 1, rows.length - 1);
      out.push(
        <GraphTile
          key={`${layer}:${tile}`}
          rows={rows}
          commits={props.commits}
          width={props.width}
          wip={props.wip}
          badgeRows={props.badgeRows}
          focus={props.focus}
          onNodeEnter={props.onNodeEnter}
          onNodeLeave={props.onNodeLeave}
          layer={layer}
          tileFirst={tileFirst}
          tileLast={tileLast}
          firstRow={Math.max(firstRow, tileFirst)}
          lastRow={Math.min(last, tileLast)}
        />,
      );
    }
    return out;
  };
  const viewLeft = props.viewLeft ?? 0;
  return (
    <>
      <svg className="commit-graph-defs" width={0} height={0} aria-hidden="true" style={{ position: "absolute" }}>
        <defs>
          {PALETTE.map((color, i) => (
            <linearGradient key={i} id={`graph-row-tint-${i}`} x1="0" x2="1" y1="0" y2="0">
              <stop offset="0" stopColor={color} stopOpacity={0.08} />
              <stop offset="1" stopColor={color} stopOpacity={0.22} />
            </linearGradient>
          ))}
        </defs>
      </svg>
      {tiles("under")}
      {drawFirst <= drawLast && (
        <LaneCanvas
          rows={rows}
          edgeIndex={props.edgeIndex}
          wip={props.wip}
          graphStyle={props.graphStyle}
          focus={props.focus}
          first={drawFirst}
          last={drawLast}
          left={viewLeft}
          width={Math.max(0, Math.min(props.viewWidth ?? props.width, props.width - viewLeft))}
        />
      )}
      {tiles("over")}
    </>
  );
});
