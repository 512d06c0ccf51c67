// The monitor's page, drawn with uPlot: live, one update twenty times a
// second with what the monitor saw since the last, kept for a scrolling
// window; or a report, one update of the whole run embedded in the page
// (rig-monitor --report), which needs no server; a report of an incident
// file (rig-monitor --incident) also draws the telemetry the bridge
// received and marks the incidents and phase changes on every chart. At the top what the
// platform is doing; below the charts, each slot's use over the run and
// the command period's histogram. The charts share one cursor, whose
// values each chart's legend shows, and one zoom: a drag across a chart
// zooms every chart to it, a double-click zooms out.
"use strict";

const colours = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#8c564b"];
// The ramps' and parks' shades, on the charts and in the legend.
const shades = { ramp: "rgba(42,138,42,0.15)", park: "rgba(208,112,0,0.18)" };
// The marks of an incident file: [colour, dash, width] by kind.
const markStyles = { incident: ["#c00", [], 2], noted: ["#c00", [4, 3], 1], phase: ["#777", [3, 3], 1],
                     line: ["#7a3fb0", [1, 3], 1] };
// The report's data; none on the live page.
const embedded = document.getElementById("run");

// Each chart: its title, its unit as the platform or Simulink gets it (the
// command's acceleration, rates and angles are the simulator's times the
// bridge's safety factor), and where its values come from (the platform
// command's slots or the wheel's slots of the Simulink record). A command
// chart draws its slots' limit, which the monitor serves from the bridge's
// own table; none for the heading and the wheel.
const layout = [
  { id: "acceleration", title: "acceleration (command)", unit: (factor) => "m/s² × " + factor,
    from: "commands", slots: [0, 1, 2], names: ["forward", "right", "up"] },
  { id: "rates", title: "angular rates (command)", unit: (factor) => "°/s × " + factor,
    from: "commands", slots: [3, 4, 5], names: ["x", "y", "z"] },
  { id: "orientation", title: "roll and pitch (command)", unit: (factor) => "° × " + factor,
    from: "commands", slots: [6, 7], names: ["roll", "pitch"] },
  { id: "heading", title: "heading (command)", unit: (factor) => "° × " + factor,
    from: "commands", slots: [8], names: ["heading"] },
  { id: "wheel", title: "wheel (Simulink record)", unit: () => "axes −1 to 1, paddles 0 or 1",
    from: "records", slots: [0, 1, 2, 3, 4], names: ["steering", "brake", "throttle", "shift down", "shift up"] },
  // Only an incident file has it.
  { id: "telemetry", title: "telemetry received (the simulator's angles)", unit: () => "°",
    from: "telemetry", slots: [0, 1, 2], names: ["roll", "pitch", "heading"], incidentOnly: true },
];

// The platform command's slots, as the monitor's CSV names them.
const slotNames = ["accel_forward", "accel_right", "accel_up", "rate_x", "rate_y", "rate_z", "roll", "pitch",
                   "heading"];

const store = { commands: [], records: [], phases: [], telemetry: [], marks: [], window: 30, latest: 0, period: null,
                gap: 0.25 };
// What the reader asked for: a zoom ([from, to] seconds, or null for the
// window or the whole run); and what the page knows of the stream.
const view = { zoom: null, disconnected: false, fresh: true, lastEvent: 0, motion: null };
const charts = {};
let periodChart = null;
let events = 0;

function people(n) {
  // 12 345: a thin space between thousands.
  return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, "\u2009");
}

function duration(seconds) {
  // As the monitor's own lines write it.
  if (seconds < 0.9995) return seconds.toFixed(3) + " s";
  if (seconds < 9.995) return seconds.toFixed(2) + " s";
  if (seconds < 59.95) return seconds.toFixed(1) + " s";
  const whole = Math.round(seconds);
  const h = Math.floor(whole / 3600), m = Math.floor(whole / 60) % 60, s = whole % 60;
  const two = (v) => String(v).padStart(2, "0");
  return h > 0 ? h + ":" + two(m) + ":" + two(s) : m + ":" + two(s);
}

