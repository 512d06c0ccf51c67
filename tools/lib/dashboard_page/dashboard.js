// The live page: one event twenty times a second with what the monitor saw
// since the last, kept for a scrolling window and drawn with uPlot.
"use strict";

const colours = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#8c564b"];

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

const store = { commands: [], records: [], phases: [], window: 30, latest: 0 };
const charts = {};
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
      ctx.fillStyle = kind === "ramp" ? "rgba(42,138,42,0.15)" : "rgba(208,112,0,0.18)";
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
    width: Math.max(400, window.innerWidth - 60),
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
  set("command_rate", f.command_rate.toFixed(1));
  set("record_rate", f.record_rate.toFixed(1));
  set("longest_gap", f.commands > 1 ? duration(f.longest_gap) : "-");
  set("commands", people(f.commands));
  set("records", people(f.records));
  set("malformed_commands", people(f.malformed_commands), f.malformed_commands > 0);
  set("malformed_records", people(f.malformed_records), f.malformed_records > 0);
  set("violations", people(f.violations), f.violations > 0);
  set("ramps", people(f.ramps));
  set("parks", people(f.parks));
  document.getElementById("status").textContent = "live, " + duration(f.elapsed);
}

function receive(message) {
  const event = JSON.parse(message.data);
  events += 1;
  store.window = event.window;
  store.commands.push(...event.commands);
  store.records.push(...event.records);
  store.phases.push(...event.phases);
  store.latest = Math.max(store.latest, event.figures.elapsed);
  const from = store.latest - store.window;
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
    chart.setScale("x", { min: Math.max(0, from), max: Math.max(store.latest, store.window) });
  }
  showFigures(event.figures);
}

const parent = document.getElementById("charts");
fetch("/limits.json").then((response) => response.json()).then((limits) => {
  for (const panel of layout) {
    panel.limit = panel.from === "commands" ? (limits[panel.slots[0]] ?? 0) : 0;
    makeChart(panel, parent);
  }
  const stream = new EventSource("/events");
  stream.onmessage = receive;
  stream.onerror = () => { document.getElementById("status").textContent = "disconnected"; };
});
window.addEventListener("resize", () => {
  for (const id in charts) charts[id].setSize({ width: Math.max(400, window.innerWidth - 60), height: charts[id].height });
});

// For tests and the curious: the charts and how many events arrived.
window.dashboard = { charts, store, events: () => events };
