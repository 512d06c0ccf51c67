// The monitor's page, drawn with uPlot: live, one update twenty times a
// second with what the monitor saw since the last, kept for a scrolling
// window; or a report, one update of the whole run embedded in the page
// (rig-monitor --report), which needs no server. Below the charts, each
// slot's use over the run and the command period's histogram.
"use strict";

const colours = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#8c564b"];
// The ramps' and parks' shades, on the charts and in the legend.
const shades = { ramp: "rgba(42,138,42,0.15)", park: "rgba(208,112,0,0.18)" };
// The report's data; none on the live page.
const embedded = document.getElementById("run");

// Each chart: its title and where its values come from (the platform
// command's slots or the wheel's slots of the Simulink record). A command
// chart draws its slots' limit, which the monitor serves from the bridge's
// own table (/limits.json); none for the heading and the wheel.
const layout = [
  { id: "acceleration", title: "acceleration (command)", from: "commands", slots: [0, 1, 2],
    names: ["forward", "right", "up"] },
  { id: "rates", title: "angular rates (command)", from: "commands", slots: [3, 4, 5],
    names: ["x", "y", "z"] },
  { id: "orientation", title: "roll and pitch (command)", from: "commands", slots: [6, 7],
    names: ["roll", "pitch"] },
  { id: "heading", title: "heading (command)", from: "commands", slots: [8], names: ["heading"] },
  { id: "wheel", title: "wheel (Simulink record)", from: "records", slots: [0, 1, 2, 3, 4],
    names: ["steering", "brake", "throttle", "shift down", "shift up"] },
];

// The platform command's slots, as the monitor's CSV names them.
const slotNames = ["accel_forward", "accel_right", "accel_up", "rate_x", "rate_y", "rate_z", "roll", "pitch",
                   "heading"];

const store = { commands: [], records: [], phases: [], window: 30, latest: 0, period: null };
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

function makeChart(panel, parent) {
  const box = document.createElement("div");
  box.className = "chart";
  box.id = "chart-" + panel.id;
  const title = document.createElement("h2");
  title.textContent = panel.title + (panel.limit > 0 ? " — limit ±" + panel.limit : "");
  box.appendChild(title);
  parent.appendChild(box);
  const series = [{ label: "time (s)" }].concat(panel.names.map((name, i) => ({
    label: name, stroke: colours[i], width: 1.5, spanGaps: false,
  })));
  const range = panel.limit > 0
    ? (u, min, max) => [Math.min(min, -1.15 * panel.limit), Math.max(max, 1.15 * panel.limit)]
    : (u, min, max) => (min === max ? [min - 1, max + 1] : uPlot.rangeNum(min, max, 0.1, true));
  const options = {
    width: chartWidth(),
    height: panel.id === "wheel" ? 190 : 170,
    scales: { x: { time: false }, y: { range } },
    axes: [panel.id === "wheel" ? { label: "seconds since the monitor started", labelSize: 20 } : {}, {}],
    series,
    legend: { live: false },
    cursor: { show: false },
    hooks: { draw: [limitsAndPhases(panel.limit)] },
  };
  const empty = [[]].concat(panel.names.map(() => []));
  charts[panel.id] = new uPlot(options, empty, box);
}

function columns(panel) {
  const rows = store[panel.from];
  const data = [rows.map((row) => row[0])];
  for (const slot of panel.slots) data.push(rows.map((row) => row[slot + 1]));
  return data;
}

function showFigures(f) {
  const set = (id, text, bad) => {
    const element = document.getElementById(id);
    element.textContent = text;
    element.className = bad ? "bad" : "";
  };
  // Live, the rates over the last second; in a report, over the whole run.
  const mean = (rows) => (rows.length > 1 ? (rows.length - 1) / (rows[rows.length - 1][0] - rows[0][0]) : 0);
  set("command_rate", (embedded ? mean(store.commands) : f.command_rate).toFixed(1));
  set("record_rate", (embedded ? mean(store.records) : f.record_rate).toFixed(1));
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
// window of null keeps every point: the whole run.
function apply(event) {
  events += 1;
  store.window = event.window;
  for (const rows of [[store.commands, event.commands], [store.records, event.records],
                      [store.phases, event.phases]]) {
    for (const row of rows[1]) rows[0].push(row);
  }
  store.latest = Math.max(store.latest, event.figures.elapsed);
  const whole = store.window === null;
  const from = whole ? 0 : store.latest - store.window;
  const keep = (rows) => {
    let first = 0;
    while (first < rows.length && rows[first][0] < from) first += 1;
    if (first > 0) rows.splice(0, first);
  };
  keep(store.commands);
  keep(store.records);
  store.phases = store.phases.filter((phase) => phase[2] >= from);
  for (const panel of layout) {
    const chart = charts[panel.id];
    chart.setData(columns(panel), false);
    chart.setScale("x", { min: Math.max(0, from),
                          max: whole ? Math.max(store.latest, 0.001) : Math.max(store.latest, store.window) });
  }
  showFigures(event.figures);
  showSlots(event.figures);
  store.period = event.figures.period;
  showPeriod(store.period);
}

// The charts, each drawing its slots' limit (limits[slot], null for none),
// the slots' use and the period's histogram.
function makeCharts(limits) {
  const parent = document.getElementById("charts");
  for (const panel of layout) {
    panel.limit = panel.from === "commands" ? (limits[panel.slots[0]] ?? 0) : 0;
    makeChart(panel, parent);
  }
  makeSlotTable();
  makePeriodChart();
}

for (const kind in shades) document.getElementById(kind + "-shade").style.background = shades[kind];
if (embedded) {
  const run = JSON.parse(embedded.textContent);
  document.getElementById("heading").textContent = "Rig monitor report";
  makeCharts(run.limits);
  apply(run.update);
} else {
  fetch("/limits.json").then((response) => response.json()).then((limits) => {
    makeCharts(limits);
    const stream = new EventSource("/events");
    stream.onmessage = (message) => apply(JSON.parse(message.data));
    stream.onerror = () => { document.getElementById("status").textContent = "disconnected"; };
  });
}
window.addEventListener("resize", () => {
  for (const id in charts) charts[id].setSize({ width: chartWidth(), height: charts[id].height });
  if (periodChart) periodChart.setSize({ width: periodWidth(), height: periodChart.height });
});

// For tests and the curious: the charts, the shades and how many updates arrived.
window.dashboard = { charts, period: () => periodChart, store, shades, events: () => events };