function limitsAndPhases(limit) {
  return (u) => {
    const ctx = u.ctx;
    const left = u.bbox.left, top = u.bbox.top, width = u.bbox.width, height = u.bbox.height;
    ctx.save();
    ctx.beginPath();
    ctx.rect(left, top, width, height);
    ctx.clip();
    for (const [kind, start, end] of store.phases) {
      const x0 = u.valToPos(start, "x", true), x1 = u.valToPos(end, "x", true);
      ctx.fillStyle = shades[kind];
      ctx.fillRect(x0, top, Math.max(x1 - x0, 2), height);
    }
    for (const [time, kind, text] of store.marks) {
      const [colour, dash, lineWidth] = markStyles[kind] || markStyles.line;
      const x = u.valToPos(time, "x", true);
      ctx.strokeStyle = colour;
      ctx.setLineDash(dash);
      ctx.lineWidth = lineWidth;
      ctx.beginPath();
      ctx.moveTo(x, top);
      ctx.lineTo(x, top + height);
      ctx.stroke();
      if (kind === "incident") {
        ctx.fillStyle = colour;
        ctx.font = "11px sans-serif";
        ctx.textAlign = "left";
        ctx.fillText(text.replace(/^incident: /, ""), x + 3, top + 11);
      }
    }
    ctx.setLineDash([]);
    if (limit > 0) {
      ctx.strokeStyle = "#d00";
      ctx.setLineDash([6, 4]);
      ctx.lineWidth = 1;
      for (const value of [limit, -limit]) {
        const y = u.valToPos(value, "y", true);
        ctx.beginPath();
        ctx.moveTo(left, y);
        ctx.lineTo(left + width, y);
        ctx.stroke();
      }
    }
    ctx.restore();
  };
}

// As wide as the page leaves room for, so that a narrow window scrolls only down.
function chartWidth() {
  return Math.max(200, document.getElementById("charts").clientWidth - 10);
}

// The y range: the limits and a margin in view, unless zoomed in, where
// the values fill the chart.
function yRange(limit) {
  return (u, min, max) => {
    const known = Number.isFinite(min) && Number.isFinite(max);
    if (limit > 0 && !view.zoom) {
      return known ? [Math.min(min, -1.15 * limit), Math.max(max, 1.15 * limit)] : [-1.15 * limit, 1.15 * limit];
    }
    if (!known) return [-1, 1];
    return min === max ? [min - 1, max + 1] : uPlot.rangeNum(min, max, 0.1, true);
  };
}

// Where the cursor is, three decimals: what the legend shows.
function valueText(unit) {
  return (u, value) => (value === null || value === undefined ? "–" : value.toFixed(3) + unit);
}

// A drag across a chart, once let go: every chart zooms to it.
function zoomToSelection(u) {
  const { left, width } = u.select;
  if (width >= 3) zoom([u.posToVal(left, "x"), u.posToVal(left + width, "x")]);
  u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
}

function makeChart(panel, parent, factor, last, axisLabel) {
  const box = document.createElement("div");
  box.className = "chart";
  box.id = "chart-" + panel.id;
  const title = document.createElement("h2");
  title.textContent = panel.title + ", " + panel.unit(factor) + (panel.limit > 0 ? " — limit ±" + panel.limit : "");
  box.appendChild(title);
  parent.appendChild(box);
  const series = [{ label: "time", value: valueText(" s") }].concat(panel.names.map((name, i) => ({
    label: name, stroke: colours[i], width: 1.5, spanGaps: false, value: valueText(""),
  })));

  const options = {
    width: chartWidth(),
    height: last ? 150 : 120,
    scales: { x: { time: false }, y: { range: yRange(panel.limit) } },
    axes: [last ? { label: axisLabel, labelSize: 18, size: 30 } : { size: 28 },
           { size: 44 }],
    series,
    legend: { live: true },
    cursor: {
      sync: { key: "rig-monitor", setSeries: false },
      drag: { x: true, y: false, setScale: false },
      // A double-click zooms every chart out, to the window or the whole run.
      bind: { dblclick: () => () => { zoom(null); return null; } },
    },
    hooks: { draw: [limitsAndPhases(panel.limit)], setSelect: [zoomToSelection] },
  };
  const empty = [[]].concat(panel.names.map(() => []));
  charts[panel.id] = new uPlot(options, empty, box);
}

