// The graph column's drawing: vector images of the visible slice of rows.
import { memo, type MouseEvent, type ReactNode } from "react";
import type { Commit } from "../../shell/commands";
import {
  EDGE_OVERSCAN,
  NODE_RADIUS,
  ROW_HEIGHT,
  TOP_PADDING,
  edgePath,
  edgesInRows,
  laneX,
  passThroughRuns,
  renderedSlice,
  rowY,
  type EdgeIndex,
  type GraphStyle,
} from "./geometry";
import { PALETTE, paletteIndexOf, type GraphEdge, type GraphRow } from "./layout";
import { authorColor, authorInitials } from "./refs";

/** Rows per tile of the drawing. */
export const TILE_ROWS = 32;

export type GraphCanvasProps = {
  rows: readonly GraphRow[];
  commits: readonly Commit[];
  edgeIndex: EdgeIndex;
  width: number;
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

const LaneRun = memo(function LaneRun(props: { x: number; y1: number; y2: number; color: string; focused: boolean }) {
  return (
    <line
      x1={props.x}
      x2={props.x}
      y1={props.y1}
      y2={props.y2}
      stroke={props.color}
      strokeWidth={2}
      fill="none"
      opacity={props.focused ? 0.2 : 0.55}
    />
  );
});

const EdgeLine = memo(function EdgeLine(props: { edge: GraphEdge; graphStyle: GraphStyle; onBranch: boolean; focused: boolean }) {
  const { edge, onBranch } = props;
  return (
    <path
      className="graph-edge"
      d={edgePath(edge, props.graphStyle)}
      stroke={edge.color}
      strokeWidth={onBranch && props.focused ? 2.5 : 2}
      strokeDasharray={edge.dashed ? "4 3" : undefined}
      fill="none"
      opacity={onBranch ? undefined : 0.35}
    />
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

type TileProps = GraphCanvasProps & {
  /** The tile's first and last row, and the rows of the edge overscan within the table's window. */
  tileFirst: number;
  tileLast: number;
  drawFirst: number;
  drawLast: number;
};

// Each row, edge and lane line is its own memoised element: as the table scrolls, only the rows
// that come into a tile are built; those already drawn are left as they are.
const GraphTile = memo(function GraphTile(props: TileProps) {
  const { rows, commits, width, firstRow, lastRow, drawFirst, drawLast, wip, graphStyle, badgeRows, focus } = props;
  const slice = renderedSlice(props.tileFirst, props.tileLast, rows.length, wip);
  const windowRows: GraphRow[] = [];
  for (let r = firstRow; r <= lastRow; r++) windowRows.push(rows[r]);
  const outOfFocus = (sha: string) => focus !== null && !focus.has(sha);
  const focused = focus !== null;

  const edges = edgesInRows(props.edgeIndex, drawFirst, drawLast).map((edge) => ({
    edge,
    onBranch: focus === null || (focus.has(edge.fromSha) && focus.has(edge.toSha)),
  }));
  // Off-branch edges first, so the current branch's lines lie on top.
  const orderedEdges = [...edges.filter((e) => !e.onBranch), ...edges.filter((e) => e.onBranch)];

  const body = (
    <>
      {windowRows.map((r) => (
        <RowTint key={`tint:${r.sha}`} row={r} width={width} dim={outOfFocus(r.sha)} badge={badgeRows.has(r.sha)} />
      ))}
      {passThroughRuns(rows, drawFirst, drawLast).map((s) => (
        <LaneRun key={s.key} x={s.x} y1={s.y1} y2={s.y2} color={s.color} focused={focused} />
      ))}
      {orderedEdges.map(({ edge, onBranch }) => (
        <EdgeLine
          key={`${edge.fromSha}->${edge.toSha}:${edge.fromLane}-${edge.toLane}`}
          edge={edge}
          graphStyle={graphStyle}
          onBranch={onBranch}
          focused={focused}
        />
      ))}
      {windowRows.map((r) => (
        <CommitNode
          key={`node:${r.sha}`}
          row={r}
          commit={commits[r.row]}
          dim={outOfFocus(r.sha)}
          onNodeEnter={props.onNodeEnter}
          onNodeLeave={props.onNodeLeave}
        />
      ))}
    </>
  );

  return (
    <svg
      className="commit-graph-svg"
      width={width}
      height={slice.height}
      aria-hidden="true"
      style={{ position: "absolute", left: 0, top: slice.top }}
    >
      <g transform={`translate(0 ${TOP_PADDING - slice.top})`}>
        {wip ? (
          <>
            {props.tileFirst === 0 && (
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
 * The drawing of the window's rows, with the edge overscan above and below, as a column of tiles of
 * `TILE_ROWS` rows, each an image at a fixed place: a scroll step repaints the few tiles that rows
 * enter or leave, while a single image following the window would be drawn anew at every step.
 * Where an edge crosses from one tile into the next, both draw it, each clipped to its own rows.
 */
export const GraphCanvas = memo(function GraphCanvas(props: GraphCanvasProps) {
  const { rows, firstRow, lastRow } = props;
  const last = Math.min(lastRow, rows.length - 1);
  const drawFirst = Math.max(0, firstRow - EDGE_OVERSCAN);
  const drawLast = Math.min(lastRow + EDGE_OVERSCAN, rows.length - 1);
  const tiles: ReactNode[] = [];
  for (let tile = Math.floor(drawFirst / TILE_ROWS); tile * TILE_ROWS <= drawLast; tile++) {
    const tileFirst = tile * TILE_ROWS;
    const tileLast = Math.min(tileFirst + TILE_ROWS - 1, rows.length - 1);
    tiles.push(
      <GraphTile
        key={tile}
        rows={rows}
        commits={props.commits}
        edgeIndex={props.edgeIndex}
        width={props.width}
        tileFirst={tileFirst}
        tileLast={tileLast}
        firstRow={Math.max(firstRow, tileFirst)}
        lastRow={Math.min(last, tileLast)}
        drawFirst={Math.max(drawFirst, tileFirst)}
        drawLast={Math.min(drawLast, tileLast)}
        wip={props.wip}
        graphStyle={props.graphStyle}
        badgeRows={props.badgeRows}
        focus={props.focus}
        onNodeEnter={props.onNodeEnter}
        onNodeLeave={props.onNodeLeave}
      />,
    );
  }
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
      {tiles}
    </>
  );
});