// A chart's columns: the times, then each slot's values, with a row of
// nulls wherever two points are further apart than the gap, so that uPlot
// breaks the lines there.
function columns(panel) {
  const rows = store[panel.from];
  const times = [];
  const values = panel.slots.map(() => []);
  let previous = null;
  for (const row of rows) {
    if (previous !== null && row[0] - previous > store.gap) {
      times.push((previous + row[0]) / 2);
      for (const each of values) each.push(null);
    }
    times.push(row[0]);
    panel.slots.forEach((slot, i) => values[i].push(row[slot + 1]));
    previous = row[0];
  }
  return [times].concat(values);
}

// The time axis: the zoom where there is one; live the scrolling window;
// a report from the first datagram of the run to its last.
function timeRange() {
  if (view.zoom) return view.zoom;
  if (store.window !== null) {
    return [Math.max(0, store.latest - store.window), Math.max(store.latest, store.window)];
  }
  const firsts = [store.commands, store.records, store.telemetry].filter((rows) => rows.length > 0);
  if (firsts.length === 0) return [0, Math.max(store.latest, 0.001)];
  const first = Math.min(...firsts.map((rows) => rows[0][0]));
  const last = Math.max(...firsts.map((rows) => rows[rows.length - 1][0]));
  return last > first ? [first, last] : [first - 0.5, last + 0.5];
}

function showTime() {
  const [min, max] = timeRange();
  for (const id in charts) charts[id].setScale("x", { min, max });
}

function zoom(range) {
  view.zoom = range;
  showTime();
}

// What the platform is doing, and since when in the monitor's time; the
// page's own "disconnected" once the monitor's stream is lost.
function showState() {
  const box = document.getElementById("state");
  const kind = view.disconnected ? "disconnected" : view.motion ? view.motion.status : "waiting";
  box.className = kind;
  document.getElementById("state-kind").textContent = kind;
  // A lost stream dates from the monitor's last update.
  const since = view.disconnected ? store.latest : view.motion ? view.motion.since : null;
  document.getElementById("state-since").textContent =
    since === null ? "connecting…" : since > 0 ? "since " + since.toFixed(1) + " s" : "since the start";
}

function showFigures(f) {
  const set = (id, text, bad) => {
    const element = document.getElementById(id);
    element.textContent = text;
    element.className = bad ? "bad" : "";
  };
  // As the bridge tells its rate: the median of the seconds with any.
  const rate = (r) => (r === null ? "-" : (r.capped ? "≥" : "") + r.median);
  set("command_rate", rate(f.command_rate));
  set("record_rate", rate(f.record_rate));
  set("longest_gap", f.commands > 1 ? duration(f.longest_gap) : "-");
  set("commands", people(f.commands));
  set("records", people(f.records));
  set("malformed_commands", people(f.malformed_commands), f.malformed_commands > 0);
  set("malformed_records", people(f.malformed_records), f.malformed_records > 0);
  set("violations", people(f.violations), f.violations > 0);
  set("ramps", people(f.ramps));
  set("parks", people(f.parks));
  document.getElementById("status").textContent =
    (embedded ? "the whole run, " : "live, ") + duration(f.elapsed);
  view.motion = { status: f.status, since: f.status_since };
  showState();
}

function percent(share) {
  return (100 * share).toFixed(1) + " %";
}

function makeSlotTable() {
  const body = document.querySelector("#slots tbody");
  slotNames.forEach((name, slot) => {
    const row = document.createElement("tr");
    row.id = "slot-" + slot;
    for (const cell of ["name", "at", "share", "peak", "of", "travel"]) {
      const td = document.createElement("td");
      td.className = cell;
      row.appendChild(td);
    }
    const meter = document.createElement("td");
    meter.className = "meter";
    meter.appendChild(document.createElement("div"));
    row.appendChild(meter);
    row.querySelector(".name").textContent = name;
    body.appendChild(row);
  });
}

// Each slot: [commands at its limit (null: the heading, which has none), peak, travel reference].
function showSlots(f) {
  f.slots.forEach(([atLimit, peak, reference], slot) => {
    const row = document.getElementById("slot-" + slot);
    const at = row.querySelector(".at");
    at.textContent = atLimit === null ? "-" : people(atLimit);
    at.className = "at" + (atLimit > 0 ? " at-limit" : "");
    row.querySelector(".share").textContent =
      atLimit === null ? "" : percent(f.commands > 0 ? atLimit / f.commands : 0);
    row.querySelector(".peak").textContent = peak.toFixed(3);
    row.querySelector(".of").textContent = "±" + reference;
    const travel = Math.min(peak / reference, 1);
    row.querySelector(".travel").textContent = percent(peak / reference);
    row.querySelector(".meter div").style.width = percent(travel).replace(" ", "");
  });
}

// The milliseconds of a period's p50 and p99, drawn over the histogram.
const periodMarks = { p50: null, p99: null };

function markPeriods(u) {
  const ctx = u.ctx;
  ctx.save();
  ctx.strokeStyle = "#d00";
  ctx.setLineDash([6, 4]);
  ctx.lineWidth = 1;
  for (const mark of [periodMarks.p50, periodMarks.p99]) {
    if (mark === null) continue;
    const x = u.valToPos(mark, "x", true);
    ctx.beginPath();
    ctx.moveTo(x, u.bbox.top);
    ctx.lineTo(x, u.bbox.top + u.bbox.height);
    ctx.stroke();
  }
  ctx.restore();
}

function periodWidth() {
  return Math.max(200, document.getElementById("chart-period").clientWidth - 10);
}

function makePeriodChart() {
  const options = {
    width: periodWidth(),
    height: 190,
    scales: { x: { time: false }, y: { range: (u, min, max) => [0, Math.max(max, 1) * 1.1] } },
    axes: [{ label: "milliseconds between two commands", labelSize: 20 }, {}],
    series: [{ label: "period (ms)" },
             { label: "commands", stroke: colours[0], width: 0, fill: "rgba(31,119,180,0.6)",
               paths: uPlot.paths.bars({ size: [1, Infinity], align: 1 }) }],
    legend: { show: false },
    cursor: { show: false },
    hooks: { draw: [markPeriods] },
  };
  periodChart = new uPlot(options, [[], []], document.getElementById("chart-period"));
}

// The histogram around the stream's period, from half its p50 to half as
// much again as its p99, every bin of it; what lies outside is counted in
// the title.
function showPeriod(period) {
  const title = document.getElementById("period-title");
  if (period.p50 === null) {
    title.textContent = "command period";
    return;
  }
  const bin = period.bin * 1000;
  const first = Math.floor(0.5 * period.p50 * 1000 / bin);
  const last = Math.max(first + 20, Math.min(2500, Math.ceil(1.5 * period.p99 * 1000 / bin)));
  const xs = [], counts = [];
  for (let i = first; i < last; i += 1) {
    xs.push(i * bin);
    counts.push(0);
  }
  let shorter = 0, longer = 0;
  for (const [edge, count] of period.bins) {
    const i = Math.round(edge * 1000 / bin);
    if (i < first) shorter += count;
    else if (i >= last) longer += count;
    else counts[i - first] += count;
  }
  periodMarks.p50 = period.p50 * 1000;
  periodMarks.p99 = period.p99 * 1000;
  const outside = [[shorter, "shorter"], [longer, "longer"]].filter(([count]) => count > 0)
    .map(([count, what]) => people(count) + " " + what);
  title.textContent = "command period: p50 " + periodMarks.p50.toFixed(1) + " ms, p99 " +
    periodMarks.p99.toFixed(1) + " ms (dashed)" + (outside.length > 0 ? "; not shown: " + outside.join(", ") : "");
  periodChart.setData([xs, counts], false);
  periodChart.setScale("x", { min: first * bin, max: last * bin });
}

// An update: the points and phases since the last, and the figures. A
// window of null keeps every point: the whole run. The first update of a
// connection carries the whole window again.
function apply(event) {
  events += 1;
  view.lastEvent = Date.now();
  view.disconnected = false;
  if (view.fresh) {
    store.commands = [];
    store.records = [];
    store.phases = [];
    store.telemetry = [];
    store.marks = [];
    store.latest = 0;
    view.fresh = false;
  }
  store.window = event.window;
  for (const rows of [[store.commands, event.commands], [store.records, event.records],
                      [store.phases, event.phases], [store.telemetry, event.telemetry || []],
                      [store.marks, event.marks || []]]) {
    for (const row of rows[1]) rows[0].push(row);
  }
  store.latest = Math.max(store.latest, event.figures.elapsed);
  if (store.window !== null) {
    // What scrolled out of the window, unless the reader is looking at it.
    const from = Math.min(store.latest - store.window, view.zoom ? view.zoom[0] : Infinity);
    const keep = (rows) => {
      let first = 0;
      while (first < rows.length && rows[first][0] < from) first += 1;
      if (first > 0) rows.splice(0, first);
    };
    keep(store.commands);
    keep(store.records);
    store.phases = store.phases.filter((phase) => phase[2] >= from);
  }
  for (const panel of layout) if (charts[panel.id]) charts[panel.id].setData(columns(panel), false);
  showTime();
  showFigures(event.figures);
  showSlots(event.figures);
  store.period = event.figures.period;
  showPeriod(store.period);
}

// The charts, each drawing its slots' limit (limits[slot], null for none)
// in the units the factor gives, the slots' use and the period's histogram.
function makeCharts(constants, incident) {
  store.gap = constants.gap;
  const parent = document.getElementById("charts");
  const panels = layout.filter((panel) => !panel.incidentOnly || incident);
  const axisLabel = incident ? "seconds since the file's first packet" : "seconds since the monitor started";
  panels.forEach((panel, i) => {
    panel.limit = panel.from === "commands" ? (constants.limits[panel.slots[0]] ?? 0) : 0;
    makeChart(panel, parent, constants.factor, i === panels.length - 1, axisLabel);
  });
  makeSlotTable();
  makePeriodChart();
}

// The live page's stream; lost when it errs or falls silent for two seconds
// (it sends twenty updates a second), found again with its next update.
function listen() {
  const lost = () => {
    view.disconnected = true;
    showState();
  };
  const stream = new EventSource("/events");
  stream.onopen = () => { view.fresh = true; };
  stream.onmessage = (message) => apply(JSON.parse(message.data));
  stream.onerror = lost;
  setInterval(() => { if (events > 0 && Date.now() - view.lastEvent > 2000) lost(); }, 500);
}

for (const kind in shades) document.getElementById(kind + "-shade").style.background = shades[kind];
if (embedded) {
  const run = JSON.parse(embedded.textContent);
  const incident = (run.update.telemetry || []).length > 0 || (run.update.marks || []).length > 0;
  document.getElementById("heading").textContent = incident ? "Rig monitor report of an incident" :
    "Rig monitor report";
  if (incident) document.getElementById("marks-legend").style.display = "inline";
  makeCharts(run, incident);
  apply(run.update);
} else {
  fetch("/constants.json").then((response) => response.json()).then((constants) => {
    makeCharts(constants);
    listen();
  });
}
// The charts as wide as their place, whenever it changes: a window resized,
// or a scroll bar that came with the page's length while they were made.
new ResizeObserver(() => {
  for (const id in charts) {
    if (charts[id].width !== chartWidth()) charts[id].setSize({ width: chartWidth(), height: charts[id].height });
  }
  if (periodChart && periodChart.width !== periodWidth()) {
    periodChart.setSize({ width: periodWidth(), height: periodChart.height });
  }
}).observe(document.body);

// For tests and the curious: the charts, the shades, the zoom and how many updates arrived.
window.dashboard = { charts, period: () => periodChart, store, view, shades, markStyles, events: () => events };
